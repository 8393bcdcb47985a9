// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DownloadRun.h"
#include "phonesim/Phone.h"
#include "sampleimages/SampleImages.h"

namespace tarnflow::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using phonesim::Phone;
using phonesim::PhoneOptions;

// The first byte of each request the simulated phone records. Codes() lists these bytes, and the
// tests compare them with these values to check the order of a run.
constexpr uint8_t kDlStart = 0xA0;
constexpr uint8_t kJump = 0xC0;
constexpr uint8_t kErase = 0xEE;
constexpr uint8_t kErase2 = 0xEF;

// Simulated phones on pseudo-terminals and image files in a temporary folder; the command
// line's download runs in-process against them.
class CliDownload : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so each test gets a folder of its own for its images
    // and report.
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The phones are destroyed before the folder is removed.
        phones_.clear();
        std::filesystem::remove_all(folder_);
    }

    // Every phone started by one call gets the same faults. Phones are appended to phones_, so the
    // order of StartPhones calls fixes the order of their --port arguments and so their entry
    // numbers.
    void StartPhones(int count, const phonesim::FaultSettings& faults = {}) {
        for (int i = 0; i < count; ++i) {
            auto phone = std::make_unique<Phone>();
            PhoneOptions options;
            options.faults = faults;
            ASSERT_TRUE(phone->Start(options)) << phone->Error();
            phones_.push_back(std::move(phone));
        }
    }

    // Only EXPECT guards the write, so the path is returned even when writing failed.
    std::string WriteImage(const std::string& name, const Bytes& bytes) {
        const std::string path = folder_ + "/" + name;
        EXPECT_TRUE(sample::WriteFile(path, bytes));
        return path;
    }

    // Runs tarnflow-cli with `args` plus one --port per phone; returns the exit status and
    // keeps what it printed.
    int Run(std::vector<std::string> args) {
        // The ports follow phones_ order, so "Entry k" in the output and entries[k-1] in a JSON
        // report belong to phones_[k-1].
        for (const auto& phone : phones_) {
            args.push_back("--port");
            args.push_back(phone->SlavePath());
        }
        args.push_back("--no");
        const auto parsed = ParseOptions(args);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        ::testing::internal::CaptureStdout();
        const int status = RunDownload(parsed.options);
        output_ = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // Codes are listed in the order the phone received the requests.
    static std::vector<uint8_t> Codes(const Phone& phone) {
        std::vector<uint8_t> codes;
        for (const auto& request : phone.Requests()) {
            codes.push_back(request.code);
        }
        return codes;
    }

    // Each search resumes one character after the last match, so overlapping matches count. For
    // example, "aa" counts 2 in "aaa".
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output_.find(text); at != std::string::npos;
             at = output_.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    std::string folder_;
    std::vector<std::unique_ptr<Phone>> phones_;
    std::string output_;
};

// The parameter is the number of simulated phones the run drives at once.
class CliPhoneCount : public CliDownload, public ::testing::WithParamInterface<int> {};

TEST_P(CliPhoneCount, PhoneCodeFromItsStartAddress) {
    const int count = GetParam();
    StartPhones(count);
    // The image is 0x18000 bytes and its code starts at 0x10000, so 0x8000 bytes are expected past
    // the start.
    const Bytes image = sample::PhoneCodeImage(0x18000, 0x10000, 11);
    ASSERT_EQ(Run({"--code", WriteImage("code.bin", image)}), 0) << output_;
    for (const auto& phone : phones_) {
        EXPECT_EQ(phone->ReadFlash(0x10000, 0x8000), Bytes(image.begin() + 0x10000, image.end()));
        // The boot area is left alone.
        EXPECT_EQ(phone->ReadFlash(0, 0x10000), Bytes(0x10000, 0xFF));
        // requests[2] is the erase. It holds its code, then the start and the length as four
        // little-endian bytes each: 00 00 01 00 is 0x10000, and 00 80 00 00 is 0x8000.
        const auto requests = phone->Requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(Codes(*phone), (Bytes{kDlStart, kJump, kErase, kJump}));
        // Erase 0x10000 / size - 0x10000.
        EXPECT_EQ(requests[2].bytes,
                  (Bytes{kErase, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}));
        EXPECT_TRUE(phone->Stats().finalJump);
    }
    // Each phone prints one completion line prefixed with its entry, so the count equals the
    // number of phones.
    EXPECT_EQ(Count(": Downloading Completed."), static_cast<size_t>(count));
}

