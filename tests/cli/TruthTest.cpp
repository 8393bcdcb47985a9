// SPDX-License-Identifier: Apache-2.0
// What the command line tells of a download against simulated phones: a failed phone's text as
// soon as it fails, one summary line per phone with its reason and a verdict line, a lost line
// named as such, the selection in the report, and images read once before any phone is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedRun.h"
#include "FaultyPhone.h"
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/Phone.h"
#include "platform/FileDigest.h"
#include "sampleimages/SampleImages.h"
#include "support/FileText.h"
#include "support/ScopedEnv.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using tarnflow::testing::WaitUntil;
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kDamaged = "This is a damaged file,replace this file with a good one";

using testing::ReadFileText;
using testing::TextLines;

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : TextLines(text)) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// The lines of `text` that say "Download Completed." other than the progress label of an entry
// in `completed` ("Entry 1 (COM3): 0x8000 / 0x8000 (Download Completed.)"): a claim that the
// whole download completed.
std::vector<std::string> CompletionClaims(const std::string& text,
                                          const std::vector<int>& completed) {
    const std::string label = "(Download Completed.)";
    std::vector<std::string> claims;
    for (const auto& line : TextLines(text)) {
        if (line.find("Download Completed.") == std::string::npos) {
            continue;
        }
        bool ownLabel = false;
        for (const int entry : completed) {
            ownLabel |= line.rfind("Entry " + std::to_string(entry) + " (COM", 0) == 0 &&
                        line.size() >= label.size() &&
                        line.compare(line.size() - label.size(), label.size(), label) == 0;
        }
        if (!ownLabel) {
            claims.push_back(line);
        }
    }
    return claims;
}

Bytes Padded(Bytes bytes) {
    bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0xFF);
    return bytes;
}

// A temporary folder for images and the report, and simulated phones; no run appends to the
// history of the user running the tests.
class TruthBase : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-truth-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        report_ = folder_ + "/report.json";
        history_ = std::make_unique<tarnflow::testing::ScopedEnv>("TARNFLOW_HISTORY", "");
    }
    void TearDown() override {
        phones_.clear();
        fs::remove_all(folder_);
        history_.reset();
    }

    phonesim::Phone& AddPhone(const std::string& fault = "", uint32_t baud = 0) {
        phones_.push_back(StartFaultyPhone(fault, baud));
        return *phones_.back();
    }

    std::string WriteImage(const std::string& name, const Bytes& bytes) {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(sample::WriteFile(path, bytes));
        return path;
    }

    // The arguments with one --port per phone, in order, and the report.
    std::vector<std::string> WithPhones(std::vector<std::string> args) const {
        args.insert(args.end(), {"--no", "--json", report_});
        return WithPorts(args, phones_);
    }

    json Report() const { return json::parse(ReadFileText(report_)); }

    // "Entry 2 (COM5, /dev/pts/7): " for the entry as the report numbers it.
    std::string SummaryPrefix(const json& entry) const {
        return "Entry " + std::to_string(entry["entry"].get<int>()) + " (COM" +
               std::to_string(entry["com"].get<int>()) + ", " + entry["device"].get<std::string>() +
               "): ";
    }

    std::string folder_;
    std::string report_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
    std::unique_ptr<tarnflow::testing::ScopedEnv> history_;
};

// The download run in-process, standard output and error kept.
class TruthRun : public TruthBase {
  protected:
    int Run(const std::vector<std::string>& args) {
        CapturedRun run = RunCaptured(WithPhones(args));
        output_ = std::move(run.output);
        errors_ = std::move(run.errors);
        return run.status;
    }

    std::string output_;
    std::string errors_;
};

