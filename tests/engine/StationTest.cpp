// SPDX-License-Identifier: Apache-2.0
// Station mode against phones played over pseudo-terminals: each phone starts when its port
// appears, moves through the images on its own and ends with its own final jump.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineHarness.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

using testing::BlockAt;
using testing::Bytes;
using testing::EraseRequest;
using testing::kAck;
using testing::PtyPair;
using testing::ScriptedPhone;
using testing::WireItem;

std::string Com(int port) {
    return "COM" + std::to_string(port);
}

class Station : public testing::EngineFixture {
  protected:
    // Phones 0 to n-1 on pseudo-terminals; the first `present` are in their sockets when the
    // station starts, the others arrive later (Arrive).
    void Plug(int n, int present) {
        Connect(n);
        for (int i = 0; i < n; ++i) {
            ports[i] = engine.entries[i].comPort;
            if (i >= present) {
                engine.entries[i].comPort = 0;
            }
        }
    }
    void SelectCode(int blocks) {
        image = testing::PhoneCodeImage(0x4000 + blocks * kBlockSize, 0x4000, 5);
        SelectPhoneCode(image);
    }
    void Start(StationOptions options = {}) {
        ASSERT_TRUE(engine.StartStation(options)) << host.BoxTexts().front();
    }
    void Arrive(int i, const std::string& identity = "") {
        engine.OnPortArrival(Com(ports[i]), identity);
    }
    void Leave(int i) { engine.OnPortRemoval(Com(ports[i])); }
    // Phone i (on entry i) answers the image's erase and blocks, then its final jump.
    void WriteCodeAndJump(int i) {
        Respond(i, kAck);
        AckBlocks(i, image, 0x4000, blocks());
        ExpectRequest(i, REQ_JUMP);
        Respond(i, kAck);
    }
    void RunWholePhone(int i) {
        RunToErase(i);
        WriteCodeAndJump(i);
        EXPECT_EQ(engine.entries[i].outcome, EntryOutcome::Completed);
    }
    int blocks() const { return static_cast<int>((image.size() - 0x4000) / kBlockSize); }
    bool LogHas(int i, const std::string& part) {
        const auto texts = TextStrings(i);
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    std::array<int, kEntryCount> ports{};
    Bytes image;
};

// Each phone goes at its own pace: one completes, with its own final jump, while another is still
// erasing, and a phone arriving meanwhile starts at once on a free entry.
TEST_F(Station, EachPhoneRunsOnItsOwnAndANewOneStartsAtOnce) {
    SelectCode(2);
    Plug(3, 2);
    Start();
    EXPECT_EQ(engine.Counts().started, 2);
    RunToErase(1);
    RunWholePhone(0);
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Running);
    EXPECT_EQ(engine.Counts().completed, 1);
    EXPECT_EQ(host.lastStage[0], PROG_COMPLETED);
    EXPECT_TRUE(host.boxes.empty());

    Arrive(2);
    EXPECT_EQ(engine.entries[2].phone, 3);
    EXPECT_TRUE(LogHas(2, "===== Phone 3 on " + Com(ports[2])));
    WriteCodeAndJump(1);
    RunWholePhone(2);
    const StationCounts counts = engine.Counts();
    EXPECT_EQ(counts.completed, 3);
    EXPECT_EQ(counts.Running(), 0);
    EXPECT_TRUE(engine.StationMode());  // a station runs until it is stopped
    EXPECT_TRUE(host.boxes.empty());
}

// A phone that finished and stays in its socket is left alone; the next phone in that socket
// gets the entry again and starts from the start request, with a jump of its own.
TEST_F(Station, FinishedPhoneIsNotStartedAgainButTheNextOneInItsSocketIs) {
    SelectCode(1);
    Plug(1, 1);
    Start();
    RunWholePhone(0);
    Arrive(0);  // seen again: the same phone, still there
    loop.AdvanceBy(20000);
    EXPECT_TRUE(Phone(0).Silent());
    EXPECT_TRUE(engine.AwaitingRemoval(0));
    EXPECT_EQ(engine.entries[0].linkOpen, 0);

    Leave(0);
    EXPECT_EQ(host.lastStage[0], -1);  // the socket waits for a phone
    Arrive(0);
    EXPECT_EQ(engine.entries[0].phone, 2);
    AckRequest(0, REQ_DL_START);
    AckRequest(0, REQ_JUMP);
    EXPECT_EQ(Phone(0).Next().Code(), REQ_FLASH_ERASE);
    WriteCodeAndJump(0);
    EXPECT_EQ(engine.Counts().completed, 2);
}

