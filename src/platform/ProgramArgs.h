// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnflow {

// The whole of `text` as an unsigned decimal number of type T: digits only (no sign, space or
// anything after them) and within T's range; nullopt otherwise. For command-line values, where
// "12x" or "" must be refused rather than read as 12 or 0.
template <typename T>
std::optional<T> WholeNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// What a program's arguments ask before anything else, wherever they stand: its usage (-h or
// --help, which wins), its version (--version), or neither. Every program answers these alike,
// and answers them without acting on the other arguments.
enum class InfoAsked { None, Help, Version };

inline InfoAsked InfoAskedBy(const std::vector<std::string>& args) {
    const auto given = [&](std::string_view name) {
        return std::find(args.begin(), args.end(), name) != args.end();
    };
    if (given("--help") || given("-h")) {
        return InfoAsked::Help;
    }
    return given("--version") ? InfoAsked::Version : InfoAsked::None;
}

}  // namespace tarnflow