// The real program as a process of its own, its standard output and error in files that the
// test reads while it runs.
class TruthProcess : public TruthBase {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        TruthBase::TearDown();
    }

    void Start(const std::vector<std::string>& options) {
        std::vector<std::string> args = WithPhones(options);
        args.insert(args.begin(), TARNFLOW_CLI);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(ErrorPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in);
        close(out);
        close(err);
    }

    // The exit status, or -1 when the program did not exit by itself within the hang guard.
    int Wait() {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds(90))) {
            return -1;
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string OutputPath() const { return folder_ + "/stdout"; }
    std::string ErrorPath() const { return folder_ + "/stderr"; }
    std::string Output() const { return ReadFileText(OutputPath()); }
    std::string Errors() const { return ReadFileText(ErrorPath()); }

    pid_t pid_ = 0;
};

// A phone that fails at its first request has its text on standard output the moment it fails:
// the other phone, paced at the line rate over 32 blocks, is still downloading then.
TEST_F(TruthProcess, FailedPhoneTextIsPrintedWhileTheOtherStillDownloads) {
    auto& healthy = AddPhone("", 57600);
    AddPhone("nak-invalid:request:0");
    const Bytes image = sample::PhoneCodeImage(32 * 1024, 0, 51);
    Start({"--code", WriteImage("code.bin", image)});
    ASSERT_TRUE(WaitUntil(
        [&] { return Output().find("Entry 2: Invalid command!!\n") != std::string::npos; },
        seconds(90)))
        << Output();
    EXPECT_FALSE(healthy.Stats().finalJump) << "the failure was printed only at the end";
    ASSERT_EQ(Wait(), 1) << Errors();

    const std::string output = Output();
    const size_t failedAt = output.find("Entry 2: Invalid command!!\n");
    const size_t completedAt = output.find("Entry 1: Downloading Completed.\n");
    ASSERT_NE(completedAt, std::string::npos) << output;
    EXPECT_LT(failedAt, completedAt) << output;
    EXPECT_EQ(healthy.ReadFlash(0, image.size()), image);

    // The end: a line per phone, the failed one with its reason, then the verdict.
    const json report = Report();
    ASSERT_EQ(report["entries"].size(), 2u);
    const auto lines = TextLines(output);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "1 of 2 phones completed; 1 failed");
    EXPECT_EQ(lines[lines.size() - 3].rfind(SummaryPrefix(report["entries"][0]) + "completed, " +
                                                std::to_string(image.size()) + " bytes, ",
                                            0),
              0u)
        << output;
    EXPECT_EQ(lines[lines.size() - 2].rfind(
                  SummaryPrefix(report["entries"][1]) + "failed (Invalid command!!), 0 bytes, ", 0),
              0u)
        << output;
    EXPECT_TRUE(CompletionClaims(output, {1}).empty()) << output;
    EXPECT_TRUE(CompletionClaims(Errors(), {}).empty()) << Errors();
}

struct VerdictCase {
    const char* name;
    std::vector<std::string> faults;    // one phone each
    std::vector<std::string> outcomes;  // what each summary line says after its prefix
    std::string verdict;
    int status;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.name;
}

class TruthVerdict : public TruthRun, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(TruthVerdict, OneLinePerPhoneThenTheVerdict) {
    const VerdictCase& c = GetParam();
    for (const auto& fault : c.faults) {
        AddPhone(fault);
    }
    const Bytes image = sample::PhoneCodeImage(8 * 1024, 0, 52);
    ASSERT_EQ(Run({"--code", WriteImage("code.bin", image)}), c.status) << output_ << errors_;

