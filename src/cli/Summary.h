// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "cli/CliOptions.h"
#include "engine/HistorySummary.h"

namespace tarnflow::cli {

// What --summary prints for a history file's figures: a line naming the days, one row per
// socket (COM number, completed, failed, yield, "<< stands out"), the totals, the sockets that
// stand out, the failure reasons with their counts and "N damaged history lines skipped".
std::string SummaryTableText(const HistorySummary& summary, CalendarDay today);

// Prints the summary of the history file (HistoryFilePath) for the days the options name,
// ending on the local day of `now`, as a table or as JSON (SummaryJson) on `out`. Returns the
// exit status: 0 when printed, also for an empty or missing history ("No history yet"); 2 when
// the history is turned off or cannot be read, with the reason on `err`.
int RunSummary(const CliOptions& options, std::time_t now, std::FILE* out, std::FILE* err);

}  // namespace tarnflow::cli
