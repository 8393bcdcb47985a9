// SPDX-License-Identifier: Apache-2.0
#include "cli/RunSupport.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/DloadFile.h"
#include "platform/ReportFiles.h"

namespace tarnflow::cli {

// Kinds are checked in index order and only when selected; the first problem found is returned and
// the rest are not looked at.
std::string ImageProblem(const DownloadSelection& selection) {
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        if (selection.check[kind]) {
            const std::string problem = ImageFileProblem(selection.imagePath[kind], kind);
            if (!problem.empty()) {
                return problem;
            }
        }
    }
    return "";
}

bool ReportOnStandardOutput(const std::string& jsonPath) {
    return jsonPath == "-";
}

// Keeps the run's lines out of standard output when the report is written there, so that the JSON
// stays alone.
std::FILE* RunOutput(const CliOptions& options) {
    return ReportOnStandardOutput(options.jsonPath) ? stderr : stdout;
}

bool WriteReport(const DownloadReport& report, const std::string& jsonPath, std::string& error) {
    // No --json: nothing is written and the call succeeds.
    if (jsonPath.empty()) {
        return true;
    }
    const std::string text = ReportToJson(report, 2) + "\n";
    if (!ReportOnStandardOutput(jsonPath)) {
        // Any path other than "-" is written as a file through WriteFileAtomically.
        return WriteFileAtomically(jsonPath, text, error);
    }
    // SIGPIPE is ignored while a run lasts: a reader that went away is an error here.
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        // errno here is the one left by the failing fputs or fflush.
        error = std::string("Cannot write the report to standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Only a failed --json write makes the result false; a history failure is printed but leaves it
// true. `error` is reused for both.
bool Publish(const DownloadReport& report, const std::string& jsonPath) {
    bool ok = true;
    std::string error;
    if (!WriteReport(report, jsonPath, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ok = false;
    }
    if (!AppendToHistory(report, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return ok;
}

std::string InterruptionText(int signal) {
    // sigabbrev_np gives the name without the "SIG" prefix, so SIGINT yields "Interrupted by
    // SIGINT.".
    return std::string("Interrupted by SIG") + sigabbrev_np(signal) + ".";
}

// Waits with no timeout and retries when a signal interrupts the poll. When both descriptors are
// ready at once, the stop wins.
bool WaitReadableOrStop(int fd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        return fds[1].revents == 0;
    }
}

int StartRefusal(const CliOptions& options, std::string& jsonPath) {
    std::string error;
    // "-" skips the writability check. A path that cannot be written is cleared, so the later
    // WriteReport writes nothing.
    if (!jsonPath.empty() && !ReportOnStandardOutput(jsonPath) && !CanWriteFile(jsonPath, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        jsonPath.clear();
        return 2;
    }
    std::string problem = CheckSelection(options.selection);
    // Images are looked at only once the selection itself passes.
    if (problem.empty()) {
        problem = ImageProblem(options.selection);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    return 0;
}

}  // namespace tarnflow::cli