    const json report = Report();
    ASSERT_EQ(report["entries"].size(), c.faults.size());
    EXPECT_EQ(report["exitStatus"], c.status);
    const auto lines = TextLines(output_);
    ASSERT_GT(lines.size(), c.faults.size());
    EXPECT_EQ(lines.back(), c.verdict) << output_;
    for (size_t k = 0; k < c.faults.size(); ++k) {
        const json& entry = report["entries"][k];
        const std::string line = lines[lines.size() - 1 - c.faults.size() + k];
        EXPECT_EQ(line.rfind(SummaryPrefix(entry) + c.outcomes[k] + ", ", 0), 0u) << output_;
        // The summary's reason is the report's.
        if (entry["outcome"] == "failed") {
            EXPECT_NE(line.find("failed (" + entry["reason"].get<std::string>() + ")"),
                      std::string::npos)
                << line;
        }
        EXPECT_EQ(LinesStarting(output_, SummaryPrefix(entry)).size(), 1u) << output_;
    }
    if (c.status != 0) {
        std::vector<int> completed;
        for (const auto& entry : report["entries"]) {
            if (entry["outcome"] == "completed") {
                completed.push_back(entry["entry"].get<int>());
            }
        }
        EXPECT_TRUE(CompletionClaims(output_, completed).empty()) << output_;
        EXPECT_TRUE(CompletionClaims(errors_, {}).empty()) << errors_;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Truth, TruthVerdict,
    ::testing::Values(VerdictCase{"AllCompleted",
                                  {"", ""},
                                  {"completed, 8192 bytes", "completed, 8192 bytes"},
                                  "2 of 2 phones completed",
                                  0},
                      VerdictCase{"SecondRefusesItsErase",
                                  {"", "nak-invalid:request:2"},
                                  {"completed, 8192 bytes", "failed (Invalid command!!), 0 bytes"},
                                  "1 of 2 phones completed; 1 failed",
                                  1},
                      VerdictCase{"BothFail",
                                  {"nak-invalid:block:3", "nak-invalid:request:0"},
                                  {"failed (Invalid command!!), 3072 bytes",
                                   "failed (Invalid command!!), 0 bytes"},
                                  "0 of 2 phones completed; 2 failed",
                                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// A phone pulled out in the middle of its image fails for its line going away, in its summary
// line and in the report, while the other phone completes.
TEST_F(TruthRun, UnpluggedPhoneFailsForTheLostLine) {
    auto& healthy = AddPhone();
    auto& pulled = AddPhone("unplug-block:3");
    const Bytes image = sample::PhoneCodeImage(8 * 1024, 0, 53);
    ASSERT_EQ(Run({"--code", WriteImage("code.bin", image)}), 1) << output_ << errors_;
    EXPECT_TRUE(pulled.Stats().unplugged);
    EXPECT_EQ(healthy.ReadFlash(0, image.size()), image);

    const json report = Report();
    ASSERT_EQ(report["entries"].size(), 2u);
    const json& entry = report["entries"][1];
    const std::string gone = "COM" + std::to_string(entry["com"].get<int>()) + " (" +
                             pulled.SlavePath() +
                             ") went away during the download: the phone was unplugged or its "
                             "line closed.";
    EXPECT_EQ(entry["outcome"], "failed");
    EXPECT_EQ(entry["reason"], gone);
    EXPECT_EQ(report["entries"][0]["outcome"], "completed");
    const auto summary = LinesStarting(output_, SummaryPrefix(entry));
    ASSERT_EQ(summary.size(), 1u) << output_;
    EXPECT_EQ(summary[0].rfind(SummaryPrefix(entry) + "failed (" + gone + "), ", 0), 0u)
        << summary[0];
    EXPECT_NE(output_.find("Entry 2: " + gone + "\n"), std::string::npos) << output_;
    EXPECT_EQ(TextLines(output_).back(), "1 of 2 phones completed; 1 failed");
}

struct SelectionCase {
    const char* name;
    bool code;
    bool bootChange;
    std::optional<std::string> fontAddress;  // as typed
    std::optional<uint32_t> fontStart;       // as the report gives it
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.name;
}

class TruthSelection : public TruthRun, public ::testing::WithParamInterface<SelectionCase> {};

// The report says whether the boot area was written and where the font went, and the phone's
// flash agrees.
TEST_P(TruthSelection, ReportRecordsBootAreaAndFontAddress) {
    const SelectionCase& c = GetParam();
    auto& phone = AddPhone();
    constexpr uint32_t kCodeStart = 0x10000;
    const Bytes code = sample::PhoneCodeImage(0x14000, kCodeStart, 54);
    const Bytes font = sample::ImageBytes(3 * 1024 + 100, 55);
    std::vector<std::string> args;
    if (c.code) {
        args.insert(args.end(), {"--code", WriteImage("code.bin", code)});
    }
    if (c.bootChange) {
        args.push_back("--boot-change");
    }
    if (c.fontAddress) {
        args.insert(args.end(),
                    {"--font", WriteImage("font.bin", font), "--font-address", *c.fontAddress});
    }
    ASSERT_EQ(Run(args), 0) << output_ << errors_;

    const json report = Report();
    ASSERT_TRUE(report.contains("changeBootArea")) << report.dump(2);
    ASSERT_TRUE(report.contains("fontStartAddress")) << report.dump(2);
    EXPECT_EQ(report["changeBootArea"], c.bootChange);
    if (c.fontStart) {
        EXPECT_EQ(report["fontStartAddress"], *c.fontStart);
        EXPECT_EQ(phone.ReadFlash(*c.fontStart, Padded(font).size()), Padded(font));
    } else {
        EXPECT_TRUE(report["fontStartAddress"].is_null()) << report["fontStartAddress"];
    }
    if (c.code) {
        // The boot area is written only with the boot change.
        const uint32_t from = c.bootChange ? 0 : kCodeStart;
        EXPECT_EQ(phone.ReadFlash(from, code.size() - from),
                  Bytes(code.begin() + from, code.end()));
        EXPECT_EQ(phone.ReadFlash(0, kCodeStart),
                  c.bootChange ? Bytes(code.begin(), code.begin() + kCodeStart)
                               : Bytes(kCodeStart, 0xFF));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Truth, TruthSelection,
    ::testing::Values(SelectionCase{"FontWithPrefix", false, false, "0x100000", 0x100000},
                      SelectionCase{"CodeAlone", true, false, std::nullopt, std::nullopt},
                      SelectionCase{"CodeWithBootArea", true, true, std::nullopt, std::nullopt},
                      SelectionCase{"CodeWithBootAreaAndFont", true, true, "3A0000", 0x3A0000}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& path)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class TruthImageChange : public TruthProcess, public ::testing::WithParamInterface<ChangeCase> {};

// The second image changes on disk while the phone still takes the first: the phone gets, and
// the report describes, the bytes as they were when the download started.
TEST_P(TruthImageChange, LaterImageIsSentAsItWasAtTheStart) {
    // Paced at the line rate, the first image's 16 blocks take seconds.
    auto& phone = AddPhone("", 57600);
    const Bytes boot = sample::ImageBytes(16 * 1024, 56);
    const Bytes code = sample::ImageBytes(5 * 1024 + 300, 57);
    const std::string codePath = WriteImage("c.bin", code);
    Start({"--vpx-boot", WriteImage("b.bin", boot), "--vpx-code", codePath});
    ASSERT_TRUE(WaitUntil([&] { return phone.Stats().blocksReceived >= 1; }, seconds(60)))
        << Errors();
    GetParam().change(codePath);
    ASSERT_EQ(Wait(), 0) << Output() << Errors();

    EXPECT_EQ(phone.ReadArea(1, 0, boot.size()), boot);
    EXPECT_EQ(phone.ReadArea(2, 0, Padded(code).size()), Padded(code));
    const json report = Report();
    ASSERT_EQ(report["images"].size(), 2u);
    const json& image = report["images"][1];
    EXPECT_EQ(image["kind"], "vpx-code");
    EXPECT_EQ(image["path"], codePath);
    EXPECT_EQ(image["size"], code.size());
    EXPECT_EQ(image["sha256"], Sha256Hex(code.data(), code.size()));
    EXPECT_EQ(report["entries"][0]["outcome"], "completed");
}

INSTANTIATE_TEST_SUITE_P(
    Truth, TruthImageChange,
    ::testing::Values(
        ChangeCase{"Truncated",
                   [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }},
        ChangeCase{"Rewritten",
                   [](const std::string& path) {
                       ASSERT_TRUE(sample::WriteFile(path, sample::ImageBytes(7 * 1024, 58)));
                   }},
        ChangeCase{"Removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    // The arguments, given the folder; the file named in the refusal is `refused`.
    std::vector<std::string> args;
    const char* refused;
    bool damaged;  // the loader's text for an empty file; else the file is missing
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TruthRefusal : public TruthRun, public ::testing::WithParamInterface<RefusalCase> {};

// An empty or missing image, alone or after good ones, refuses the run before any phone hears a
// byte, with the loader's message naming the file.
TEST_P(TruthRefusal, EmptyOrMissingImageRefusesTheRunBeforeAnyPhone) {
    const RefusalCase& c = GetParam();
    auto& phone = AddPhone();
    for (const char* name : {"code.bin", "b.bin", "c.bin", "f.bin", "s.rbin", "l.lfs", "x.ffs"}) {
        WriteImage(std::string("good-") + name, name == std::string("code.bin")
                                                    ? sample::PhoneCodeImage(4 * 1024, 0, 59)
                                                    : sample::ImageBytes(2 * 1024, 60));
        WriteImage(std::string("empty-") + name, {});
    }
    std::vector<std::string> args;
    for (const auto& arg : c.args) {
        args.push_back(arg.rfind("good-", 0) == 0 || arg.rfind("empty-", 0) == 0 ||
                               arg.rfind("missing-", 0) == 0
                           ? folder_ + "/" + arg
                           : arg);
    }
    const std::string refused = folder_ + "/" + c.refused;
    ASSERT_EQ(Run(args), 2) << output_ << errors_;
    EXPECT_NE(errors_.find(refused), std::string::npos) << errors_;
    if (c.damaged) {
        EXPECT_NE(errors_.find(std::string(kDamaged) + "\n" + refused), std::string::npos)
            << errors_;
    }
    EXPECT_TRUE(phone.Requests().empty());
    EXPECT_EQ(phone.Stats().bytesIn, 0u);
    EXPECT_EQ(Report()["exitStatus"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Truth, TruthRefusal,
    ::testing::Values(
        RefusalCase{"Code", {"--code", "empty-code.bin"}, "empty-code.bin", true},
        RefusalCase{"Old",
                    {"--type", "compare", "--code", "good-code.bin", "--old", "empty-code.bin"},
                    "empty-code.bin",
                    true},
        RefusalCase{
            "Font", {"--font", "empty-f.bin", "--font-address", "100000"}, "empty-f.bin", true},
        RefusalCase{"VpxBoot", {"--vpx-boot", "empty-b.bin"}, "empty-b.bin", true},
        RefusalCase{"VpxCode", {"--vpx-code", "empty-c.bin"}, "empty-c.bin", true},
        RefusalCase{"VpxFont", {"--vpx-font", "empty-f.bin"}, "empty-f.bin", true},
        RefusalCase{"VpxContents", {"--vpx-contents", "empty-s.rbin"}, "empty-s.rbin", true},
        RefusalCase{"VpxLfs", {"--vpx-lfs", "empty-l.lfs"}, "empty-l.lfs", true},
        RefusalCase{"VpxFactoryFs", {"--vpx-factoryfs", "empty-x.ffs"}, "empty-x.ffs", true},
        RefusalCase{
            "FontAfterCode",
            {"--code", "good-code.bin", "--font", "empty-f.bin", "--font-address", "0x200000"},
            "empty-f.bin",
            true},
        RefusalCase{"VpxCodeAfterBoot",
                    {"--vpx-boot", "good-b.bin", "--vpx-code", "empty-c.bin"},
                    "empty-c.bin",
                    true},
        RefusalCase{"MissingAfterBoot",
                    {"--vpx-boot", "good-b.bin", "--vpx-code", "missing-c.bin"},
                    "missing-c.bin",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnflow::cli
