// SPDX-License-Identifier: Apache-2.0
#include "engine/UpdateTiming.h"

#include <algorithm>
#include <cstdio>

#include "platform/Trace.h"

namespace tarnflow {

bool UpdateIntervalLadder::OnSample(int cpuLoad, bool anyEntryBusy) {
    // The counters are left as they are here; only a change of interval is reported.
    if (!anyEntryBusy) {
        if (updateInterval == kMinMs) {
            return false;
        }
        updateInterval = kMinMs;
        TraceF("Update Timer Changed to %dms\n", updateInterval);
        return true;
    }
    // The counter is tested before it is raised, so the interval changes on the fifth sample, e.g.
    // 500 -> 1000. Neither counter is reset by the other branch or by a middling sample, so the
    // samples need not be consecutive.
    if (cpuLoad > 70 && updateInterval < kMaxMs) {
        if (highLoadSamples > 3) {
            updateInterval += kStepMs;
            highLoadSamples = 0;
            TraceF("OnKickIdle:Update Timer Changed to %dms\n", updateInterval);
            return true;
        }
        ++highLoadSamples;
    } else if (cpuLoad < 50 && updateInterval > kMinMs) {
        if (lowLoadSamples > 3) {
            // The clamp holds the floor at kMinMs even if the interval is ever set off the 500-ms
            // steps.
            updateInterval = std::max(updateInterval - kStepMs, kMinMs);
            lowLoadSamples = 0;
            TraceF("OnKickIdle:Update Timer Changed to %dms\n", updateInterval);
            return true;
        }
        ++lowLoadSamples;
    }
    return false;
}

std::string ElapsedTimeText(int64_t elapsedMs) {
    // Negative times count as 0; 125400 ms -> 125 s -> " 2 min 5 sec".
    const int64_t seconds = std::max<int64_t>(elapsedMs, 0) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, " %d min %d sec", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return text;
}

int ProgressRefreshMs(int connectedCount) {
    // 0 or 1 phone -> 500 ms, 3 -> 1500 ms, and 8 or more -> the 4000 ms cap.
    return std::min(500 * std::max(connectedCount, 1), 4000);
}

}  // namespace tarnflow
