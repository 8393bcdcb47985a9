// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FaultyPhone.h"
#include "phonesim/Phone.h"
#include "sampleimages/SampleImages.h"
#include "support/ScopedEnv.h"
#include "support/Spawn.h"
#include "support/WaitUntil.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using tarnflow::testing::WaitUntil;
namespace fs = std::filesystem;
using std::chrono::seconds;

// The lines a terminal keeps of the live block's output: each "cursor up N, clear to the end"
// takes back the N lines above the cursor, as the redraw that follows replaces them.
std::vector<std::string> TerminalLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t pos = 0; pos < bytes.size(); ++pos) {
        const char c = bytes[pos];
        if (c == '\033' && bytes.compare(pos, 2, "\033[") == 0) {
            const size_t end = bytes.find_first_not_of("0123456789", pos + 2);
            if (end != std::string::npos && bytes[end] == 'A') {
                const size_t up = std::stoul(bytes.substr(pos + 2, end - pos - 2));
                lines.resize(lines.size() - std::min(up, lines.size()));
            }
            pos = end;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return lines;
}

// A pseudo-terminal for a program to draw on: `master` for the test, `terminal` for the program;
// `columns` wide and 30 rows when columns > 0.
bool OpenTerminal(int columns, int& master, int& terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return false;
    }
    if (columns > 0) {
        winsize cells{};
        cells.ws_col = static_cast<unsigned short>(columns);
        cells.ws_row = 30;
        if (ioctl(master, TIOCSWINSZ, &cells) != 0) {
            return false;
        }
    }
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal >= 0;
}

