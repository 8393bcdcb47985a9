// SPDX-License-Identifier: Apache-2.0
// Compare of the old and new code images in 128 KiB windows, on real files, and the download of
// the runs it finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineHarness.h"

namespace tarnflow {
namespace {

using testing::BlockAt;
using testing::Bytes;
using testing::kAck;
using testing::Text;

// All window indexes, run starts and run counts below are in units of this window size.
constexpr size_t kWindow = kCompareWindow;

using RunSpan = std::pair<int, int>;  // start window, count

// Copies the first count entries of the run table as (start, count) pairs, so they can be compared
// against plain vectors.
std::vector<RunSpan> RunsOf(const std::array<CompareRun, kMaxRuns>& table, int count) {
    std::vector<RunSpan> runs;
    for (int k = 0; k < count; ++k) {
        runs.emplace_back(table[k].start, table[k].count);
    }
    return runs;
}

// Formats into a 160-byte buffer; snprintf truncates anything longer. b defaults to 0 for formats
// that take one number.
std::string Printf(const char* format, int a, int b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The texts Compare queues for entry 2 for these runs.
std::vector<Text> CompareTexts(const std::vector<RunSpan>& runs) {
    std::vector<Text> texts;
    // One progress line per run, then the number of runs, then the sum of the run counts, then
    // "Compare Complete". For runs {0,1} and {2,2}, that gives 2 runs and 3 blocks in total.
    int total = 0;
    for (const auto& run : runs) {
        texts.emplace_back(
            TEXT_PROGRESS,
            Printf(" Different Start Block Index is  %d &&& Count is %d\n", run.first, run.second));
        total += run.second;
    }
    texts.emplace_back(TEXT_PROGRESS,
                       Printf(" 다운로드 반복 횟수 %d\n", static_cast<int>(runs.size())));
    texts.emplace_back(TEXT_PROGRESS, Printf("Total Differnt Download Blocks %d\n", total));
    texts.emplace_back(TEXT_PROGRESS, "Compare Complete");
    return texts;
}

// OnCompare refuses every download type except DOWNLOAD_COMPARE (see
// OtherDownloadTypeIsRefused...), so the fixture selects it.
class Compare : public testing::EngineFixture {
  protected:
    Compare() { engine.selection.m_nDloadType = DOWNLOAD_COMPARE; }

    // OLD is NEW with one byte changed in each window of `differing`, then cut or extended to
    // `oldSize`.
    void WriteImages(const Bytes& newImage, const std::vector<size_t>& differing, size_t oldSize) {
        // XOR with 0xFF always changes the byte at offset 0x100 of each listed window. resize then
        // pads the image with 0xAA when oldSize is larger, or truncates it when smaller.
        Bytes old = newImage;
        for (size_t window : differing) {
            old[window * kWindow + 0x100] ^= 0xFF;
        }
        old.resize(oldSize, 0xAA);
        SelectCompare(newImage, old);
    }
    // The run table as the engine left it after the last OnCompare.
    std::vector<RunSpan> Runs() const { return RunsOf(engine.runTable, engine.runCount); }
};

struct CompareRow {
    const char* name;
    size_t newSize;
    std::vector<size_t> differing;
    size_t oldSize;
    std::vector<RunSpan> runs;
};

// gtest prints a parameter through this function; only the row's name is printed.
void PrintTo(const CompareRow& row, std::ostream* out) {
    *out << row.name;
}

class CompareWindows : public Compare, public ::testing::WithParamInterface<CompareRow> {};

// A compare on its own queues its texts only under Texts(1), none under Texts(0), and shows no
// box.
TEST_P(CompareWindows, FindsTheRuns) {
    const CompareRow& row = GetParam();
    WriteImages(testing::PatternImage(row.newSize, 1), row.differing, row.oldSize);
    engine.OnCompare();
    EXPECT_EQ(Runs(), row.runs);
    EXPECT_EQ(Texts(1), CompareTexts(row.runs));
    EXPECT_TRUE(Texts(0).empty());
    EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareWindows,
    ::testing::Values(
        CompareRow{"TwoMiddleWindows", 4 * kWindow, {1, 2}, 4 * kWindow, {{1, 2}}},
        CompareRow{"ThreeOfFive", 5 * kWindow, {0, 2, 3}, 5 * kWindow, {{0, 1}, {2, 2}}},
        CompareRow{"LastWindow", 4 * kWindow, {3}, 4 * kWindow, {{3, 1}}},
        CompareRow{"Identical", 4 * kWindow, {}, 4 * kWindow, {}},
        // The last window of NEW holds 0x10000 bytes.
        CompareRow{"PartialLastWindowDiffers", kWindow + 0x10000, {1}, kWindow + 0x10000, {{1, 1}}},
        CompareRow{"PartialLastWindowEqual", kWindow + 0x10000, {}, kWindow + 0x10000, {}},
        CompareRow{"OldLongerThanNew", kWindow + 0x10000, {}, 2 * kWindow, {{1, 1}}},
        CompareRow{"OldShorterThanNew", 3 * kWindow, {}, kWindow + 0x10000, {{1, 2}}}),
    [](const ::testing::TestParamInfo<CompareRow>& info) { return std::string(info.param.name); });

// The run table is filled beforehand so the test can show that the refusal clears it: runCount
// becomes 0 and entry 0 becomes {0, 0}.
TEST_F(Compare, OtherDownloadTypeIsRefusedAndLeavesNoRuns) {
    WriteImages(testing::PatternImage(4 * kWindow, 1), {1}, 4 * kWindow);
    engine.runTable[0] = {3, 3};
    engine.runCount = 1;
    engine.selection.m_nDloadType = 0;
    engine.OnCompare();
    EXPECT_EQ(host.BoxTexts(),
              std::vector<std::string>{"Download Type is not Compare Emergency!!"});
    EXPECT_EQ(engine.runCount, 0);
    EXPECT_EQ(RunsOf(engine.runTable, 1), (std::vector<RunSpan>{{0, 0}}));
    EXPECT_TRUE(Texts(1).empty());
}

// Each image path in turn is pointed at a missing file, with the other left good. The good path is
// restored afterwards, so only one file is missing in each pass. The box names the missing path,
// and no runs or texts are left.
TEST_F(Compare, FileThatCannotBeOpenedIsRefused) {
    WriteImages(testing::PatternImage(kWindow, 1), {0}, kWindow);
    for (int kind : {KIND_CODE_NEW, KIND_CODE_OLD}) {
        const std::string good = engine.selection.imagePath[kind];
        engine.selection.imagePath[kind] = dir + "/missing.bin";
        host.boxes.clear();
        engine.OnCompare();
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text,
                  " Fail to read from " + dir + "/missing.bin\n Please Check bin_file !");
        EXPECT_EQ(engine.runCount, 0);
        EXPECT_TRUE(Texts(1).empty());
        engine.selection.imagePath[kind] = good;
    }
}

// 128 runs fill the table; a 129th cannot be kept, so the comparison is refused as a whole.
TEST_F(Compare, MoreThan128RunsAreRefused) {
    // Both files start as 258 windows of zeros, so they are equal until differIn writes a 1 into
    // the first byte of a window of OLD.
    const std::string newPath = dir + "/new.bin";
    const std::string oldPath = dir + "/old.bin";
    for (const auto& path : {newPath, oldPath}) {
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, 258 * kWindow);  // sparse zeros
    }
    auto differIn = [&](size_t window) {
        std::fstream old(oldPath, std::ios::binary | std::ios::in | std::ios::out);
        old.seekp(static_cast<std::streamoff>(window * kWindow));
        old.put(1);
    };
    // Every even window from 0 to 254 differs, and each odd window between them is equal. That
    // gives 128 separate runs of one window each, the last one {254, 1}.
    for (size_t window = 0; window < 256; window += 2) {
        differIn(window);
    }
    engine.selection.imagePath[KIND_CODE_NEW] = newPath;
    engine.selection.imagePath[KIND_CODE_OLD] = oldPath;
    engine.OnCompare();
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(engine.runCount, 128);
    EXPECT_EQ(Runs().back(), (RunSpan{254, 1}));
    EXPECT_EQ(engine.SumRunBlocks(128), 128);

