// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ToolPort.h"

// Declared here for posix_spawn, so the child gets this test's environment.
extern char** environ;

namespace tarnflow::phonesim::testing {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The program is built next to this test binary.
std::string ProgramPath() {
    // Resolves this test binary through /proc/self/exe (Linux only) and looks for the program in
    // the same directory.
    return (fs::read_symlink("/proc/self/exe").parent_path() / "tarnflow-phonesim").string();
}

// Starts the program with `args`, with its standard output and error on pipes that the test reads.
// If the program is still running when this object is destroyed, the destructor kills and reaps
// it.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), ProgramPath());
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the pipe ends from being inherited apart from the dup2 onto fds 1 and 2.
        // If either pipe fails, pid_ stays -1 and Started() reports false.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            // The strings in `args` stay alive until posix_spawn returns, so their data() pointers
            // remain valid for argv.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    // SIGKILL followed by waitpid reaps the child, so no zombie is left.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool Started() const { return pid_ > 0; }

    // Reads standard output until it holds `lines` lines or the end.
    std::string ReadLines(size_t lines) {
        // Counts newlines in everything read so far. The loop also stops at end of file, on a read
        // error, or after kSafetyLimit.
        const auto deadline = SteadyClock::now() + kSafetyLimit;
        while (std::count(stdout_.begin(), stdout_.end(), '\n') < static_cast<long>(lines) &&
               ReadMore(out_, stdout_, deadline)) {
        }
        return stdout_;
    }

    void Signal(int signal) { ::kill(pid_, signal); }

    // Exit status, or -1 when it did not end in time (it is killed then).
    int Wait() {
        // Drains standard output to end of file, then standard error, both under one deadline. It
        // then polls waitpid every millisecond, and it returns -1 on timeout or when the child
        // ends by a signal.
        const auto deadline = SteadyClock::now() + kSafetyLimit;
        while (ReadMore(out_, stdout_, deadline)) {
        }
        while (ReadMore(err_, stderr_, deadline)) {
        }
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (SteadyClock::now() > deadline) {
                return -1;
            }
            ::usleep(1000);
        }
        // Once the child has been reaped, the destructor no longer kills or waits for it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Out() const { return stdout_; }
    const std::string& Err() const { return stderr_; }

  private:
    // Waits for input until the deadline, rounding the time left up to whole milliseconds and
    // clamping it at 0, because a negative poll timeout would block indefinitely. Appends one read
    // of up to 4096 bytes. Returns false on timeout, error or end of file.
    static bool ReadMore(int fd, std::string& into, SteadyClock::time_point deadline) {
        pollfd pfd{fd, POLLIN, 0};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        into.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_;
    std::string stderr_;
};

// Creates a fresh directory under /tmp and removes the whole tree on destruction. Path() is empty
// if mkdtemp failed.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/phonesim-program-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern)) {
            path_ = dir;
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            fs::remove_all(path_);
        }
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// Whole file as bytes; a file that is missing yields empty Bytes, so an EXPECT_EQ against a block
// fails.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The help text must name every option, every fault name and both output-file name patterns.
TEST(PhonesimProgram, HelpListsEveryOption) {
    Program program({"--help"});
    ASSERT_TRUE(program.Started()) << ProgramPath();
    EXPECT_EQ(program.Wait(), 0);
    for (const char* option : {"--phones",
                               "--device-map",
                               "--baud",
                               "--flash-out",
                               "--fault",
                               "--link",
                               "--events",
                               "--leave-after-jump",
                               "--help",
                               "silent-request",
                               "silent-block",
                               "lose-block-answer",
                               "damage-request-answer",
                               "damage-block-answer",
                               "nak-resend",
                               "nak-model",
                               "nak-invalid",
                               "nak-failed",
                               "slow-erase",
                               "unplug-block",
                               "raw-xonxoff",
                               "xoff-during-erase",
                               "xoff-hold",
                               "phoneNN-flash-0x",
                               "phoneNN-area"}) {
        EXPECT_NE(program.Out().find(option), std::string::npos) << option;
    }
}

TEST(PhonesimProgram, BadOptionsExitWithStatusTwo) {
    TempDir dir;
    const std::string map = (dir.Path() / "map").string();
    // Each case must end with status 2 and print something on standard error; the first is a run
    // with no arguments at all. None may create the device-map directory.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--phones", "2"},
        {"--device-map", map},
        {"--phones", "0", "--device-map", map},
        {"--phones", "two", "--device-map", map},
        {"--phones", "1", "--device-map", map, "--bogus"},
        {"--phones", "1", "--device-map", map, "--baud"},
        {"--phones", "1", "--device-map", map, "--fault", "1:raw-xonxoff"},
        {"--phones", "1", "--device-map", map, "--fault", "0:slow-erase:soon"},
        {"--phones", "1", "--device-map", map, "--fault", "0:nak-resend:page:3"},
        {"--phones", "1", "--device-map", map, "--fault", "0:nak-model:block:3:damaged"},
        {"--phones", "1", "--device-map", map, "--fault", "0:no-such-fault"},
        {"--phones", "2", "--device-map", map, "--link", "tfusbmd07"},
        {"--phones", "1", "--device-map", map, "--link", "sub/tfusbmd07"},
        {"--phones", "1", "--device-map", map, "--leave-after-jump", "soon"},
    };
    for (const auto& args : cases) {
        Program program(args);
        ASSERT_TRUE(program.Started());
        EXPECT_EQ(program.Wait(), 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(program.Err().empty()) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(map));
}