INSTANTIATE_TEST_SUITE_P(Phones, CliPhoneCount, ::testing::Values(1, 3, 20));

TEST_F(CliDownload, PhoneCodeWithItsBootArea) {
    StartPhones(1);
    // With --boot-change the whole image, from address 0 through 0x14000, must appear in flash,
    // including the part below the 0x10000 start.
    const Bytes image = sample::PhoneCodeImage(0x14000, 0x10000, 12);
    ASSERT_EQ(Run({"--code", WriteImage("code.bin", image), "--boot-change"}), 0) << output_;
    EXPECT_EQ(phones_[0]->ReadFlash(0, image.size()), image);
    // The progress text is matched exactly as printed, including its Korean part.
    EXPECT_NE(output_.find("Entry 1: Boot Processing...잠시만 기다리세요"), std::string::npos);
}

TEST_F(CliDownload, BlockGapPausesBeforeEveryBlockAndTheImageArrivesWhole) {
    StartPhones(2);
    constexpr int kGapMs = 120;
    constexpr uint32_t kStart = 0x10000;
    constexpr size_t kBlocks = 16;
    // The image ends at kStart + 16 KiB, so exactly kBlocks 1024-byte blocks lie past the start.
    const Bytes image = sample::PhoneCodeImage(kStart + kBlocks * 1024, kStart, 16);
    // The clock starts before Run, so startup time counts too. The check is therefore only a lower
    // bound: 120 ms × 16 = 1920 ms.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(
        Run({"--code", WriteImage("code.bin", image), "--block-gap-ms", std::to_string(kGapMs)}), 0)
        << output_;
    // Each block waits its gap after the answer to the one before: a floor on the run's time.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kGapMs * kBlocks));
    for (const auto& phone : phones_) {
        EXPECT_EQ(phone->ReadFlash(kStart, kBlocks * 1024),
                  Bytes(image.begin() + kStart, image.end()));
        EXPECT_TRUE(phone->Stats().finalJump);
    }
}

TEST_F(CliDownload, FontAtTheTypedAddress) {
    StartPhones(1);
    // A 5130-byte font ends 10 bytes into its sixth KiB. The address is given as hex digits
    // without a prefix.
    const Bytes image = sample::ImageBytes(5 * 1024 + 10, 13);
    ASSERT_EQ(Run({"--font", WriteImage("font.bin", image), "--font-address", "3A0000"}), 0)
        << output_;
    // The last block is expected to be filled out with 0xFF to a whole KiB: 5130 bytes become
    // 6144.
    Bytes padded = image;
    padded.resize(6 * 1024, 0xFF);
    EXPECT_EQ(phones_[0]->ReadFlash(0x3A0000, padded.size()), padded);
}

TEST_F(CliDownload, VpxBootAndCodeAreTwoPhasesWithOneJump) {
    StartPhones(2);
    const Bytes boot = sample::ImageBytes(3 * 1024, 14);
    const Bytes code = sample::ImageBytes(4 * 1024, 15);
    ASSERT_EQ(
        Run({"--vpx-boot", WriteImage("b.bin", boot), "--vpx-code", WriteImage("c.bin", code)}), 0)
        << output_;
    for (const auto& phone : phones_) {
        EXPECT_EQ(phone->ReadArea(1, 0, boot.size()), boot);
        EXPECT_EQ(phone->ReadArea(2, 0, code.size()), code);
        // Both images go in one session, with two erases and two jumps, in the order listed.
        EXPECT_EQ(Codes(*phone), (Bytes{kDlStart, kJump, kErase2, kDlStart, kErase2, kJump}));
        EXPECT_EQ(phone->Stats().jumps, 2u);
    }
    // Each phone prints this line once.
    EXPECT_EQ(Count(": VPX Code Download"), 2u);
}

