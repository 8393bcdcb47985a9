// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarnflow::cli {

// True when a report entry's log holds `text` as an item of `type`.
inline bool HasLogText(const nlohmann::json& entry, int type, const std::string& text) {
    for (const auto& item : entry["log"]) {
        if (item[0] == type && item[1] == text) {
            return true;
        }
    }
    return false;
}

}  // namespace tarnflow::cli
