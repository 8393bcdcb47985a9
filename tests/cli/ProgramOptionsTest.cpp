// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "support/FileText.h"
#include "support/ScopedEnv.h"
#include "support/Spawn.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace tarnflow::cli {
namespace {

namespace fs = std::filesystem;
using tarnflow::testing::TempFolder;

struct Program {
    std::string name;
    std::string path;
};

// Every program the package installs, each as built.
std::vector<Program> InstalledPrograms() {
    return {
#ifdef TARNFLOW_WINDOW
        {"tarnflow", TARNFLOW_WINDOW},
#endif
        {"tarnflow-cli", TARNFLOW_CLI},
        {"tarnflow-phonesim", TARNFLOW_PHONESIM},
        {"tarnflow-sample-images", TARNFLOW_SAMPLE_IMAGES},
    };
}

struct Ran {
    int status = -1;  // -1: it did not start, did not end within the limit or was killed
    std::string out;
    std::string err;
};

// Runs `path` with `args` in the folder `workDir`, the window program on the offscreen platform.
Ran RunIn(const std::string& workDir, const std::string& path,
          const std::vector<std::string>& args) {
    const TempFolder outputs("program-output");
    const int out = open((outputs / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = -1;
    {
        const tarnflow::testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
        // The child starts in the working folder it is spawned from.
        const fs::path here = fs::current_path();
        fs::current_path(workDir);
        pid = tarnflow::testing::Spawn(argv, -1, out, err);
        fs::current_path(here);
    }
    close(out);
    close(err);
    Ran ran;
    int status = 0;
    if (pid <= 0 ||
        !tarnflow::testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                      std::chrono::seconds(60))) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return ran;
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = tarnflow::testing::ReadFileText(outputs / "out");
    ran.err = tarnflow::testing::ReadFileText(outputs / "err");
    return ran;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

bool IsEmptyFolder(const std::string& path) {
    return fs::is_empty(path);
}

// What a call is: how it is asked and what the first line of its answer is.
struct Call {
    std::string program;
    std::vector<std::string> args;
    std::string firstLine;   // exactly, for --version
    bool usageLine = false;  // firstLine begins the line ("usage: PROGRAM ")
};

std::string Describe(const Call& call) {
    std::string text = call.program;
    for (const auto& arg : call.args) {
        text += " " + arg;
    }
    return text;
}

// Every program answers -h, --help and --version alike: on standard output, nothing on standard
// error, status 0, and nothing made in the working folder. Where the programs take other
// arguments too, --help wins wherever it stands, then --version.
TEST(ProgramOptions, EveryProgramAnswersHelpAndVersion) {
    const std::string version = kTarnflowVersion;
    std::vector<Call> calls;
    for (const Program& program : InstalledPrograms()) {
        const std::string usage = "usage: " + program.name + " ";
        calls.push_back({program.name, {"-h"}, usage, true});
        calls.push_back({program.name, {"--help"}, usage, true});
        calls.push_back({program.name, {"--version"}, program.name + " " + version});
    }
    const std::string phonesimUsage = "usage: tarnflow-phonesim ";
    const std::string imagesUsage = "usage: tarnflow-sample-images ";
    calls.push_back(
        {"tarnflow-phonesim", {"--phones", "0", "--version"}, "tarnflow-phonesim " + version});
    calls.push_back({"tarnflow-phonesim", {"--version", "--bogus", "-h"}, phonesimUsage, true});
    calls.push_back({"tarnflow-sample-images",
                     {"images", "abc", "--version"},
                     "tarnflow-sample-images " + version});
    calls.push_back(
        {"tarnflow-sample-images", {"--version", "images", "--help"}, imagesUsage, true});

    for (const Call& call : calls) {
        const auto programs = InstalledPrograms();
        const auto program = std::find_if(programs.begin(), programs.end(),
                                          [&](const Program& p) { return p.name == call.program; });
        ASSERT_NE(program, programs.end()) << call.program;
        const TempFolder work("program-work");
        const Ran ran = RunIn(work.Path(), program->path, call.args);
        const std::string what = Describe(call);
        EXPECT_EQ(ran.status, 0) << what << "\n" << ran.err;
        EXPECT_EQ(ran.err, "") << what;
        if (call.usageLine) {
            EXPECT_TRUE(FirstLine(ran.out).starts_with(call.firstLine)) << what << "\n" << ran.out;
        } else {
            EXPECT_EQ(ran.out, call.firstLine + "\n") << what;
        }
        EXPECT_TRUE(IsEmptyFolder(work.Path())) << what << " made something in its folder";
    }
}

// Bad usage of tarnflow-sample-images: status 2, one line on standard error that names the
// problem and where to read more, nothing on standard output and nothing written.
TEST(ProgramOptions, SampleImagesRefusesBadUsageAndWritesNothing) {
    const std::string sizeText = "CODE_KIB takes a whole number from 1 to 65536";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } rows[] = {
        {{}, "no FOLDER given"},
        {{"images", "96", "more"}, "too many arguments"},
        {{"images", "--colour"}, "unknown option '--colour'"},
        {{"images", "-x"}, "unknown option '-x'"},
        {{"-images"}, "./-images"},
        {{"-"}, "unknown option '-'"},
        {{"images", "abc"}, sizeText},
        {{"images", "12x"}, sizeText},
        {{"images", "0"}, sizeText},
        {{"images", "65537"}, sizeText},
        {{"images", "-5"}, sizeText},
        {{"images", "+5"}, sizeText},
        {{"images", ""}, sizeText},
        {{"images", "99999999999999999999999"}, sizeText},
    };
    for (const auto& row : rows) {
        const TempFolder work("program-work");
        const Ran ran = RunIn(work.Path(), TARNFLOW_SAMPLE_IMAGES, row.args);
        const std::string what = ::testing::PrintToString(row.args);
        EXPECT_EQ(ran.status, 2) << what;
        EXPECT_EQ(ran.out, "") << what;
        EXPECT_TRUE(ran.err.starts_with("tarnflow-sample-images: ")) << what << ": " << ran.err;
        EXPECT_NE(ran.err.find(row.says), std::string::npos) << what << ": " << ran.err;
        EXPECT_TRUE(ran.err.ends_with(" (see tarnflow-sample-images --help)\n"))
            << what << ": " << ran.err;
        EXPECT_TRUE(IsEmptyFolder(work.Path())) << what << " wrote something";
    }
}

// The size rounds up to whole 128 KiB windows; a folder that begins with '-' is given as ./NAME.
TEST(ProgramOptions, SampleImagesWritesTheNineImages) {
    const struct {
        std::vector<std::string> args;
        std::string folder;
        uintmax_t codeSize;
    } rows[] = {
        {{"images"}, "images", 128 * 1024},
        {{"images", "96"}, "images", 128 * 1024},
        {{"images", "129"}, "images", 256 * 1024},
        {{"./-images", "1"}, "./-images", 128 * 1024},
    };
    const char* const names[] = {
        "phone-code.bin",    "phone-code-old.bin", "phone-font.bin",
        "vpx-boot.bin",      "vpx-code.bin",       "vpx-font.bin",
        "vpx-contents.rbin", "vpx-lfs.lfs",        "vpx-factoryfs.ffs",
    };
    for (const auto& row : rows) {
        const TempFolder work("program-work");
        const Ran ran = RunIn(work.Path(), TARNFLOW_SAMPLE_IMAGES, row.args);
        const std::string what = ::testing::PrintToString(row.args);
        ASSERT_EQ(ran.status, 0) << what << ": " << ran.err;
        std::string paths;
        for (const char* name : names) {
            paths += row.folder + "/" + name + "\n";
        }
        EXPECT_EQ(ran.out, paths) << what;
        const fs::path folder = fs::path(work.Path()) / row.folder;
        EXPECT_EQ(fs::file_size(folder / "phone-code.bin"), row.codeSize) << what;
        EXPECT_EQ(fs::file_size(folder / "phone-code-old.bin"), row.codeSize) << what;
        EXPECT_EQ(fs::file_size(folder / "phone-font.bin"), 16u * 1024) << what;
    }
}

}  // namespace
}  // namespace tarnflow::cli
