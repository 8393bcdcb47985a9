// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/FileText.h"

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

// Every line of a file of JSON lines (the history), parsed.
inline std::vector<nlohmann::json> JsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    for (const auto& line : testing::TextLines(testing::ReadFileText(path))) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

}  // namespace tarnflow::cli
