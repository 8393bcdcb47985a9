// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedRun.h"
#include "FaultyPhone.h"
#include "ReportLog.h"
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/Phone.h"
#include "platform/FileDigest.h"
#include "platform/Version.h"
#include "sampleimages/SampleImages.h"
#include "support/FileText.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
namespace fs = std::filesystem;

// The report a run leaves: --json and its history line, from runs against simulated phones.
class CliReport : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, so pattern then names the new folder. Pointing
    // TARNFLOW_HISTORY into it keeps each test's history line apart, and History() reads that same
    // file.
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-report-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        history_ = folder_ + "/state/history.jsonl";
        setenv("TARNFLOW_HISTORY", history_.c_str(), 1);
        report_ = folder_ + "/report.json";
    }
    // The variable is unset and the simulated phones are destroyed before the folder goes, so
    // nothing outlives the test.
    void TearDown() override {
        unsetenv("TARNFLOW_HISTORY");
        phones_.clear();
        fs::remove_all(folder_);
    }

    // The reference stays valid when phones_ grows, because the vector moves only the unique_ptrs
    // and never the Phone objects.
    phonesim::Phone& AddPhone(const std::string& fault = "") {
        phones_.push_back(StartFaultyPhone(fault));
        return *phones_.back();
    }

    // args is taken by value, so appending "--no --json report_" never changes the caller's
    // vector. Output and errors are kept so that failing expectations can print them.
    int Run(std::vector<std::string> args) {
        args.insert(args.end(), {"--no", "--json", report_});
        CapturedRun run = RunCaptured(WithPorts(args, phones_));
        output_ = std::move(run.output);
        errors_ = std::move(run.errors);
        return run.status;
    }

    json Report() const { return json::parse(testing::ReadFileText(report_)); }
    std::vector<json> History() const { return JsonLines(history_); }

    std::string folder_;
    std::string history_;
    std::string report_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
    std::string output_;
    std::string errors_;
};

// "2026-12-11T10:38:31Z": digits where the pattern has 9, the rest as written.
bool IsIsoUtcTime(const json& value) {
    // Each '9' in the pattern stands for any digit, and every other character must match exactly.
    // So a text of the right length with '+' in place of the final 'Z' fails at its last position.
    const std::string pattern = "9999-99-99T99:99:99Z";
    const std::string text = value.get<std::string>();
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t k = 0; k < text.size(); ++k) {
        const bool digit = text[k] >= '0' && text[k] <= '9';
        // The ternary picks the test for each position: a digit check under a '9', an exact match
        // elsewhere.
        if (pattern[k] == '9' ? !digit : text[k] != pattern[k]) {
            return false;
        }
    }
    return true;
}

TEST_F(CliReport, MixedRunTracesEveryPhone) {
    AddPhone();
    AddPhone("nak-invalid:request:2");  // refuses the erase
    const Bytes image = sample::PhoneCodeImage(0x4000, 0, 5);
    const std::string path = folder_ + "/code \xff.bin";  // not UTF-8: the report stays valid
    ASSERT_TRUE(sample::WriteFile(path, image));
    // One of the two phones refuses its erase, so the run as a whole ends with status 1.
    ASSERT_EQ(Run({"--code", path}), 1) << output_ << errors_;

    const json report = Report();
    EXPECT_EQ(report["schemaVersion"], 1);
    EXPECT_EQ(report["tool"]["name"], "tarnflow-cli");
    EXPECT_EQ(report["tool"]["version"], kTarnflowVersion);
    EXPECT_FALSE(report["host"].get<std::string>().empty());
    EXPECT_TRUE(IsIsoUtcTime(report["startTime"])) << report["startTime"];
    EXPECT_TRUE(IsIsoUtcTime(report["endTime"])) << report["endTime"];
    // Both times are strings of the same fixed-width format, so string order here is also time
    // order.
    EXPECT_LE(report["startTime"], report["endTime"]);
    EXPECT_EQ(report["downloadType"], "emergency");
    EXPECT_EQ(report["exitStatus"], 1);

    ASSERT_EQ(report["images"].size(), 1u);
    const json& img = report["images"][0];
    EXPECT_EQ(img["kind"], "code");
    // The lone 0xFF byte in the file name appears in the report as U+FFFD (EF BF BD), which keeps
    // the JSON valid UTF-8.
    EXPECT_EQ(img["path"], folder_ + "/code \xef\xbf\xbd.bin");
    EXPECT_EQ(img["size"], image.size());
    EXPECT_EQ(img["sha256"], Sha256Hex(image.data(), image.size()));

    ASSERT_EQ(report["entries"].size(), 2u);
    const json& good = report["entries"][0];
    EXPECT_EQ(good["entry"], 1);
    EXPECT_EQ(good["device"], phones_[0]->SlavePath());
    // No claim is made about which COM number is used, only that it is at least 1.
    EXPECT_GE(good["com"], 1);
    EXPECT_TRUE(good["socket"].is_null());
    EXPECT_TRUE(good["usb"].is_null());
    EXPECT_EQ(good["outcome"], "completed");
    EXPECT_EQ(good["reason"], "");
    // Every byte reported written is in the phone's flash from the image's start address.
    const size_t written = good["bytesWritten"].get<size_t>();
    EXPECT_EQ(written, image.size());
    EXPECT_EQ(phones_[0]->ReadFlash(0, written), image);
    EXPECT_TRUE(HasLogText(good, 2, "Downloading Completed.")) << good["log"];

    const json& bad = report["entries"][1];
    EXPECT_EQ(bad["entry"], 2);
    EXPECT_EQ(bad["device"], phones_[1]->SlavePath());
    // Each entry gets its own COM number.
    EXPECT_NE(bad["com"], good["com"]);
    EXPECT_EQ(bad["outcome"], "failed");
    EXPECT_EQ(bad["reason"], "Invalid command!!");
    EXPECT_EQ(bad["bytesWritten"], 0);
    EXPECT_TRUE(HasLogText(bad, 3, "Invalid command!!")) << bad["log"];
    // The refused erase left the faulty phone's first 0x1000 bytes at 0xFF, untouched.
    EXPECT_EQ(phones_[1]->ReadFlash(0, 0x1000), Bytes(0x1000, 0xFF));

    // The history holds the same report on one line.
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    // The whole report object must be equal, not just some fields.
    EXPECT_EQ(history[0], report);
}

