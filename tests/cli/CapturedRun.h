// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/Phone.h"

namespace tarnflow::cli {

// What an in-process run of the command line gave: its exit status and what it printed.
struct CapturedRun {
    int status = -1;  // -1: the options were refused
    std::string output;
    std::string errors;
};

// `args` with a --port for each phone.
inline std::vector<std::string> WithPorts(
    std::vector<std::string> args, const std::vector<std::unique_ptr<phonesim::Phone>>& phones) {
    for (const auto& phone : phones) {
        args.insert(args.end(), {"--port", phone->SlavePath()});
    }
    return args;
}

// Parses `args` and runs the download in-process, keeping its standard output and error.
inline CapturedRun RunCaptured(const std::vector<std::string>& args) {
    CapturedRun run;
    const auto parsed = ParseOptions(args);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    if (!parsed.ok) {
        return run;
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run.status = RunDownload(parsed.options);
    run.output = ::testing::internal::GetCapturedStdout();
    run.errors = ::testing::internal::GetCapturedStderr();
    return run;
}

}  // namespace tarnflow::cli
