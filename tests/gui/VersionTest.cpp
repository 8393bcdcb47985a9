// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Version.h"

namespace {

// Runs the window program with no display at all and returns its standard output.
std::string RunWithoutDisplay(const std::string& option, int& status) {
    // The program's path is fixed at build time from the build folder, so the test runs the binary
    // just built.
    const std::string program = TARNFLOW_BUILD_DIR "/bin/tarnflow";
    // Unsetting the display variables leaves the program no display to connect to, so only the
    // option decides what it prints.
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program + " " + option;
    // popen runs the command through the shell and reads only its standard output.
    FILE* pipe = popen(command.c_str(), "r");
    // A pipe that cannot start gives status -1 and empty output, so both expectations below fail.
    if (pipe == nullptr) {
        status = -1;
        return "";
    }
    std::string output;
    char buffer[256];
    // fgets reads at most 255 characters at a time; the loop appends until end of file.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // pclose gives the wait status, which is 0 only for a normal exit with code 0.
    status = pclose(pipe);
    return output;
}

TEST(WindowProgram, AnswersVersionAndHelpWithoutADisplay) {
    int status = -1;
    EXPECT_EQ(RunWithoutDisplay("--version", status),
              std::string("tarnflow ") + tarnflow::kTarnflowVersion + "\n");
    EXPECT_EQ(status, 0);
    const std::string usage = RunWithoutDisplay("--help", status);
    EXPECT_EQ(status, 0);
    // Only a mention of --version is required; the full usage is printed if it is missing.
    EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
}

}  // namespace
