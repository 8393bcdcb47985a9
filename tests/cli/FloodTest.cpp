// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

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
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "comm/QTextQ.h"
#include "sampleimages/SampleImages.h"
#include "support/FileText.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
namespace fs = std::filesystem;

// A log entry may hold the first and the last kLogEndItems texts and one notice between them.
constexpr size_t kLogCeiling = 2 * CTextQ::kLogEndItems + 1;
// Far above what a run of two phones needs, far below what a queue that keeps every bad frame
// of a flood reaches in the seconds before the flooding phone is given up.
constexpr long kGrowthCeilingKb = 64 * 1024;
// A report of two entries with bounded logs is some ten KiB; a line per bad frame is far more.
constexpr size_t kRecordCeiling = 256 * 1024;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// One healthy phone and one that answers nothing and writes flags without end, downloaded by
// the command line in-process.
class Flood : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-flood-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        history_ = folder_ + "/history.jsonl";
        setenv("TARNFLOW_HISTORY", history_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARNFLOW_HISTORY");
        phones_.clear();
        fs::remove_all(folder_);
    }

    std::string folder_;
    std::string history_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
};

TEST_F(Flood, AFloodingPhoneFailsAloneAndItsTextsStayBounded) {
    phones_.push_back(StartFaultyPhone(""));
    phones_.push_back(StartFaultyPhone("flood"));
    const Bytes image = sample::PhoneCodeImage(0x4000, 0, 9);
    const std::string path = folder_ + "/code.bin";
    ASSERT_TRUE(sample::WriteFile(path, image));
    const std::string reportPath = folder_ + "/report.json";
    const auto args = WithPorts({"--code", path, "--no", "--json", reportPath}, phones_);

    const long before = StatusKb("VmRSS");
    ASSERT_GT(before, 0);
    const CapturedRun run = RunCaptured(args);
    const std::string& output = run.output;
    const long peak = StatusKb("VmHWM");
    EXPECT_EQ(run.status, 1);

    // The flood went on for the whole time the entry waited for answers.
    EXPECT_TRUE(phones_[1]->Stats().flooding);
    EXPECT_GT(phones_[1]->BytesFlooded(), 0u);
    EXPECT_TRUE(phones_[1]->Requests().empty());

    const json report = json::parse(testing::ReadFileText(reportPath));
    ASSERT_EQ(report["entries"].size(), 2u);
    const json& good = report["entries"][0];
    EXPECT_EQ(good["outcome"], "completed") << good["log"];
    EXPECT_EQ(phones_[0]->ReadFlash(0, image.size()), image);

    const json& flooded = report["entries"][1];
    EXPECT_EQ(flooded["outcome"], "failed");
    EXPECT_LE(flooded["log"].size(), kLogCeiling);
    bool badFrames = false;
    for (const auto& item : flooded["log"]) {
        badFrames = badFrames || (item[0] == TEXT_ERROR &&
                                  item[1].get<std::string>().find("[RX]Bad CRC in response") !=
                                      std::string::npos);
    }
    EXPECT_TRUE(badFrames) << flooded["log"];

    // The record of the run and what it printed stay the size of a download, not of the flood.
    EXPECT_LT(fs::file_size(reportPath), kRecordCeiling);
    EXPECT_LT(fs::file_size(history_), kRecordCeiling);
    EXPECT_LT(output.size(), kRecordCeiling);
    EXPECT_LT(peak - before, kGrowthCeilingKb)
        << "VmRSS before " << before << " kB, VmHWM after " << peak << " kB";
}

}  // namespace
}  // namespace tarnflow::cli