// A USB phone enumerates again when it starts its new code: the same identity on the same socket
// soon after its final jump is that phone, not a new one.
TEST_F(Station, PhoneComingBackAfterItsFinalJumpIsNotFlashedAgain) {
    const struct {
        const char* returning;  // the identity of the phone that arrives next; null: the same
        int afterMs;
        bool started;
    } rows[] = {
        {nullptr, 2000, false},
        {nullptr, kReturnAfterJumpMs + 1000, true},  // too late to be its return: a new phone
        {"pci-0000:00:14.0-usb-0:1:1.0|SER2", 2000, true},  // another phone
        {"", 2000, true},                                   // nothing known of it
    };
    SelectCode(1);
    Plug(1, 0);
    Start();
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(row);
        const std::string first = "pci-0000:00:14.0-usb-0:1:1.0|ROW" + std::to_string(row++);
        const std::string next = r.returning == nullptr ? first : r.returning;
        Arrive(0, first);
        RunWholePhone(0);
        Leave(0);
        loop.AdvanceBy(r.afterMs);
        const int started = engine.Counts().started;
        Arrive(0, next);
        EXPECT_EQ(engine.Counts().started, started + (r.started ? 1 : 0));
        if (r.started) {
            RunWholePhone(0);
        } else {
            EXPECT_TRUE(Phone(0).Silent());
            EXPECT_TRUE(LogHas(0, "came back on " + Com(ports[0]) + " after its final jump"));
            EXPECT_TRUE(engine.AwaitingRemoval(0));
        }
        Leave(0);
    }
}

// A phone that fails ends alone, and a slow one is never let go for being behind another: the
// phase end of a download does not exist in a station.
TEST_F(Station, FailingPhoneEndsAloneAndASlowOneIsNotDropped) {
    SelectCode(1);
    Plug(3, 3);
    Start();
    ExpectRequest(1, REQ_DL_START);
    Respond(1, {NAK_INVALID_CMD, 0x9E, 0x4C});
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Failed);
    EXPECT_EQ(TextStrings(1).back(), "Invalid command!!");
    RunWholePhone(0);
    // Phone 2 has not answered its start request; past the grace a download gives stragglers.
    ExpectRequest(2, REQ_DL_START);
    loop.AdvanceBy(kStragglerGraceMs + 500);
    EXPECT_FALSE(loop.TimerArmed(ID_TIMER_STRAGGLERS));
    EXPECT_EQ(engine.entries[2].outcome, EntryOutcome::Running);
    RunWholePhone(2);  // the start request again, after its time-out
    const StationCounts counts = engine.Counts();
    EXPECT_EQ(counts.completed, 2);
    EXPECT_EQ(counts.failed, 1);
}

// A station asks nobody: the model mismatch is answered as the station was started.
class StationMismatch : public Station, public ::testing::WithParamInterface<bool> {};

TEST_P(StationMismatch, IsAnsweredByTheStation) {
    const bool accept = GetParam();
    SelectCode(1);
    Plug(1, 1);
    Start({accept, 0});
    ExpectRequest(0, REQ_DL_START);
    Respond(0, {NAK_MODEL_MISMATCH, 0, 0});
    EXPECT_TRUE(host.boxes.empty());
    if (accept) {
        EXPECT_EQ(Phone(0).Next().Code(), REQ_JUMP);
        EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Running);
    } else {
        EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Failed);
        EXPECT_EQ(Texts(0).back(), (testing::Text{TEXT_ERROR, kModelMismatchRefusedText}));
        EXPECT_EQ(engine.Counts().failed, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Answer, StationMismatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Yes" : "No";
                         });

// Every image kind, compare runs included, is the phone's own position: one phone moves on to the
// next image while another is still at the first, and each is sent the erase of its own image.
TEST_F(Station, EachPhoneHasItsOwnPlaceInTheImages) {
    const Bytes boot = testing::PatternImage(0x800, 1);
    const Bytes code = testing::PatternImage(0xC00, 2);
    engine.selection.check[KIND_VPX_BOOT] = 1;
    engine.selection.imagePath[KIND_VPX_BOOT] = WriteFile("boot.rbin", boot);
    engine.selection.check[KIND_VPX_CODE] = 1;
    engine.selection.imagePath[KIND_VPX_CODE] = WriteFile("code.rbin", code);
    Plug(2, 2);
    Start();
    EXPECT_EQ(RunToErase(0), EraseRequest(REQ_FLASH_ERASE2, 1, 0x800));
    Respond(0, kAck);
    AckBlocks(0, boot, 0, 2);
    // Phone 0 starts the second image at once, phone 1 has not begun the first.
    AckRequest(0, REQ_DL_START);
    EXPECT_EQ(ExpectRequest(0, REQ_FLASH_ERASE2), EraseRequest(REQ_FLASH_ERASE2, 2, 0xC00));
    EXPECT_EQ(RunToErase(1), EraseRequest(REQ_FLASH_ERASE2, 1, 0x800));
    Respond(0, kAck);
    Respond(1, kAck);
    const Bytes firstOfCode = BlockAt(code, 0);
    const Bytes firstOfBoot = BlockAt(boot, 0);
    AckBlock(0, &firstOfCode);
    AckBlock(1, &firstOfBoot);
}

