// SPDX-License-Identifier: Apache-2.0
#include "cli/RunSupport.h"

#include <cstdio>
#include <cstring>

#include "engine/DloadFile.h"
#include "platform/ReportFiles.h"

namespace tarnflow::cli {

std::string ImageProblem(const DownloadSelection& selection) {
    for (int kind = 0; kind < kImageKindCount; ++kind) {
        if (selection.check[kind]) {
            const std::string problem = ImageFileProblem(selection.imagePath[kind], kind);
            if (!problem.empty()) {
                return problem;
            }
        }
    }
    return "";
}

bool Publish(const DownloadReport& report, const std::string& jsonPath) {
    bool ok = true;
    std::string error;
    if (!jsonPath.empty() &&
        !WriteFileAtomically(jsonPath, ReportToJson(report, 2) + "\n", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ok = false;
    }
    if (!AppendToHistory(report, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return ok;
}

std::string InterruptionText(int signal) {
    return std::string("Interrupted by SIG") + sigabbrev_np(signal) + ".";
}

}  // namespace tarnflow::cli
