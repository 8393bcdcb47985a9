// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <string>

#include "cli/CliOptions.h"
#include "engine/DownloadReport.h"
#include "engine/DownloadSelection.h"
#include "platform/Messages.h"

namespace tarnflow::cli {

// Messages of the command line's own, beside the engine's notifications.
inline constexpr uint32_t kStopMessage = WM_USER + 0x300;     // a signal arrived (wParam: it)
inline constexpr uint32_t kAnswerMessage = WM_USER + 0x301;   // a question's answer arrived
inline constexpr uint32_t kHotPlugMessage = WM_USER + 0x302;  // the hot-plug watch has events

// The first chosen image that the loader would refuse for what the file is, with the loader's
// own message; empty when all can be read.
std::string ImageProblem(const DownloadSelection& selection);

// `--json -`: the report goes to standard output, as the only thing there, so that the output
// can be piped into a JSON tool.
bool ReportOnStandardOutput(const std::string& jsonPath);

// Where the run prints its own lines (status texts, progress, each phone's line, the verdict):
// standard output, or standard error when the report takes standard output.
std::FILE* RunOutput(const CliOptions& options);

// Writes the report where --json says: nowhere when empty, standard output for "-", else the
// file. False with `error` set when it could not be written.
bool WriteReport(const DownloadReport& report, const std::string& jsonPath, std::string& error);

// Writes the report where --json says and appends it to the history; false when --json could
// not be written. Problems are printed on standard error.
bool Publish(const DownloadReport& report, const std::string& jsonPath);

// Blocks until `fd` is readable (true) or `stopFd` is, or polling fails (false). For the
// command line's watcher threads, which a write to `stopFd` ends.
bool WaitReadableOrStop(int fd, int stopFd);

// The checks before a run touches any phone: the selection, the images, and that --json can be
// written (`jsonPath` is cleared when it cannot). Each problem is printed on standard error;
// returns 0 when the run may start, else 2.
int StartRefusal(const CliOptions& options, std::string& jsonPath);

// "Interrupted by SIGINT."
std::string InterruptionText(int signal);

}  // namespace tarnflow::cli
