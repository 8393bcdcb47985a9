// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnflow::sample {

inline constexpr size_t kDefaultCodeKib = 128;
inline constexpr size_t kMaxCodeKib = 65536;

struct ProgramOptions {
    enum class Action { Write, Help, Version };
    Action action = Action::Write;
    std::string folder;
    size_t codeKib = kDefaultCodeKib;  // the Phone Code image's size before rounding up
};

// Parses the program's arguments (without the program name). False with `error` set when they
// are not usable. -h or --help anywhere wins over everything else, then --version. Any other
// word that begins with '-' (but a negative size) is an option it does not know, so a folder
// whose name begins with '-' is given as ./NAME.
bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& options,
                      std::string& error);

std::string HelpText();

}  // namespace tarnflow::sample
