// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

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

// Writes the report where --json says (nowhere when empty) and appends it to the history; false
// when --json could not be written. Problems are printed on standard error.
bool Publish(const DownloadReport& report, const std::string& jsonPath);

// "Interrupted by SIGINT."
std::string InterruptionText(int signal);

}  // namespace tarnflow::cli
