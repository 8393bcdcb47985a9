// SPDX-License-Identifier: Apache-2.0
#include "engine/PerfMonitor.h"

#include <fstream>
#include <sstream>

namespace tarnflow {

bool CPerfMonitor::Open(const std::string& source) {
    // Close clears the previous sample first, so a failed reopen leaves open_ false and GetCpuLoad
    // then returns 0.
    Close();
    source_ = source;
    Times times;
    if (!ReadTimes(times)) {
        return false;
    }
    last_ = times;
    open_ = true;
    return true;
}

void CPerfMonitor::Close() {
    open_ = false;
    last_ = Times{};
}

// The first line: "cpu user nice system idle iowait irq softirq steal ..."; idle and iowait are
// the idle time.
bool CPerfMonitor::ReadTimes(Times& times) const {
    std::ifstream file(source_);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return false;
    }
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label != "cpu") {
        return false;
    }
    uint64_t value = 0;
    uint64_t idle = 0;
    uint64_t total = 0;
    int column = 0;
    // At most eight numbers are read (user through steal); columns 3 and 4 are idle and iowait.
    while (column < 8 && fields >> value) {
        if (column == 3 || column == 4) {
            idle += value;
        }
        total += value;
        ++column;
    }
    // Fewer than four numbers means the idle column is missing, so the line is rejected.
    if (column < 4) {
        return false;
    }
    times.total = total;
    times.busy = total - idle;
    return true;
}

int CPerfMonitor::GetCpuLoad() {
    if (!open_) {
        return 0;
    }
    Times now;
    // A counter that went backwards gives 0 and leaves last_ as it was, so the next sample is
    // compared with the older one.
    if (!ReadTimes(now) || now.total < last_.total || now.busy < last_.busy) {
        return 0;
    }
    const uint64_t total = now.total - last_.total;
    const uint64_t busy = now.busy - last_.busy;
    last_ = now;
    if (total == 0) {
        return 0;
    }
    // Rounds to the nearest percent: busy 1 of total 8 gives (100 + 4) / 8 = 13.
    return static_cast<int>((busy * 100 + total / 2) / total);
}

}  // namespace tarnflow