    // Window 256 adds a 129th run, one more than the table holds. ClearTexts(1) makes the checks
    // below see only this second compare's texts.
    differIn(256);
    ClearTexts(1);
    engine.OnCompare();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{
                                   "Too many different blocks: more than 128 runs. Use a normal "
                                   "download."});
    EXPECT_EQ(engine.runCount, 0);
    EXPECT_EQ(RunsOf(engine.runTable, 1), (std::vector<RunSpan>{{0, 0}}));
    // On refusal every entry of the table is zeroed, not only the runs used before.
    EXPECT_EQ(RunsOf(engine.runTable, kMaxRuns), std::vector<RunSpan>(kMaxRuns, RunSpan{0, 0}));
    for (const auto& text : TextStrings(1)) {
        EXPECT_NE(text, "Compare Complete");
    }
}

// Identical images leave no runs. The download is then refused with a box before any link is
// opened or any request is sent.
TEST_F(Compare, DownloadWithoutRunsIsRefused) {
    WriteImages(testing::PhoneCodeImage(kWindow, 0), {}, kWindow);
    engine.OnCompare();
    ASSERT_EQ(engine.runCount, 0);
    Connect(1);
    engine.OnDownload();
    EXPECT_EQ(host.BoxTexts(),
              std::vector<std::string>{"No different block to download. Press Compare first."});
    EXPECT_EQ(engine.entries[0].linkOpen, 0);
    EXPECT_TRUE(Phone(0).Silent());
    EXPECT_FALSE(engine.DownloadRunning());
}

