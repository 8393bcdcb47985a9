// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CapturedRun.h"
#include "FaultyPhone.h"
#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/Phone.h"
#include "sampleimages/SampleImages.h"
#include "support/SmallDisk.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr char kEarlierReport[] = "{\"exitStatus\": 0, \"entries\": []}\n";

// `--json` onto a 64 KiB tmpfs that the test fills, against simulated phones, in-process.
// Mounting needs root (or the right capability); without it the tests say so and skip.
class CliFullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* history = std::getenv("TARNFLOW_HISTORY")) {
            history_ = history;
        }
        setenv("TARNFLOW_HISTORY", "", 1);  // the report alone is under test
        char pattern[] = "/tmp/tarnflow-full-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        disk_ = folder_ + "/disk";
        report_ = disk_ + "/report.json";
        small_ = std::make_unique<tarnflow::testing::SmallDisk>(disk_);
        if (!small_->Mounted()) {
            GTEST_SKIP() << small_->Error();
        }
        image_ = sample::PhoneCodeImage(0x4000, 0, 9);
        imagePath_ = folder_ + "/code.bin";  // off the small disk: only the report lacks room
        ASSERT_TRUE(sample::WriteFile(imagePath_, image_));
        std::ofstream(report_) << kEarlierReport;
    }
    void TearDown() override {
        phones_.clear();
        small_.reset();
        fs::remove_all(folder_);
        if (history_) {
            setenv("TARNFLOW_HISTORY", history_->c_str(), 1);
        } else {
            unsetenv("TARNFLOW_HISTORY");
        }
    }

    void Fill(unsigned long pagesFree) { ASSERT_TRUE(small_->Fill(pagesFree)); }

    void AddPhones(int count) {
        for (int i = 0; i < count; ++i) {
            phones_.push_back(StartFaultyPhone(""));
        }
    }

    int Run() {
        CapturedRun run =
            RunCaptured(WithPorts({"--code", imagePath_, "--no", "--json", report_}, phones_));
        output_ = std::move(run.output);
        errors_ = std::move(run.errors);
        return run.status;
    }

    std::optional<std::string> history_;
    std::string folder_;
    std::string disk_;
    std::string report_;
    std::unique_ptr<tarnflow::testing::SmallDisk> small_;
    Bytes image_;
    std::string imagePath_;
    std::vector<std::unique_ptr<phonesim::Phone>> phones_;
    std::string output_;
    std::string errors_;
};

TEST_F(CliFullDisk, FullDiskStopsTheRunBeforeAnyPhone) {
    AddPhones(1);
    Fill(0);
    EXPECT_EQ(Run(), 2) << output_ << errors_;
    EXPECT_NE(errors_.find("Cannot write " + report_ +
                           ": No space left on device; the earlier report there was removed"),
              std::string::npos)
        << errors_;
    const phonesim::Phone& phone = *phones_[0];
    EXPECT_TRUE(phone.Requests().empty());
    EXPECT_EQ(phone.Stats().badFrames, 0u);
    EXPECT_EQ(phone.ReadFlash(0, image_.size()), Bytes(image_.size(), 0xFF));
    // The earlier run's report, all completed, is not left to be read as this run's.
    EXPECT_FALSE(fs::exists(report_));
}

TEST_F(CliFullDisk, ReportTheDiskCannotTakeAfterTheDownloadRemovesTheEarlierOne) {
    // One free page takes the check at the start but not a report longer than a page: each
    // phone adds its entry and log, some 800 bytes.
    const long page = sysconf(_SC_PAGESIZE);
    const long phones = page / 800 + 2;
    if (phones > 20) {
        GTEST_SKIP() << "pages of " << page << " bytes hold a twenty-phone report";
    }
    AddPhones(static_cast<int>(phones));
    Fill(1);
    EXPECT_EQ(Run(), 2) << output_ << errors_;
    EXPECT_NE(errors_.find("Cannot write " + report_ +
                           ": No space left on device; the earlier report there was removed"),
              std::string::npos)
        << errors_;
    for (const auto& phone : phones_) {
        EXPECT_EQ(phone->ReadFlash(0, image_.size()), image_);  // the download itself went on
    }
    EXPECT_FALSE(fs::exists(report_));
    // Nothing but the filler is left on the disk: no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarnflow::cli
