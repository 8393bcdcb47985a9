// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace tarnflow {

// Reads a whole number the way the front ends take one from the operator: decimal digits only
// (no sign, blank or unit), from `low` to `high`. False (and `value` untouched) for anything
// else. At most nine digits are read, so the value cannot overflow on the way.
inline bool ParseWholeNumber(std::string_view text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    int parsed = 0;
    for (const char c : text) {
        parsed = parsed * 10 + (c - '0');
    }
    if (parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace tarnflow
