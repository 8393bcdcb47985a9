// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/CliOptions.h"

namespace tarnflow::cli {

// Runs a station as the options say (--station) until it is stopped or --station-count phones
// have ended, and returns the exit status: 0 when every phone it started completed (also when
// none was), 1 when any failed, 128 + the signal's number when phones were interrupted, 2 when
// the station could not start. Each phone's record is appended to the history when it ends;
// --json gets the whole station's report at the end.
int RunStation(const CliOptions& options);

}  // namespace tarnflow::cli