// Everything a program drew on the terminal `master` until it closed it (or a minute passed),
// then the terminal is closed.
std::string ReadUntilHangUp(int master) {
    std::string shown;
    const auto limit = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char bytes[4096];
        const ssize_t got = read(master, bytes, sizeof bytes);
        if (got > 0) {
            shown.append(bytes, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(master);
    return shown;
}

long CountLinesWith(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// The command-line program run as a process of its own against simulated phones, for what only
// a process shows: its exit status after a signal, a closed standard output, a terminal.
class CliProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        report_ = folder_ + "/report.json";
        setenv("TARNFLOW_HISTORY", "", 1);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        phones_.clear();
        stationPhones_.clear();
        fs::remove_all(folder_);
    }

    // A phone of a station: found through the device-map folder, not given with --port.
    phonesim::Phone& AddStationPhone(uint32_t baud, const std::string& link) {
        fs::create_directories(folder_ + "/map");
        phonesim::PhoneOptions options;
        options.baud = baud;
        options.deviceLink = folder_ + "/map/" + link;
        auto phone = std::make_unique<phonesim::Phone>();
        EXPECT_TRUE(phone->Start(options)) << phone->Error();
        stationPhones_.push_back(std::move(phone));
        return *stationPhones_.back();
    }
    // Starts a station on the device-map folder, its history in the folder.
    void StartStation(std::vector<std::string> args, int out = -1) {
        fs::create_directories(folder_ + "/map");
        const testing::ScopedEnv map("TARNFLOW_DEVICE_MAP", (folder_ + "/map").c_str());
        const testing::ScopedEnv history("TARNFLOW_HISTORY", (folder_ + "/history").c_str());
        args.insert(args.begin(), "--station");
        Start(args, -1, out);
    }
    std::vector<json> History() const {
        std::vector<json> lines;
        std::ifstream file(folder_ + "/history");
        for (std::string line; std::getline(file, line);) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }
    bool ErrorsSay(const std::string& text) const {
        return WaitUntil([&] { return Errors().find(text) != std::string::npos; }, seconds(60));
    }

    phonesim::Phone& AddPhone(uint32_t baud, const std::string& fault = "") {
        phones_.push_back(StartFaultyPhone(fault, baud));
        return *phones_.back();
    }

    std::string Image(size_t size) {
        const std::string path = folder_ + "/code.bin";
        image_ = sample::PhoneCodeImage(size, 0, 9);
        EXPECT_TRUE(sample::WriteFile(path, image_));
        return path;
    }

    // Starts the program with the phones' ports and the report; its standard input, output and
    // error are the given descriptors (-1: /dev/null, or a file in the folder for errors).
    void Start(std::vector<std::string> args, int in = -1, int out = -1) {
        args.insert(args.begin(), TARNFLOW_CLI);
        for (const auto& phone : phones_) {
            args.insert(args.end(), {"--port", phone->SlavePath()});
        }
        args.insert(args.end(), {"--json", report_});
        const int errors =
            open((folder_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = testing::Spawn(args, in, out, errors);
        close(errors);
        ASSERT_GT(pid_, 0);
    }

    // The exit status, or -1 when the program did not exit by itself within the limit.
    int Wait() {
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                     std::chrono::seconds(60));
        if (!ended) {
            return -1;
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Errors() const {
        std::ifstream file(folder_ + "/stderr");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    json Report() const {
        std::ifstream file(report_);
        return json::parse(file);
    }

    // The report of a run that SIGINT stopped while its one phone was written: the phone is
    // interrupted, and nothing more went out (the image unfinished, no final jump).
    void ExpectOneInterruptedPhone(const json& report, const phonesim::Phone& phone) const {
        EXPECT_EQ(report["exitStatus"], 130);
        ASSERT_EQ(report["entries"].size(), 1u);
        EXPECT_EQ(report["entries"][0]["outcome"], "interrupted");
        EXPECT_EQ(report["entries"][0]["reason"], "Interrupted by SIGINT.");
        EXPECT_NE(Errors().find("Interrupted by SIGINT."), std::string::npos);
        EXPECT_LT(phone.Stats().blocksReceived, 64u);
        EXPECT_FALSE(phone.Stats().finalJump);
    }

    std::string folder_;
    std::string report_;
    Bytes image_;
    pid_t pid_ = 0;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
    std::vector<std::unique_ptr<phonesim::Phone>> stationPhones_;
};

TEST_F(CliProcess, InterruptStopsTheDownloadAndReportsIt) {
    // Paced at the line rate, 64 blocks take seconds: the signal comes in the middle.
    auto& phone = AddPhone(57600);
    Start({"--code", Image(64 * 1024), "--no"});
    ASSERT_TRUE(WaitUntil([&] { return phone.Stats().blocksReceived >= 2; }, seconds(60)));
    kill(pid_, SIGINT);
    ASSERT_EQ(Wait(), 130) << Errors();

    const json report = Report();
    ExpectOneInterruptedPhone(report, phone);
    const auto received = phone.Stats().blocksReceived;
    EXPECT_LE(report["entries"][0]["bytesWritten"].get<uint64_t>(), received * 1024u);
}

TEST_F(CliProcess, ClosedStandardOutputDoesNotStopTheDownload) {
    auto& first = AddPhone(57600);
    auto& second = AddPhone(57600);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    Start({"--code", Image(16 * 1024), "--no"}, -1, pipeFds[1]);
    close(pipeFds[1]);
    // The reader goes away as soon as the first line came, as `| head -1` does.
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') {
    }
    close(pipeFds[0]);
    ASSERT_EQ(Wait(), 0) << Errors();
    const Bytes code(image_.begin(), image_.end());
    EXPECT_EQ(first.ReadFlash(0, code.size()), code);
    EXPECT_EQ(second.ReadFlash(0, code.size()), code);
    EXPECT_EQ(Report()["exitStatus"], 0);
}

TEST_F(CliProcess, UnansweredQuestionKeepsTheOthersGoingUntilTerminated) {
    // The first phone answers one block with a model mismatch: the question waits on the
    // terminal while the second phone goes on to the end of its image.
    auto& asking = AddPhone(0, "nak-model:block:3");
    auto& other = AddPhone(0);
    int master = -1;
    int terminal = -1;
    ASSERT_TRUE(OpenTerminal(0, master, terminal));
    Start({"--code", Image(16 * 1024)}, terminal);
    close(terminal);

    ASSERT_TRUE(WaitUntil([&] { return other.Stats().blocksReceived == 16; }, seconds(60)));
    ASSERT_TRUE(
        WaitUntil([&] { return Errors().find("[y/n]? ") != std::string::npos; }, seconds(60)));
    EXPECT_NE(Errors().find("모델 버전이 틀립니다. 계속 할까요?"), std::string::npos);
    EXPECT_EQ(other.ReadFlash(0, image_.size()), image_);
    kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(), 143) << Errors();
    close(master);

    const json report = Report();
    ASSERT_EQ(report["entries"].size(), 2u);
    EXPECT_EQ(report["entries"][0]["outcome"], "interrupted");
    EXPECT_EQ(report["entries"][1]["outcome"], "interrupted");  // still waiting for the first
    EXPECT_LT(asking.Stats().blocksReceived, 16u);
}

TEST_F(CliProcess, UsageErrorIsOneLineAndWhereToReadMore) {
    Start({"--code", Image(4 * 1024), "--colour"});
    EXPECT_EQ(Wait(), 2);
    EXPECT_EQ(Errors(),
              "tarnflow-cli: unknown option '--colour'\n"
              "Try 'tarnflow-cli --help' for more information.\n");
}

// A font address that once sent the font to 0, over the code, stops the run before the phone
// hears a byte.
TEST_F(CliProcess, MalformedFontAddressStopsBeforeAnyPhoneIsTouched) {
    auto& phone = AddPhone(0);
    const std::string font = folder_ + "/font.bin";
    ASSERT_TRUE(sample::WriteFile(font, sample::ImageBytes(4 * 1024, 5)));
    Start({"--font", font, "--font-address", "XYZ!g12", "--yes"});
    EXPECT_EQ(Wait(), 2);
    EXPECT_EQ(Errors(), "Font Address를 정확하게 써주세요!\n");
    EXPECT_TRUE(phone.Requests().empty());
    EXPECT_EQ(Report()["exitStatus"], 2);
}

// On a terminal the progress is a block redrawn in place; the last one stays in the scrollback
// once, with the texts that came after the "Download Completed." box below it.
TEST_F(CliProcess, TerminalKeepsTheFinalProgressBlockOnce) {
    AddPhone(0);
    AddPhone(0);
    int master = -1;
    int terminal = -1;
    ASSERT_TRUE(OpenTerminal(100, master, terminal));
    {
        const testing::ScopedEnv term("TERM", "xterm");
        Start({"--code", Image(16 * 1024), "--no"}, -1, terminal);
    }
    close(terminal);

    const std::string shown = ReadUntilHangUp(master);
    ASSERT_EQ(Wait(), 0) << Errors();

    const std::vector<std::string> lines = TerminalLines(shown);
    const auto count = [&](const std::string& part) { return CountLinesWith(lines, part); };
    EXPECT_EQ(count("Entry 1 (COM1): Download Completed."), 1) << shown;
    EXPECT_EQ(count("Entry 2 (COM2): Download Completed."), 1) << shown;
    EXPECT_EQ(count(" | image left: "), 1) << shown;  // the summary row
    EXPECT_EQ(count("Entry 2: Downloading Completed."), 1) << shown;
}

// A station's first signal starts no new phone and lets the running one finish.
TEST_F(CliProcess, StationFirstSignalLetsTheRunningPhonesFinish) {
    auto& running = AddStationPhone(57600, "tfusbmd00");  // paced: the signal comes in the middle
    StartStation({"--code", Image(32 * 1024), "--no"});
    ASSERT_TRUE(WaitUntil([&] { return running.Stats().blocksReceived >= 2; }, seconds(60)));
    kill(pid_, SIGTERM);
    ASSERT_TRUE(
        ErrorsSay("Stopping: no new phone starts; 1 phone(s) still running; press "
                  "Ctrl-C again to interrupt them.\n"))
        << Errors();
    auto& late = AddStationPhone(0, "tfusbmd01");
    ASSERT_EQ(Wait(), 0) << Errors();

    EXPECT_EQ(running.ReadFlash(0, image_.size()), image_);
    EXPECT_TRUE(late.Requests().empty());
    const json report = Report();
    EXPECT_EQ(report["exitStatus"], 0);
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["outcome"], "completed");
    EXPECT_EQ(History().size(), 1u);
}

// The second signal interrupts the running phones: nothing more goes out, and the exit status
// names the signal.
TEST_F(CliProcess, StationSecondSignalInterruptsTheRunningPhones) {
    auto& phone = AddStationPhone(57600, "tfusbmd00");
    StartStation({"--code", Image(64 * 1024), "--no"});
    ASSERT_TRUE(WaitUntil([&] { return phone.Stats().blocksReceived >= 2; }, seconds(60)));
    kill(pid_, SIGINT);
    ASSERT_TRUE(ErrorsSay("Stopping: no new phone starts")) << Errors();
    kill(pid_, SIGINT);
    ASSERT_EQ(Wait(), 130) << Errors();

    ExpectOneInterruptedPhone(Report(), phone);
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["exitStatus"], 130);
    EXPECT_EQ(history[0]["entries"][0]["outcome"], "interrupted");
}

// On a terminal a station's block has a row per socket and the station's summary; the last
// block stays once, below the phone's lines.
TEST_F(CliProcess, StationTerminalShowsSocketsAndSummary) {
    AddStationPhone(0, "tfusbmd00");
    AddStationPhone(0, "tfusbmd01");
    int master = -1;
    int terminal = -1;
    ASSERT_TRUE(OpenTerminal(120, master, terminal));
    {
        const testing::ScopedEnv term("TERM", "xterm");
        StartStation({"--code", Image(16 * 1024), "--no", "--station-count", "2"}, terminal);
    }
    close(terminal);
    const std::string shown = ReadUntilHangUp(master);
    ASSERT_EQ(Wait(), 0) << Errors();

    const std::vector<std::string> lines = TerminalLines(shown);
    const auto count = [&](const std::string& part) { return CountLinesWith(lines, part); };
    EXPECT_EQ(count("Entry 1 (COM"), 1) << shown;
    EXPECT_EQ(count("): Phone 1 completed"), 1) << shown;
    EXPECT_EQ(count("): Phone 2 completed"), 1) << shown;
    EXPECT_EQ(count("Completed 2 | Failed 0 | Running 0 | "), 1) << shown;
    const auto startsWith = [&](const std::string& head) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(head); });
    };
    EXPECT_EQ(startsWith("Phone 2 on COM"), 2) << shown;  // its start and end lines
    // The block left behind, then the verdict.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].find("Completed 2 | "), 0u) << shown;
    EXPECT_EQ(lines.back(), "2 of 2 phones completed") << shown;
}

}  // namespace
}  // namespace tarnflow::cli
