// SPDX-License-Identifier: Apache-2.0
// What the operator is told: texts as soon as an entry has ended, the verdict once every phone
// has ended, the reason that really ended a phone, and a display that belongs to the phone in
// the entry now.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "engine/ProgressFormat.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

using testing::Bytes;
using testing::kAck;
using testing::Text;
using testing::WireItem;

const Bytes kInvalidCommand = {NAK_INVALID_CMD, 0x9E, 0x4C};
const Bytes kFlashError = {NAK_FAILED, 0x00, 0x00};

class OperatorView : public testing::EngineFixture {
  protected:
    // A Phone Code image with a 0x4000 boot area and `blocks` code blocks behind it.
    void SelectCode(int blocks) {
        image = testing::PhoneCodeImage(0x4000 + blocks * kBlockSize, 0x4000, 3);
        SelectPhoneCode(image);
    }
    void AckCode(int i, int blocks) {
        Respond(i, kAck);  // the erase
        for (int k = 0; k < blocks; ++k) {
            AckBlock(i);
        }
    }
    // What the engine has moved into entry i's log, without moving anything itself.
    std::vector<Text> Shown(int i) const {
        std::vector<Text> shown;
        for (const auto& item : host.log[static_cast<size_t>(i)]) {
            shown.emplace_back(item.type, item.text);
        }
        return shown;
    }
    bool Showing(int i, const Text& text) const {
        const auto shown = Shown(i);
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
    // Real time for a receive thread to notice a closed line; the virtual clock stands still.
    void WaitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop.WaitAndDispatch(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(done());
    }

    Bytes image;
};

// A phone refused at its first request shows why at once, while the other still downloads; no
// display refresh and no later download is needed.
TEST_F(OperatorView, TextsOfAnEntryThatEndedReachItsLogAtOnce) {
    SelectCode(2);
    Connect(2);
    engine.OnDownload();
    ExpectRequest(1, REQ_DL_START);
    Respond(1, kInvalidCommand);
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Failed);
    EXPECT_TRUE(engine.DownloadRunning());
    EXPECT_TRUE(Showing(1, {TEXT_ERROR, "Invalid command!!"}));
    EXPECT_EQ(engine.entries[1].textQueue.GetCount(), 0u);
    // The failed phone keeps showing Error through the display's refreshes.
    loop.AdvanceBy(2000);
    EXPECT_EQ(host.lastStage[1], PROG_ERROR);
}

// Compare's findings are shown when Compare runs, with no download before or after.
TEST_F(OperatorView, ComparesFindingsAreShownWithoutADownload) {
    image = testing::PhoneCodeImage(0x40000, 0, 5);
    Bytes old = image;
    old[0x20010] ^= 0xFF;
    SelectCompare(image, old);
    engine.OnCompare();
    ASSERT_EQ(engine.runCount, 1);
    EXPECT_TRUE(Showing(1, {TEXT_PROGRESS, "Compare Complete"}));
}

// The last phone's final jump is never answered: the phone that answered shows completed with
// its whole image written, the other never does, and the one box comes when the last jump is
// given up, naming the phone and why.
TEST_F(OperatorView, VerdictWaitsForEveryFinalJumpAndNamesThePhoneThatFailed) {
    SelectCode(2);
    Connect(2);
    engine.OnDownload();
    for (int i = 0; i < 2; ++i) {
        RunToErase(i);
        AckCode(i, 2);
    }
    for (int i = 0; i < 2; ++i) {
        ExpectRequest(i, REQ_JUMP);
        EXPECT_NE(host.lastStage[i], PROG_COMPLETED);
    }
    Respond(0, kAck);
    EXPECT_EQ(host.lastStage[0], PROG_COMPLETED);
    EXPECT_EQ(engine.DescribeProgress(0, PROG_COMPLETED).label,
              "Entry 1 (COM" + std::to_string(engine.entries[0].comPort) +
                  "): 0x4800 / 0x4800 (Download Completed.)");
    EXPECT_TRUE(host.boxes.empty());

    loop.AdvanceBy(3 * 5000);
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_NE(host.lastStage[1], PROG_COMPLETED);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, MessageBoxStyle::Warning);
    EXPECT_EQ(host.boxes[0].text, "1 of 2 phones completed; 1 failed.\n\nEntry 2 (COM" +
                                      std::to_string(engine.entries[1].comPort) +
                                      "): 응답이 없습니다.");
}

// A phone whose line goes away mid-download fails for that reason, not for the last thing it
// was doing.
TEST_F(OperatorView, APhoneWhoseLineGoesAwayFailsForThatReason) {
    SelectCode(4);
    Connect(1);
    const int port = engine.entries[0].comPort;
    engine.OnDownload();
    RunToErase(0);
    Respond(0, kAck);
    AckBlock(0);
    Pty(0).CloseMaster();
    WaitUntil([&] { return !engine.DownloadRunning(); });
    const std::string gone = PortGoneText(port, PortNames::NodeFor(port));
    EXPECT_EQ(Shown(0).back(), (Text{TEXT_ERROR, gone}));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("): " + gone), std::string::npos) << host.boxes[0].text;
    EXPECT_EQ(engine.Verdict().failures.at(0).reason, gone);
}

// Port Search gives the entry of a phone that failed half way to a different phone: the entry
// shows nothing of the old one, its log marks the change, and the new phone gets its own start
// jump (the old loader had been jumped to, the new one has not).
TEST_F(OperatorView, ADifferentPhoneInTheEntryStartsAfresh) {
    SelectCode(2);
    Connect(2);
    const int oldPort = engine.entries[0].comPort;
    const int newPort = engine.entries[1].comPort;
    engine.entries[1].comPort = 0;  // only the first phone takes part in the first download
    engine.OnDownload();
    RunToErase(0);
    Respond(0, kFlashError);
    ASSERT_FALSE(engine.DownloadRunning());
    ASSERT_EQ(engine.entries[0].jumpSent, 1);
    // The failed entry has left the connected entries; its display still names its port.
    EXPECT_EQ(engine.entries[0].comPort, 0);
    EXPECT_EQ(engine.DescribeProgress(0, PROG_ERROR).label,
              "Entry 1 (COM" + std::to_string(oldPort) + "):  (Error!)");

    engine.OnPortSearch({{"tfusbmd:b", PortNames::PortName(newPort)}}, "tfusbmd");
    SwapPhones(0, 1);
    ASSERT_EQ(engine.entries[0].comPort, newPort);
    EXPECT_EQ(host.lastStage[0], -1);  // the bar was reset
    EXPECT_EQ(engine.entries[0].jumpSent, 0);

    const size_t before = host.log[0].size();
    engine.OnDownload();
    AckRequest(0, REQ_DL_START);
    AckRequest(0, REQ_JUMP);
    const WireItem erase = Phone(0).Next();
    EXPECT_EQ(erase.Code(), REQ_FLASH_ERASE);
    loop.AdvanceBy(1000);  // the display moves the new phone's first texts into the log
    ASSERT_GT(host.log[0].size(), before);
    EXPECT_EQ(host.log[0][before].text, PhoneSeparator(newPort, PortNames::NodeFor(newPort)));
}

}  // namespace
}  // namespace tarnflow