// `--json -`: the report is all standard output holds, for a JSON tool to read; the run's own
// lines (each phone's, the verdict) go to standard error.
TEST_F(CliReport, DashPutsTheReportAloneOnStandardOutput) {
    AddPhone();
    const std::string path = folder_ + "/code.bin";
    ASSERT_TRUE(sample::WriteFile(path, sample::PhoneCodeImage(0x4000, 0, 5)));
    const CapturedRun run =
        RunCaptured(WithPorts({"--code", path, "--no", "--json", "-"}, phones_));
    ASSERT_EQ(run.status, 0) << run.output << run.errors;

    // With exceptions off, bad JSON yields a discarded value, so the assertion can print the
    // output instead of the test throwing.
    const json report = json::parse(run.output, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.output;
    // Nothing at all may follow the report's closing brace and newline.
    EXPECT_TRUE(run.output.ends_with("}\n")) << run.output;
    EXPECT_EQ(report["exitStatus"], 0);
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["outcome"], "completed");
    EXPECT_EQ(report["entries"][0]["device"], phones_[0]->SlavePath());
    const auto history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], report);

    // The per-phone summary and the final verdict must still be printed, on standard error.
    EXPECT_NE(run.errors.find("Entry 1 (COM"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("\n1 of 1 phones completed\n"), std::string::npos) << run.errors;
}

TEST_F(CliReport, RefusedRunsReplaceAnEarlierReport) {
    // The earlier content is not JSON, so Report() parsing cleanly proves the refused run wrote
    // over it.
    std::ofstream(report_) << "an earlier run's report";
    const std::string path = folder_ + "/code.bin";
    ASSERT_TRUE(sample::WriteFile(path, sample::PhoneCodeImage(0x4000, 0, 6)));

    // No phone at all: the download is refused.
    setenv("TARNFLOW_DEVICE_MAP", folder_.c_str(), 1);
    EXPECT_EQ(Run({"--code", path, "--search"}), 1);
    // The variable is unset at once so that the later run in this test is not affected.
    unsetenv("TARNFLOW_DEVICE_MAP");
    EXPECT_NE(errors_.find("No Phone is connected."), std::string::npos) << errors_;
    json report = Report();
    EXPECT_EQ(report["exitStatus"], 1);
    EXPECT_TRUE(report["entries"].empty());
    // 64 hex characters is a full SHA-256 digest, so the image was hashed even though no phone was
    // found.
    EXPECT_EQ(report["images"][0]["sha256"].get<std::string>().size(), 64u);

    // An image the loader refuses (a start address answered No): the phone took part and
    // failed for the loader's question, and nothing was sent to it.
    auto& phone = AddPhone();
    const std::string odd = folder_ + "/odd.bin";
    ASSERT_TRUE(sample::WriteFile(odd, sample::PhoneCodeImage(0x8000, 0x2000, 41)));
    // The loader's start-address question is answered No because of "--no", which fails the only
    // phone.
    EXPECT_EQ(Run({"--code", odd}), 1);
    report = Report();
    ASSERT_EQ(report["entries"].size(), 1u);
    EXPECT_EQ(report["entries"][0]["outcome"], "failed");
    EXPECT_EQ(report["entries"][0]["reason"], "User Cancel");
    // The refusal happens before any request reaches the phone.
    EXPECT_TRUE(phone.Requests().empty());
    // Each run adds one history line, while the report file is replaced each time.
    EXPECT_EQ(History().size(), 2u);
}

TEST_F(CliReport, FifoImageIsRefusedAtOnce) {
    auto& phone = AddPhone();
    const std::string fifo = folder_ + "/code.bin";
    // Only the FIFO's creation is needed; no writer is ever opened on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody ever writes the FIFO: a run that opened it to read would never end.
    EXPECT_EQ(Run({"--code", fifo}), 2);
    EXPECT_NE(errors_.find(fifo), std::string::npos) << errors_;
    EXPECT_TRUE(phone.Requests().empty());
    const json report = Report();
    EXPECT_EQ(report["exitStatus"], 2);
    // The FIFO was never read, so the report gives size 0 and no digest.
    EXPECT_EQ(report["images"][0]["size"], 0);
    EXPECT_TRUE(report["images"][0]["sha256"].is_null());
}

TEST_F(CliReport, UnwritableReportPathIsRefusedBeforeAnyPhone) {
    auto& phone = AddPhone();
    const std::string path = folder_ + "/code.bin";
    ASSERT_TRUE(sample::WriteFile(path, sample::PhoneCodeImage(0x4000, 0, 7)));
    // report_ is changed before Run, so the "--json" it appends names a path in a folder that does
    // not exist.
    report_ = folder_ + "/no-such-folder/report.json";
    EXPECT_EQ(Run({"--code", path}), 2);
    EXPECT_NE(errors_.find("Cannot write " + report_), std::string::npos) << errors_;
    EXPECT_TRUE(phone.Requests().empty());
    // A refused report path leaves no file behind.
    EXPECT_FALSE(fs::exists(report_));
}

}  // namespace
}  // namespace tarnflow::cli