// Runs {0, 1}, {2, 2} and {5, 1}; window 5 is the last one and holds a single block, so the
// last run is cut to it. Each run starts with REQ_DL_START and its own erase; the jump comes
// once.
TEST_F(Compare, DownloadWritesEachRunAfterItsOwnErase) {
    // With 0x20000 bytes per window and 0x400 per block, the runs span 0..0x20000,
    // 0x40000..0x80000 and 0xA0000..0xA0400. The last run covers only the single block left in the
    // image.
    const Bytes next = testing::PhoneCodeImage(5 * kWindow + kBlockSize, 0, 6);
    WriteImages(next, {0, 2, 3, 5}, next.size());
    engine.OnCompare();
    ASSERT_EQ(Runs(), (std::vector<RunSpan>{{0, 1}, {2, 2}, {5, 1}}));
    Connect(1);
    engine.OnDownload();
    struct Expected {
        uint32_t start;
        uint32_t length;
    };
    const Expected runs[] = {{0, 0x20000}, {0x40000, 0x40000}, {0xA0000, 0x400}};
    // Each run opens with an acknowledged REQ_DL_START. Only the first run is followed by the jump
    // request before its erase.
    for (int r = 0; r < 3; ++r) {
        AckRequest(0, REQ_DL_START);
        if (r == 0) {
            AckRequest(0, REQ_JUMP);
        }
        // The erase request is REQ_FLASH_ERASE followed by the run's start and length, each as a
        // little-endian 32-bit number.
        Bytes erase = {REQ_FLASH_ERASE};
        for (const Bytes& part : {testing::Le32(runs[r].start), testing::Le32(runs[r].length)}) {
            erase.insert(erase.end(), part.begin(), part.end());
        }
        EXPECT_EQ(ExpectRequest(0, REQ_FLASH_ERASE), erase) << r;
        // Clearing texts before the erase is acknowledged leaves only this run's texts for the
        // checks after its blocks.
        ClearTexts(0);
        Respond(0, kAck);
        for (uint32_t at = runs[r].start; at < runs[r].start + runs[r].length; at += kBlockSize) {
            const Bytes expected = BlockAt(next, at);
            // From the run's second block on, the entry runs the transfer timer with a 3000
            // interval.
            if (at == runs[r].start + kBlockSize) {
                EXPECT_EQ(engine.entries[0].timerKind, TIMER_TRANSFER);
                EXPECT_EQ(loop.TimerInterval(0), 3000);
            }
            AckBlock(0, &expected);
        }
        // The run's report, then the request that opens the next run (or the final jump).
        const auto texts = Texts(0);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2],
                  (Text{TEXT_NOTICE, Printf("Complete Dload Block %d\n", r + 1)}));
        // After the first two runs the next request is the start of the next run; after the last
        // it is the jump.
        EXPECT_EQ(texts.back().second, r < 2 ? "다운로드 시작 요청" : "Jump 요청");
    }
    ExpectRequest(0, REQ_JUMP);
    EXPECT_TRUE(host.boxes.empty());  // not before the final jump is acknowledged
    Respond(0, kAck);
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Download Completed."});
    EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Completed);
    EXPECT_FALSE(engine.DownloadRunning());
}

// Compare pressed while a compare download runs builds the table for the next download; the
// running one writes the runs it started with.
TEST_F(Compare, CompareDuringTheDownloadLeavesItsRunsAlone) {
    // The runs are windows 0 and 2, and window 2 holds a single block.
    const Bytes next = testing::PhoneCodeImage(2 * kWindow + kBlockSize, 0, 4);
    WriteImages(next, {0, 2}, next.size());
    engine.OnCompare();
    ASSERT_EQ(Runs(), (std::vector<RunSpan>{{0, 1}, {2, 1}}));
    Connect(1);
    engine.OnDownload();
    RunToErase(0);
    Respond(0, kAck);
    for (uint32_t at = 0; at < kWindow; at += kBlockSize) {
        // Halfway through the first run, OLD is rewritten so that only window 1 differs, and a new
        // compare replaces the table with {1, 1}.
        if (at == kWindow / 2) {
            WriteImages(next, {1}, next.size());
            engine.OnCompare();
            ASSERT_EQ(Runs(), (std::vector<RunSpan>{{1, 1}}));
        }
        const Bytes expected = BlockAt(next, at);
        AckBlock(0, &expected);
    }
    AckRequest(0, REQ_DL_START);
    Bytes erase = {REQ_FLASH_ERASE};
    for (const Bytes& part : {testing::Le32(2 * kWindow), testing::Le32(kBlockSize)}) {
        erase.insert(erase.end(), part.begin(), part.end());
    }
    // The download still erases window 2, which is its own second run, with one block's length,
    // and not the new table's window 1.
    EXPECT_EQ(ExpectRequest(0, REQ_FLASH_ERASE), erase);
    Respond(0, kAck);
    const Bytes last = BlockAt(next, 2 * kWindow);
    AckBlock(0, &last);
    ExpectRequest(0, REQ_JUMP);
    Respond(0, kAck);
    EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Completed);
    // The bytes written are those of the original runs: one full window plus one block.
    EXPECT_EQ(engine.entries[0].bytesWritten, kWindow + kBlockSize);
}

}  // namespace
}  // namespace tarnflow
