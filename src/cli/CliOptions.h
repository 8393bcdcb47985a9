// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cli/HeadlessHost.h"
#include "engine/DownloadSelection.h"

namespace tarnflow::cli {

struct CliOptions {
    DownloadSelection selection;
    std::vector<std::string> ports;  // --port, in order
    bool search = false;
    int waitPorts = 0;
    int waitSeconds = 60;
    bool station = false;  // station mode: each phone starts the moment its port appears
    int stationCount = 0;  // --station-count: start at most this many phones; 0 for no limit
    QuestionPolicy questions = QuestionPolicy::Ask;
    bool questionsGiven = false;
    std::string jsonPath;
    bool help = false;
    bool version = false;
    bool listPorts = false;    // list what Port Search sees instead of downloading
    bool summary = false;      // --summary: print the history's summary instead of downloading
    int summaryDays = 1;       // --days: today and the days before it, 1 to kMaxSummaryDays
    bool summaryJson = false;  // --summary --json: the summary as JSON on standard output
};

// The most days --summary --days takes: a year, leap day included.
inline constexpr int kMaxSummaryDays = 366;

struct ParseResult {
    bool ok = false;
    std::string error;  // for bad usage
    CliOptions options;
};

// Reads the arguments after the program name. Never throws: bad usage comes back in `error`.
ParseResult ParseOptions(const std::vector<std::string>& args);

// The checks the window makes before a download can start: one image group, the extension of
// every chosen file, the font start address. Returns the message for the operator, empty when
// all is well.
std::string CheckSelection(const DownloadSelection& selection);

// What bad usage prints on standard error: the problem on one line, then where to read more.
std::string UsageErrorText(const std::string& error);

const char* UsageText();

}  // namespace tarnflow::cli