TEST_F(Station, CompareRunsArePerPhone) {
    const Bytes older = testing::PhoneCodeImage(3 * kCompareWindow, 0x4000, 3);
    Bytes newer = older;
    newer[10] ^= 0xFF;                       // run 1: window 0
    newer[2 * kCompareWindow + 10] ^= 0xFF;  // run 2: window 2
    SelectCompare(newer, older);
    engine.OnCompare();
    ASSERT_EQ(engine.runCount, 2);
    Plug(2, 2);
    Start();
    const auto writeRun = [&](int i, uint32_t base) {
        Respond(i, kAck);
        AckBlocks(i, newer, base, static_cast<int>(kCompareWindow / kBlockSize));
    };
    EXPECT_EQ(RunToErase(0), EraseRequest(REQ_FLASH_ERASE, 0, kCompareWindow));
    writeRun(0, 0);
    AckRequest(0, REQ_DL_START);
    // Phone 0 is on the second run while phone 1 starts the first.
    EXPECT_EQ(ExpectRequest(0, REQ_FLASH_ERASE),
              EraseRequest(REQ_FLASH_ERASE, 2 * kCompareWindow, kCompareWindow));
    EXPECT_EQ(RunToErase(1), EraseRequest(REQ_FLASH_ERASE, 0, kCompareWindow));
    writeRun(0, 2 * kCompareWindow);
    ExpectRequest(0, REQ_JUMP);
    Respond(0, kAck);
    EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Completed);
    EXPECT_EQ(engine.entries[1].pos.run, 0);
}

// With every entry busy a port waits, and starts on the first entry that frees.
TEST_F(Station, PortBeyondTwentyWaitsForAFreeEntry) {
    SelectCode(1);
    Plug(kEntryCount, kEntryCount);
    PtyPair extra;
    ASSERT_TRUE(extra.Valid()) << extra.Error();
    ScriptedPhone extraPhone(extra);
    const int extraPort = PortNames::NumberFor(extra.SlavePath());
    Start();
    EXPECT_EQ(engine.Counts().started, kEntryCount);
    engine.OnPortArrival(Com(extraPort));
    EXPECT_EQ(engine.WaitingPorts(), std::vector<int>{extraPort});
    EXPECT_TRUE(extraPhone.Silent());
    Leave(5);
    EXPECT_EQ(engine.Counts().failed, 1);
    EXPECT_TRUE(engine.WaitingPorts().empty());
    EXPECT_EQ(engine.entries[5].comPort, extraPort);
    EXPECT_EQ(extraPhone.Next().Code(), REQ_DL_START);
    EXPECT_EQ(engine.Counts().started, kEntryCount + 1);
}

// A first stop starts no new phone and lets the running one finish, which ends the station; a
// second stop interrupts the phones still running.
TEST_F(Station, StopDrainsAndInterruptStopsTheRest) {
    SelectCode(1);
    Plug(2, 1);
    Start();
    RunToErase(0);
    engine.StopStation();
    EXPECT_TRUE(engine.StationStopping());
    Arrive(1);
    EXPECT_TRUE(Phone(1).Silent());
    EXPECT_TRUE(engine.DownloadRunning());
    WriteCodeAndJump(0);
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_FALSE(engine.StationMode());
    EXPECT_EQ(engine.Counts().completed, 1);
    EXPECT_EQ(engine.Counts().started, 1);

    // A new station starts the phones in their sockets, and a second stop interrupts them.
    Start();
    EXPECT_EQ(engine.Counts().started, 2);
    RunToErase(1);
    engine.StopStation();
    engine.InterruptStation("Interrupted by SIGINT.");
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Interrupted);
    EXPECT_EQ(engine.Counts().interrupted, 2);
    EXPECT_FALSE(engine.DownloadRunning());
    loop.AdvanceBy(20000);
    EXPECT_TRUE(Phone(1).Silent());
}

// A station with a phone limit ends by itself once that many phones have ended.
TEST_F(Station, PhoneLimitEndsTheStation) {
    SelectCode(1);
    Plug(2, 0);
    Start({false, 1});
    Arrive(0);
    Arrive(1);
    EXPECT_EQ(engine.Counts().started, 1);
    EXPECT_TRUE(Phone(1).Silent());
    RunWholePhone(0);
    EXPECT_FALSE(engine.DownloadRunning());
}

}  // namespace
}  // namespace tarnflow