TEST_F(CliDownload, AllSixVpxImagesAndEachKindAlone) {
    const char* options[] = {"--vpx-boot",     "--vpx-code", "--vpx-font",
                             "--vpx-contents", "--vpx-lfs",  "--vpx-factoryfs"};
    const char* names[] = {"b.bin", "c.bin", "f.bin", "s.rbin", "l.lfs", "x.ffs"};
    std::vector<Bytes> images;
    std::vector<std::string> all;
    for (int area = 1; area <= 6; ++area) {
        // Odd areas get 17 extra bytes so their last block is partial. Area 3, for example, is
        // 3089 bytes and is expected padded to 4096.
        images.push_back(sample::ImageBytes(1024 * area + (area % 2 ? 17 : 0), 20 + area));
        all.push_back(options[area - 1]);
        all.push_back(WriteImage(names[area - 1], images.back()));
    }
    // This rounds up to whole KiB blocks: (3089 + 1023) / 1024 * 1024 = 4096.
    auto padded = [&](int area) {
        Bytes bytes = images[area - 1];
        bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0xFF);
        return bytes;
    };
    StartPhones(1);
    ASSERT_EQ(Run(all), 0) << output_;
    for (int area = 1; area <= 6; ++area) {
        EXPECT_EQ(phones_[0]->ReadArea(area, 0, padded(area).size()), padded(area)) << area;
    }
    // Even with all six kinds in one run, the phone sees only two jumps.
    EXPECT_EQ(phones_[0]->Stats().jumps, 2u);

    // Each kind alone reaches its own area and nothing else.
    for (int area = 1; area <= 6; ++area) {
        // A fresh phone for each kind starts with every area erased, so only that kind's writes
        // can show.
        phones_.clear();
        StartPhones(1);
        // all[2 * (area - 1) + 1] is the path the first loop wrote for that area's option.
        ASSERT_EQ(Run({options[area - 1], all[2 * (area - 1) + 1]}), 0) << output_;
        for (int other = 1; other <= 6; ++other) {
            // The other areas must still read 0xFF over the padded size their own image would
            // take.
            const Bytes expected = other == area ? padded(area) : Bytes(padded(other).size(), 0xFF);
            EXPECT_EQ(phones_[0]->ReadArea(other, 0, expected.size()), expected) << area;
        }
    }
}

// windows is the number of 0x20000-byte windows in the image. changed lists the windows that
// differ in the old image. runs lists the expected erases, with adjacent changed windows merged
// into one.
struct CompareCase {
    int windows;
    std::vector<int> changed;
    std::vector<std::pair<int, int>> runs;  // start, count
};

// PrintTo gives gtest a short name for a case in its messages instead of a dump of the vectors.
void PrintTo(const CompareCase& c, std::ostream* out) {
    *out << c.windows << " windows, " << c.runs.size() << " runs";
}

