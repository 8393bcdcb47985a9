// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phonesim/FaultSettings.h"

namespace tarnflow::phonesim {

inline constexpr unsigned kMaxPhones = 100;  // device names have two digits

struct ProgramOptions {
    unsigned phones = 0;
    std::string deviceMap;
    uint32_t baud = 0;
    std::string flashOut;
    std::string link;  // the one phone's device-map entry name; empty: tfusbmd00, ...
    bool events = false;
    std::optional<uint32_t> leaveAfterJumpMs;
    std::vector<FaultSettings> faults;  // one per phone
    bool help = false;
    bool version = false;
};

// Parses the program's arguments (without the program name). False with `error` set when they
// are not usable. -h or --help anywhere wins over everything else, then --version: a script
// that asks either gets its answer whatever else the line holds.
bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& options,
                      std::string& error);

std::string HelpText();

}  // namespace tarnflow::phonesim