TEST(PhonesimProgram, RunsPhonesUntilSigtermThenCleansUpAndWritesFlash) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path map = dir.Path() / "map";
    const fs::path out = dir.Path() / "out";
    fs::create_directories(map);
    // A stale link to a path that does not exist already takes phone 0's name; the program must
    // still link phone 0 there.
    fs::create_symlink("/nonexistent-stale-device", map / "tfusbmd00");

    Program program({"--phones", "2", "--device-map", map.string(), "--flash-out", out.string(),
                     "--fault", "0:slow-erase:10"});
    ASSERT_TRUE(program.Started());
    // Waits for one line per phone. Each link must point into /dev/pts/ and must appear in the
    // output as ": target -> link".
    const std::string lines = program.ReadLines(2);
    for (const char* name : {"tfusbmd00", "tfusbmd01"}) {
        const fs::path link = map / name;
        ASSERT_TRUE(fs::is_symlink(link)) << name << "\n" << lines;
        const std::string target = fs::read_symlink(link).string();
        EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << target;
        EXPECT_NE(lines.find(": " + target + " -> " + link.string() + "\n"), std::string::npos)
            << lines;
    }
    EXPECT_EQ(lines.find("phone 0: "), 0u) << lines;
    EXPECT_NE(lines.find("\nphone 1: "), std::string::npos) << lines;

    const Bytes block = MakeBlock(60);
    {
        // The inner scope closes the tool port before SIGTERM. The program must create a file for
        // an erase by address (0xEE at 0x4000) and for an erase by area (0xEF, area 2).
        ToolPort tool((map / "tfusbmd01").string());
        ASSERT_TRUE(tool.Valid());
        EXPECT_EQ(tool.Exchange({0xA0}), kRequestAck);
        EXPECT_EQ(tool.Exchange(EraseRequest(0xEE, 0x4000, kBlock)), kRequestAck);
        EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
        EXPECT_EQ(tool.Exchange(EraseRequest(0xEF, 2, kBlock)), kRequestAck);
        EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
    }

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(map / "tfusbmd00")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(map / "tfusbmd01")));
    EXPECT_EQ(ReadFile(out / "phone01-flash-0x00004000.bin"), block);
    EXPECT_EQ(ReadFile(out / "phone01-area2.bin"), block);
    // Phone 0 received nothing, so the only files are phone 1's two.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_EQ(entry.path().filename().string().rfind("phone01-", 0), 0u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

// The value after "phone 0: EVENT " in the program's output, or -1.
long long EventTime(const std::string& out, const std::string& event) {
    // std::stoll reads the number that starts right after the key and ignores the rest of the
    // line.
    const std::string key = "phone 0: " + event + " ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size()));
}

TEST(PhonesimProgram, OnePhoneUnderItsOwnNameLeavesAfterItsFinalJump) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path map = dir.Path() / "map";
    const fs::path out = dir.Path() / "out";
    const fs::path link = map / "x-tfusbmd-7";
    // --link replaces the default name, so no tfusbmd00 appears. With --events the program prints
    // event times, and with --leave-after-jump 0 it exits by itself after the final jump, without
    // a signal.
    Program program({"--phones", "1", "--device-map", map.string(), "--link", link.filename(),
                     "--events", "--leave-after-jump", "0", "--flash-out", out.string()});
    ASSERT_TRUE(program.Started());
    const std::string lines = program.ReadLines(2);
    ASSERT_TRUE(fs::is_symlink(link)) << lines;
    EXPECT_FALSE(fs::exists(fs::symlink_status(map / "tfusbmd00")));

    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds on CLOCK_MONOTONIC; the checks below compare the printed event times against
    // this value, so those times must be on the same clock and scale.
    const long long sent = now.tv_sec * 1000000000LL + now.tv_nsec;
    const Bytes block = MakeBlock(61);
    ToolPort tool(link.string());
    ASSERT_TRUE(tool.Valid());
    EXPECT_EQ(tool.Exchange({0xA0}), kRequestAck);
    EXPECT_EQ(tool.Exchange(EraseRequest(0xEE, 0, kBlock)), kRequestAck);
    EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
    EXPECT_EQ(tool.Exchange({0xC0}), kRequestAck);

    EXPECT_EQ(program.Wait(), 0) << program.Err();
    const std::string& printed = program.Out();
    const long long linked = EventTime(printed, "linked");
    const long long firstInput = EventTime(printed, "first-input");
    const long long finalJump = EventTime(printed, "final-jump");
    const long long left = EventTime(printed, "left");
    // The expected order: linked before the tool sends, then first input, then the final jump,
    // then leaving.
    EXPECT_GT(linked, 0) << printed;
    EXPECT_LT(linked, sent) << printed;
    EXPECT_GE(firstInput, sent) << printed;
    EXPECT_GE(finalJump, firstInput) << printed;
    EXPECT_GE(left, finalJump) << printed;
    // After leaving, the tool sees the line hang up, the link is gone, and the phone's flash file
    // holds the block written at address 0.
    EXPECT_TRUE(tool.WaitHangUp());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(ReadFile(out / "phone00-flash-0x00000000.bin"), block);
}

}  // namespace
}  // namespace tarnflow::phonesim::testing