class CliCompare : public CliDownload, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CliCompare, OnlyTheChangedWindowsAreWritten) {
    const CompareCase& c = GetParam();
    constexpr size_t kWindow = 0x20000;
    const Bytes next = sample::PhoneCodeImage(c.windows * kWindow, 0, 30);
    Bytes old = next;
    for (int window : c.changed) {
        // Flipping one bit at offset 5 of each listed window makes exactly those windows differ
        // between the old and the new image.
        old[window * kWindow + 5] ^= 0x01;
    }
    // The phones start erased, so any window outside a run still reading 0xFF shows it was never
    // written, even though the new image has data there.
    StartPhones(2);
    ASSERT_EQ(Run({"--type", "compare", "--code", WriteImage("new.bin", next), "--old",
                   WriteImage("old.bin", old)}),
              0)
        << output_;
    for (const auto& phone : phones_) {
        std::vector<Bytes> erases;
        for (const auto& request : phone->Requests()) {
            if (request.code == kErase) {
                erases.push_back(request.bytes);
            }
        }
        ASSERT_EQ(erases.size(), c.runs.size());
        for (size_t k = 0; k < c.runs.size(); ++k) {
            // Erase k is matched with run k, so the download must send one erase per run, in
            // ascending address order.
            const uint32_t start = c.runs[k].first * kWindow;
            const uint32_t length = c.runs[k].second * kWindow;
            // For run {2, 2}: start = length = 0x40000, so the expected bytes are kErase, 00 00 04
            // 00, 00 00 04 00.
            EXPECT_EQ(
                erases[k],
                (Bytes{kErase, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                       static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24),
                       static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)}));
            EXPECT_EQ(phone->ReadFlash(start, length),
                      Bytes(next.begin() + start, next.begin() + start + length));
        }
        // Windows outside the runs are not touched.
        for (int window = 0; window < c.windows; ++window) {
            bool inRun = false;
            for (const auto& run : c.runs) {
                // A window is in a run when it lies in [first, first + count).
                inRun |= window >= run.first && window < run.first + run.second;
            }
            if (!inRun) {
                EXPECT_EQ(phone->ReadFlash(window * kWindow, kWindow), Bytes(kWindow, 0xFF));
            }
        }
        EXPECT_TRUE(phone->Stats().finalJump);
    }
    // Block numbers start at 1, one per run, and each is printed once for each of the two phones.
    for (size_t k = 1; k <= c.runs.size(); ++k) {
        EXPECT_EQ(Count("Complete Dload Block " + std::to_string(k)), 2u) << output_;
    }
    EXPECT_EQ(Count(": Downloading Completed."), 2u);
}

// In the first case, windows 1 and 2 are adjacent and form one run. In the second, 0 stands alone,
// 2 and 3 merge, and 5 stands alone, giving three runs.
INSTANTIATE_TEST_SUITE_P(Runs, CliCompare,
                         ::testing::Values(CompareCase{4, {1, 2}, {{1, 2}}},
                                           CompareCase{6, {0, 2, 3, 5}, {{0, 1}, {2, 2}, {5, 1}}}));

TEST_F(CliDownload, ExitStatusForRefusalsAndFailures) {
    const Bytes image = sample::PhoneCodeImage(0x8000, 0, 40);
    const std::string path = WriteImage("code.bin", image);
    // Unreadable image: bad input, status 2, nothing sent.
    StartPhones(1);
    // A missing image file gives status 2 before any request reaches the phone.
    EXPECT_EQ(Run({"--code", folder_ + "/missing.bin"}), 2);
    EXPECT_TRUE(phones_[0]->Requests().empty());
    // A refused start address (answered No): the download is refused, status 1.
    const std::string odd = WriteImage("odd.bin", sample::PhoneCodeImage(0x8000, 0x2000, 41));
    // The same phone is reused: its still-empty request list shows the refusal came before any
    // request.
    EXPECT_EQ(Run({"--code", odd}), 1);
    EXPECT_TRUE(phones_[0]->Requests().empty());
    // A phone that refuses the erase as invalid fails; the other completes.
    phones_.clear();
    StartPhones(1);
    phonesim::FaultSettings refuse;
    // Index 2 is the third request, which is the erase in the sequence checked in the first test.
    refuse.answerFaults.push_back(
        {phonesim::AnswerFaultKind::NakInvalidCmd, phonesim::FaultTarget::Request, 2});
    StartPhones(1, refuse);
    // The run's status is 1 when any phone fails, even though the other completes.
    EXPECT_EQ(Run({"--code", path, "--json", folder_ + "/report.json"}), 1);
    EXPECT_EQ(phones_[0]->ReadFlash(0, image.size()), image);
    EXPECT_NE(output_.find("Entry 2: Invalid command!!"), std::string::npos) << output_;
    std::ifstream report(folder_ + "/report.json");
    const auto json = nlohmann::json::parse(report);
    ASSERT_EQ(json["entries"].size(), 2u);
    EXPECT_EQ(json["entries"][0]["device"], phones_[0]->SlavePath());
    EXPECT_EQ(json["entries"][0]["outcome"], "completed");
    // 32768 is 0x8000, the whole image, since it starts at address 0.
    EXPECT_EQ(json["entries"][0]["bytesWritten"], 32768);
    EXPECT_EQ(json["entries"][1]["outcome"], "failed");
}

}  // namespace
}  // namespace tarnflow::cli
