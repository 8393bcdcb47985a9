// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine/DownloadVerdict.h"
#include "engine/EntryRecord.h"
#include "engine/FontAddress.h"
#include "engine/PerfMonitor.h"
#include "engine/ProgressFormat.h"
#include "engine/UpdateTiming.h"

namespace tarnflow {
namespace {

// The rows pin rounding to nearest with halves going up: 1/3 is 33.3 and gives 33, 2/3 is 66.7 and
// gives 67, 1/8 is 12.5 and gives 13, and a count of zero gives 0 rather than a division by zero.
TEST(ProgressFormat, PercentRoundsAsMulDiv) {
    const struct {
        int index, count, percent;
    } rows[] = {{0, 40, 0}, {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {4, 4, 100}, {0, 0, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(ProgressPercent(row.index, row.count), row.percent)
            << row.index << "/" << row.count;
    }
}

// The entry index is zero-based here but shown one-based, so entry 2 prints as Entry 3, and block
// 1 of 4 of a 0x1000-byte image shows 0x400 done. Only the percent stage shows a percentage and a
// partial bar. Every other stage shows its own text in brackets with the bar full at 100, and the
// error stage drops the byte figures, leaving two spaces before the bracket.
TEST(ProgressFormat, LabelsAndColoursPerStage) {
    ProgressInput in;
    in.entry = 2;
    in.comPort = 7;
    in.blockIndex = 1;
    in.blockCount = 4;
    in.imageSize = 0x1000;
    const struct {
        int stage;
        const char* label;
        Rgb colour;
        int position;
    } rows[] = {
        {PROG_PERCENT, "Entry 3 (COM7): 0x400 / 0x1000 (25%)", kNavy, 25},
        {PROG_ERROR, "Entry 3 (COM7):  (Error!)", kDarkRed, 100},
        {PROG_ERASING, "Entry 3 (COM7): 0x400 / 0x1000 (Erasing Flash...)", kGreen, 100},
        {PROG_PREPARING, "Entry 3 (COM7): 0x400 / 0x1000 (Preparing...)", kYellow, 100},
        {PROG_NEXT_STEP, "Entry 3 (COM7): 0x400 / 0x1000 (Preparing Next Step...)", kYellow, 100},
        {PROG_COMPLETED, "Entry 3 (COM7): 0x400 / 0x1000 (Download Completed.)", kNavy, 100},
    };
    for (const auto& row : rows) {
        in.stage = row.stage;
        const ProgressView view = DescribeProgress(in);
        EXPECT_EQ(view.label, row.label);
        EXPECT_EQ(view.barColor, row.colour) << row.label;
        EXPECT_EQ(view.position, row.position) << row.label;
        EXPECT_EQ(view.buttonFaceBackground, row.stage == PROG_ERROR);
    }
    // Upper-case hexadecimal without leading zeros.
    in = ProgressInput{0, 1, PROG_PERCENT, 0, 10, 64, 65536};
    EXPECT_EQ(DescribeProgress(in).label, "Entry 1 (COM1): 0x2800 / 0x10000 (16%)");
}

TEST(ProgressFormat, HeadWithoutAPortNamesNone) {
    // A port of 0 leaves the "(COMn)" part out of the label, and an empty device path drops the
    // bracketed path from the separator.
    ProgressInput in{4, 0, PROG_ERROR, 0, 0, 0, 0};
    EXPECT_EQ(DescribeProgress(in).label, "Entry 5:  (Error!)");
    EXPECT_EQ(PhoneSeparator(7, "/dev/ttyACM0"), "===== COM7 (/dev/ttyACM0) =====");
    EXPECT_EQ(PhoneSeparator(7, ""), "===== COM7 =====");
    EXPECT_EQ(PortGoneText(7, "/dev/ttyACM0"),
              "COM7 (/dev/ttyACM0) went away during the download: the phone was unplugged or its "
              "line closed.");
}

// The four numbers are phones, completed, failed and interrupted; a zero count is left out of the
// line, and only a full completion turns the text into the completion message.
TEST(DownloadVerdict, TextsForTheOperator) {
    DownloadVerdict all{3, 3, 0, 0, {}};
    EXPECT_EQ(VerdictLine(all), "3 of 3 phones completed");
    EXPECT_EQ(VerdictText(all), "Download Completed.");

    DownloadVerdict some{4,
                         1,
                         2,
                         1,
                         {{2, 5, "failed", "Invalid command!!"},
                          {3, 6, "failed", "응답이 없습니다."},
                          {4, 9, "interrupted", "Interrupted by SIGINT."}}};
    EXPECT_EQ(VerdictLine(some), "1 of 4 phones completed; 2 failed; 1 interrupted");
    // After a blank line, each listed phone shows its entry number as given, not plus one, and its
    // port; a failed phone shows only its reason, while an interrupted one is prefixed with its
    // outcome.
    EXPECT_EQ(VerdictText(some),
              "1 of 4 phones completed; 2 failed; 1 interrupted.\n"
              "\nEntry 2 (COM5): Invalid command!!"
              "\nEntry 3 (COM6): 응답이 없습니다."
              "\nEntry 4 (COM9): interrupted, Interrupted by SIGINT.");

    // Every phone failed is a warning too, never the completion.
    DownloadVerdict none{2, 0, 2, 0, {{1, 1, "failed", "a"}, {2, 2, "failed", "b"}}};
    EXPECT_EQ(VerdictText(none),
              "0 of 2 phones completed; 2 failed.\n\nEntry 1 (COM1): a"
              "\nEntry 2 (COM2): b");
    // A default verdict counts zero of zero phones, which is not taken as all completed.
    EXPECT_FALSE(DownloadVerdict{}.AllCompleted());
}

// The last error text wins even with a notice after it; its surrounding newlines are trimmed and
// its repeat count of 3 becomes " (x3)". Without an error, the progress text is the reason, and no
// texts give an empty one.
TEST(DownloadVerdict, ReasonIsTheLastErrorText) {
    EXPECT_EQ(EndingText({{TEXT_PROGRESS, "Flash Programming 중"},
                          {TEXT_ERROR, "\n[RX]Bad CRC in response packet\n", 3},
                          {TEXT_NOTICE, "No response, retry at 0x400"}}),
              "[RX]Bad CRC in response packet (x3)");
    EXPECT_EQ(EndingText({{TEXT_PROGRESS, "Flash Programming 중"}}), "Flash Programming 중");
    EXPECT_EQ(EndingText({}), "");
}

// Boot erasing and programming both report percentages; a text type with no colour of its own,
// such as 1, is drawn in the notice blue.
TEST(ProgressFormat, StagesOfStepsTextColoursAndLabels) {
    EXPECT_EQ(StageForStep(DL_START2), PROG_ERASING);
    EXPECT_EQ(StageForStep(DL_ERASE), PROG_ERASING);
    EXPECT_EQ(StageForStep(DL_WAIT), PROG_PREPARING);
    EXPECT_EQ(StageForStep(DL_RESET), PROG_COMPLETED);
    EXPECT_EQ(StageForStep(DL_BOOT_ERASE), PROG_PERCENT);
    EXPECT_EQ(StageForStep(DL_PROGRAM), PROG_PERCENT);
    EXPECT_EQ(ColorForTextType(TEXT_ERROR), kRed);
    EXPECT_EQ(ColorForTextType(TEXT_PROGRESS), kBlack);
    EXPECT_EQ(ColorForTextType(TEXT_NOTICE), kBlue);
    EXPECT_EQ(ColorForTextType(1), kBlue);
    // EntryLabel adds one to the zero-based entry and omits the port when it is 0.
    EXPECT_EQ(EntryLabel(4, 7), "Entry 5 (COM7)");
    EXPECT_EQ(EntryLabel(19, 0), "Entry 20");
}

// An optional prefix and one to eight hex digits, nothing else: every text that once reached the
// phone as some other address (0, the digits before a stray character, 0xFFFFFFFF) is refused.
TEST(FontAddress, PrefixAndOneToEightHexDigitsOnly) {
    using enum FontAddressCheck;
    const struct {
        const char* text;
        FontAddressCheck check;
        uint32_t address;
    } rows[] = {
        {"1F0", Ok, 0x1F0},
        {"0x1F0", Ok, 0x1F0},
        {"0X1f0", Ok, 0x1F0},
        {"abcdef", Ok, 0xABCDEF},
        {"0", Ok, 0},
        {"FFFFFFFF", Ok, 0xFFFFFFFF},
        {"0x100000", Ok, 0x100000},
        {"0x0000001F", Ok, 0x1F},
        {"", Empty, 0},
        {" 1F0", Malformed, 0},
        {"1F0 ", Malformed, 0},
        {"1 0", Malformed, 0},
        {" ", Malformed, 0},
        {"12G4", Malformed, 0},
        {"G12", Malformed, 0},
        {"XYZ!g12", Malformed, 0},
        {"0x", Malformed, 0},
        {"0X", Malformed, 0},
        {"x1F0", Malformed, 0},
        {"0x0x1F0", Malformed, 0},
        {"-1F0", Malformed, 0},
        {"+1F0", Malformed, 0},
        {"1F0\n", Malformed, 0},
        {"FFFFFFFFF", Malformed, 0},
        {"FFFFFFFFFF", Malformed, 0},
        {"00000001F0", Malformed, 0},  // ten digits: refused, leading zeros or not
        {"0x000000001", Malformed, 0},
    };
    for (const auto& row : rows) {
        // The sentinel 0x5A5A must survive every refused text, so a refusal never writes the
        // out-parameter.
        uint32_t address = 0x5A5A;
        EXPECT_EQ(ParseFontAddress(row.text, address), row.check) << row.text;
        EXPECT_EQ(address, row.check == Ok ? row.address : 0x5A5Au) << row.text;
    }
}

// Milliseconds are cut down to whole seconds with a leading space, so 61500 is 1 min 1 sec. The
// refresh period is 500 ms times the argument, never under 500 and capped at 4000: 3 gives 1500,
// while 8 and 20 both give 4000.
TEST(UpdateTiming, ElapsedTextAndRefreshGate) {
    EXPECT_EQ(ElapsedTimeText(61500), " 1 min 1 sec");
    EXPECT_EQ(ElapsedTimeText(0), " 0 min 0 sec");
    EXPECT_EQ(ElapsedTimeText(3599999), " 59 min 59 sec");
    EXPECT_EQ(ProgressRefreshMs(0), 500);
    EXPECT_EQ(ProgressRefreshMs(1), 500);
    EXPECT_EQ(ProgressRefreshMs(3), 1500);
    EXPECT_EQ(ProgressRefreshMs(8), 4000);
    EXPECT_EQ(ProgressRefreshMs(20), 4000);
}

TEST(PerfMonitor, LoadBetweenTwoSamplesOfAStatFile) {
    char path[] = "/tmp/tarnflow-stat-XXXXXX";
    // mkstemp creates a unique file for the monitor to read as its stat source; only the path is
    // needed afterwards.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n";
    CPerfMonitor monitor;
    // Open takes the first sample: the columns sum to 1000, with 700 in the idle column.
    ASSERT_TRUE(monitor.Open(path));
    // 300 more busy of 400 more in all: 75 %.
    std::ofstream(path, std::ios::trunc) << "cpu  300 0 200 800 100 0 0 0 0 0\n";
    // Idle grew from 700 to 800 while the column sum grew from 1000 to 1400, which is where the
    // 300 busy comes from.
    EXPECT_EQ(monitor.GetCpuLoad(), 75);
    EXPECT_EQ(monitor.GetCpuLoad(), 0);  // nothing happened since
    std::ofstream(path, std::ios::trunc) << "garbage\n";
    // A file without a cpu line gives 0.
    EXPECT_EQ(monitor.GetCpuLoad(), 0);
    unlink(path);
    CPerfMonitor missing;
    EXPECT_FALSE(missing.Open("/nonexistent/stat"));
    // A monitor whose Open failed still answers, with 0.
    EXPECT_EQ(missing.GetCpuLoad(), 0);
}

}  // namespace
}  // namespace tarnflow
