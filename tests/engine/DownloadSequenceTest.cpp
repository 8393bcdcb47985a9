// SPDX-License-Identifier: Apache-2.0
// The step machine, the phase end and the start of a download, against phones played over
// pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineHarness.h"
#include "engine/OpenFailure.h"
#include "platform/PortNames.h"

namespace tarnflow {
namespace {

using testing::BlockAt;
using testing::Bytes;
using testing::EraseRequest;
using testing::kAck;
using testing::Le32;
using testing::ScriptedPhone;
using testing::Text;
using testing::WireItem;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class DownloadSequence : public testing::EngineFixture {
  protected:
    // A Phone Code image whose code (behind a 0x4000 boot area) is `blocks` blocks long.
    void SelectCode(int blocks) {
        image = testing::PhoneCodeImage(0x4000 + blocks * kBlockSize, 0x4000, 9);
        SelectPhoneCode(image);
    }
    // Entry i acknowledges the erase and the code blocks `first` to `last`.
    void AckCode(int i, int first, int last) {
        if (first == 0) {
            Respond(i, kAck);
        }
        AckBlocks(i, image, 0x4000 + first * kBlockSize, last - first + 1);
    }
    // The final jump goes out; the entry shows completed only once the phone acknowledges it.
    void ExpectFinalJumpCompletes(int i) {
        ExpectRequest(i, REQ_JUMP);
        EXPECT_EQ(engine.entries[i].step, DL_RESET);
        EXPECT_NE(host.lastStage[i], PROG_COMPLETED);
        EXPECT_EQ(loop.TimerInterval(i), 5000);
        Respond(i, kAck);
        EXPECT_EQ(Texts(i).back(), (Text{TEXT_NOTICE, "Downloading Completed."}));
        EXPECT_EQ(engine.entries[i].outcome, EntryOutcome::Completed);
        EXPECT_EQ(host.lastStage[i], PROG_COMPLETED);
        EXPECT_EQ(engine.entries[i].linkOpen, 1);
    }
    // The one box of the download's end: "Download Completed." when every phone completed,
    // else a warning that counts them.
    void ExpectVerdict(int completed, int phones) {
        ASSERT_EQ(host.boxes.size(), 1u) << host.boxes.front().text;
        if (completed == phones) {
            EXPECT_EQ(host.boxes[0].text, "Download Completed.");
            EXPECT_EQ(host.boxes[0].style, MessageBoxStyle::Ok);
        } else {
            const std::string counts = std::to_string(completed) + " of " + std::to_string(phones) +
                                       " phones completed; " + std::to_string(phones - completed) +
                                       " failed.\n";
            EXPECT_TRUE(host.boxes[0].text.starts_with(counts)) << host.boxes[0].text;
            EXPECT_EQ(host.boxes[0].style, MessageBoxStyle::Warning);
        }
    }

    Bytes image;
};

// How far phone B has come when phone A finishes a one-block image.
enum class Progress { NoAnswer, JumpSent, Erasing, BlockInFlight };

struct StragglerRow {
    const char* name;
    Progress progress;
    bool answersInTheGrace;  // a starting phone answers just before the grace runs out
    bool dropped;
};

class Stragglers : public DownloadSequence, public ::testing::WithParamInterface<StragglerRow> {};

// A phone still starting when the first phone finishes gets the grace to get going, then is let
// go; a phone working on the image is waited for, however slow.
TEST_P(Stragglers, OnlyPhonesStillStartingAfterTheGraceAreDropped) {
    const StragglerRow& row = GetParam();
    SelectCode(1);
    Connect(2);
    engine.OnDownload();
    RunToErase(0);
    ExpectRequest(1, REQ_DL_START);
    if (row.progress >= Progress::JumpSent) {
        Respond(1, kAck);
        ExpectRequest(1, REQ_JUMP);
    }
    if (row.progress >= Progress::Erasing) {
        Respond(1, kAck);
        ExpectRequest(1, REQ_FLASH_ERASE);
    }
    if (row.progress >= Progress::BlockInFlight) {
        Respond(1, kAck);
        ExpectBlock(1);
    }
    ClearTexts(1);
    AckCode(0, 0, 0);  // A is done
    EXPECT_EQ(engine.entries[0].step, DL_WAIT);
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Running);
    EXPECT_TRUE(loop.TimerArmed(1));
    EXPECT_EQ(engine.connectedCount(), 2);
    EXPECT_TRUE(host.boxes.empty());

    if (row.answersInTheGrace) {
        loop.AdvanceBy(kStragglerGraceMs - 1);
        if (row.progress == Progress::NoAnswer) {
            Respond(1, kAck);
            ExpectRequest(1, REQ_JUMP);
        }
        Respond(1, kAck);
        ExpectRequest(1, REQ_FLASH_ERASE);
    }
    loop.AdvanceBy(kStragglerGraceMs);
    if (row.dropped) {
        // The start request's own time-out falls at the same moment as the grace: it asks once
        // more, and the port is closed right after, so that last request may or may not have
        // left. Nothing else may have.
        if (row.progress == Progress::NoAnswer) {
            const WireItem late = Phone(1).Next(testing::kSilenceLimit);
            if (late.kind != WireItem::Kind::Nothing) {
                EXPECT_EQ(late.Code(), REQ_DL_START);
            }
        }
        const std::vector<Text> texts = Texts(1);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), (Text{TEXT_ERROR, "Unknown Error!"}));
        EXPECT_EQ(host.lastStage[1], PROG_ERROR);
        EXPECT_EQ(engine.connectedCount(), 1);
        EXPECT_EQ(engine.entries[1].linkOpen, 0);
        EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Failed);
        EXPECT_TRUE(host.boxes.empty());
        ExpectFinalJumpCompletes(0);
        ExpectVerdict(1, 2);
        EXPECT_TRUE(Phone(1).Silent());
        EXPECT_FALSE(engine.DownloadRunning());
        return;
    }
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Running);
    EXPECT_TRUE(host.boxes.empty());
    if (row.progress == Progress::BlockInFlight) {
        Respond(1, ScriptedPhone::AckFor(BlockAt(image, 0x4000)));
    } else {
        AckCode(1, 0, 0);
    }
    EXPECT_TRUE(host.boxes.empty());
    ExpectFinalJumpCompletes(0);
    ExpectFinalJumpCompletes(1);
    ExpectVerdict(2, 2);
    EXPECT_FALSE(engine.DownloadRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Stragglers,
    ::testing::Values(StragglerRow{"NoAnswerToTheStartRequest", Progress::NoAnswer, false, true},
                      StragglerRow{"NoAnswerToTheJump", Progress::JumpSent, false, true},
                      StragglerRow{"StartAnsweredInTheGrace", Progress::NoAnswer, true, false},
                      StragglerRow{"JumpAnsweredInTheGrace", Progress::JumpSent, true, false},
                      StragglerRow{"Erasing", Progress::Erasing, false, false},
                      StragglerRow{"FirstBlockInFlight", Progress::BlockInFlight, false, false}),
    [](const ::testing::TestParamInfo<StragglerRow>& info) {
        return std::string(info.param.name);
    });

TEST_F(DownloadSequence, FirstToFinishWaitsAndTheLastEndsThePhase) {
    SelectCode(2);
    Connect(2);
    engine.OnDownload();
    for (int i = 0; i < 2; ++i) {
        RunToErase(i);
        AckCode(i, 0, 0);
    }
    AckCode(0, 1, 1);
    EXPECT_EQ(engine.entries[0].step, DL_WAIT);
    EXPECT_EQ(host.lastStage[0], PROG_NEXT_STEP);
    EXPECT_FALSE(loop.TimerArmed(0));
    EXPECT_TRUE(Phone(0).Silent());
    EXPECT_TRUE(host.boxes.empty());

    AckCode(1, 1, 1);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(engine.connectedCount(), 2);
    ExpectFinalJumpCompletes(0);
    EXPECT_TRUE(host.boxes.empty());  // the verdict waits for every final jump
    ExpectFinalJumpCompletes(1);
    ExpectVerdict(2, 2);
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_FALSE(engine.IsAnyEntryBusy());
}

TEST_F(DownloadSequence, AnEntryThatGivesUpNoLongerHoldsBackTheOneWaiting) {
    SelectCode(3);
    Connect(2);
    engine.OnDownload();
    for (int i = 0; i < 2; ++i) {
        RunToErase(i);
        AckCode(i, 0, 0);
    }
    AckCode(0, 1, 2);
    ASSERT_EQ(engine.entries[0].step, DL_WAIT);
    ExpectBlock(1);  // B's block 1 is never answered
    for (int timeout = 1; timeout <= 2; ++timeout) {
        loop.AdvanceBy(5000);
        EXPECT_EQ(Phone(1).Next().kind, WireItem::Kind::Retry);
    }
    EXPECT_TRUE(Phone(0).Silent());
    loop.AdvanceBy(5000);
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Failed);
    EXPECT_EQ(host.lastStage[1], PROG_ERROR);
    EXPECT_TRUE(host.boxes.empty());
    ExpectFinalJumpCompletes(0);
    ExpectVerdict(1, 2);
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_FALSE(engine.IsAnyEntryBusy());
}

// How a phone that has finished the image leaves while it waits for the others.
enum class Leaving { Unplugged, RemovedByPortDiscovery };

class FinisherLeaves : public DownloadSequence, public ::testing::WithParamInterface<Leaving> {};

// Three phones; the first finishes and leaves. The second finishing must not end the phase
// while the third still has blocks to send: only phones still downloading count.
TEST_P(FinisherLeaves, TheOthersStillWaitForTheSlowestPhone) {
    SelectCode(3);
    Connect(3);
    engine.OnDownload();
    for (int i = 0; i < 3; ++i) {
        RunToErase(i);
        AckCode(i, 0, 0);
    }
    AckCode(0, 1, 2);
    ASSERT_EQ(engine.entries[0].step, DL_WAIT);
    if (GetParam() == Leaving::Unplugged) {
        Pty(0).CloseMaster();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (engine.entries[0].linkOpen && std::chrono::steady_clock::now() < deadline) {
            loop.WaitAndDispatch(std::chrono::milliseconds(20));
        }
    } else {
        engine.OnPortRemoval("COM" + std::to_string(engine.entries[0].comPort));
    }
    ASSERT_EQ(engine.entries[0].outcome, EntryOutcome::Failed);
    EXPECT_EQ(engine.connectedCount(), 2);

    AckCode(1, 1, 2);
    EXPECT_EQ(engine.entries[1].step, DL_WAIT);
    EXPECT_EQ(engine.phaseDoneCount(), 1);
    EXPECT_EQ(engine.activeCount(), 2);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(Phone(1).Silent());

    AckCode(2, 1, 2);
    EXPECT_TRUE(host.boxes.empty());
    ExpectFinalJumpCompletes(1);
    ExpectFinalJumpCompletes(2);
    ExpectVerdict(2, 3);
    EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::Failed);
    EXPECT_FALSE(engine.DownloadRunning());
}

INSTANTIATE_TEST_SUITE_P(Rows, FinisherLeaves,
                         ::testing::Values(Leaving::Unplugged, Leaving::RemovedByPortDiscovery),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                             return info.param == Leaving::Unplugged ? "Unplugged"
                                                                     : "RemovedByPortDiscovery";
                         });

// A phone whose port goes away mid-download leaves it at once: nothing more is sent to it.
TEST_F(DownloadSequence, RemovedPhoneStopsRetrying) {
    SelectCode(2);
    Connect(2);
    engine.OnDownload();
    ExpectRequest(1, REQ_DL_START);
    RunToErase(0);
    engine.OnPortRemoval("COM" + std::to_string(engine.entries[1].comPort));
    EXPECT_EQ(engine.entries[1].outcome, EntryOutcome::Failed);
    EXPECT_FALSE(loop.TimerArmed(1));
    loop.AdvanceBy(20000);
    EXPECT_TRUE(Phone(1).Silent());
    EXPECT_EQ(engine.connectedCount(), 1);
}

// After a download, Port Search hands the ports out again while the old links are still open.
// Download must open each entry on the port it holds now.
TEST_F(DownloadSequence, SecondDownloadOpensThePortsAsPortSearchLeftThem) {
    SelectCode(1);
    Connect(2);
    const int ports[2] = {engine.entries[0].comPort, engine.entries[1].comPort};
    for (int round = 0; round < 2; ++round) {
        engine.OnDownload();
        ASSERT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        for (int i = 0; i < 2; ++i) {
            RunToErase(i);
        }
        for (int i = 0; i < 2; ++i) {
            AckCode(i, 0, 0);
        }
        for (int i = 0; i < 2; ++i) {
            ExpectFinalJumpCompletes(i);
        }
        ExpectVerdict(2, 2);
        host.boxes.clear();
        // The device map lists the phones the other way round.
        engine.OnPortSearch({{"tfusbmd:b", "COM" + std::to_string(ports[1 - round])},
                             {"tfusbmd:a", "COM" + std::to_string(ports[round])}},
                            "tfusbmd");
        ASSERT_EQ(engine.entries[0].comPort, ports[1 - round]);
        SwapPhones(0, 1);
    }
}

TEST_F(DownloadSequence, VpxImagesFollowEachOtherWithoutASecondJump) {
    const Bytes boot = testing::PatternImage(0x800, 1);
    Bytes code = testing::PatternImage(0xA00, 2);  // padded to three blocks with FF
    engine.selection.check[KIND_VPX_BOOT] = 1;
    engine.selection.imagePath[KIND_VPX_BOOT] = WriteFile("boot.rbin", boot);
    engine.selection.check[KIND_VPX_CODE] = 1;
    engine.selection.imagePath[KIND_VPX_CODE] = WriteFile("code.rbin", code);
    code.resize(0xC00, 0xFF);
    Connect(1);
    engine.OnDownload();
    const auto texts = Texts(0);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], (Text{TEXT_NOTICE, "VPX Boot Download"}));
    EXPECT_EQ(texts[1], (Text{TEXT_NOTICE, std::string(22, '-')}));

    EXPECT_EQ(RunToErase(0), EraseRequest(REQ_FLASH_ERASE2, 1, 0x800));
    Respond(0, kAck);
    AckBlocks(0, boot, 0, 2);
    // The next image opens with REQ_DL_START, guarded like the first one.
    ExpectRequest(0, REQ_DL_START);
    EXPECT_EQ(engine.entries[0].timerKind, TIMER_COMMAND);
    EXPECT_EQ(loop.TimerInterval(0), 3000);
    EXPECT_TRUE(Contains(TextStrings(0), "VPX Code Download"));
    Respond(0, kAck);
    EXPECT_EQ(ExpectRequest(0, REQ_FLASH_ERASE2), EraseRequest(REQ_FLASH_ERASE2, 2, 0xC00));
    Respond(0, kAck);
    AckBlocks(0, code, 0, 3);
    EXPECT_TRUE(host.boxes.empty());
    ExpectFinalJumpCompletes(0);
    ExpectVerdict(1, 1);
}

// Every image is read when the download starts: a later image that cannot be read refuses the
// start with the loader's own message, before any phone is sent anything.
TEST_F(DownloadSequence, LaterImageThatFailsToLoadRefusesTheStart) {
    const Bytes boot = testing::PatternImage(0x800, 1);
    engine.selection.check[KIND_VPX_BOOT] = 1;
    engine.selection.imagePath[KIND_VPX_BOOT] = WriteFile("boot.rbin", boot);
    engine.selection.check[KIND_VPX_CODE] = 1;
    const std::string missing = dir + "/missing.rbin";
    engine.selection.imagePath[KIND_VPX_CODE] = missing;
    Connect(1);
    engine.OnDownload();

    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{" Fail to read from " + missing +
                                                        "\n Please Check bin_file !"});
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_EQ(engine.entries[0].outcome, EntryOutcome::None);
    EXPECT_EQ(engine.entries[0].linkOpen, 0);
    EXPECT_FALSE(loop.TimerArmed(0));
    EXPECT_EQ(host.progressResets, 1);  // only the window's start-up
    EXPECT_TRUE(Phone(0).Silent());
}

// Start address 0x10000 in a 0x40000 image: 64 boot blocks, then block 64 (the first code
// block) still in the boot programming step, then the code.
TEST_F(DownloadSequence, BootChangeSendsTheBootAreaThenTheCode) {
    image = testing::PhoneCodeImage(0x40000, 0x10000, 4);
    SelectPhoneCode(image, true);
    Connect(1);
    engine.OnDownload();
    EXPECT_EQ(Texts(0).front(), (Text{TEXT_NOTICE, "Phone Code Download[Boot Change]"}));
    EXPECT_EQ(RunToErase(0), EraseRequest(REQ_FLASH_ERASE, 0, 0x40000));
    Respond(0, kAck);
    EXPECT_EQ(ExpectBlock(0), BlockAt(image, 0));
    EXPECT_EQ(engine.entries[0].step, DL_BOOT_PROGRAM);
    EXPECT_EQ(TextStrings(0).back(), "Boot Programming 중");
    EXPECT_EQ(engine.entries[0].timerKind, TIMER_TRANSFER);  // the first boot block is guarded
    EXPECT_EQ(loop.TimerInterval(0), 5000);

    const std::string bootDone = "Boot Processing...잠시만 기다리세요";
    for (int k = 1; k < 256; ++k) {
        Respond(0, testing::ScriptedPhone::AckFor(BlockAt(image, (k - 1) * kBlockSize)));
        ASSERT_EQ(ExpectBlock(0), BlockAt(image, k * kBlockSize)) << k;
        const int step = engine.entries[0].step;
        if (k < 64) {
            ASSERT_EQ(step, DL_BOOT_PROGRAM) << k;
            ASSERT_FALSE(Contains(TextStrings(0), bootDone)) << k;
        } else if (k == 64) {
            EXPECT_EQ(step, DL_ERASE);
            EXPECT_EQ(TextStrings(0).back(), bootDone);
        } else {
            ASSERT_EQ(step, DL_PROGRAM) << k;
        }
        if (k == 65) {
            EXPECT_EQ(TextStrings(0).back(), "Flash Programming 중");
        }
    }
    Respond(0, testing::ScriptedPhone::AckFor(BlockAt(image, 255 * kBlockSize)));
    ExpectFinalJumpCompletes(0);
}

struct Refusal {
    const char* name;
    int phones;
    const char* fontAddress;  // nullptr: Font not selected
    std::vector<std::string> boxes;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class DownloadRefusal : public DownloadSequence, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DownloadRefusal, NothingStarts) {
    const Refusal& row = GetParam();
    SelectCode(2);
    if (row.fontAddress != nullptr) {
        engine.selection.check[KIND_FONT] = 1;
        engine.selection.imagePath[KIND_FONT] = WriteFile("font.bin", image);
        engine.selection.m_strFontAddress = row.fontAddress;
    }
    Connect(row.phones);
    const int resets = host.progressResets;
    engine.OnDownload();
    EXPECT_EQ(host.BoxTexts(), row.boxes);
    EXPECT_EQ(host.progressResets, resets);
    EXPECT_FALSE(engine.DownloadRunning());
    EXPECT_FALSE(loop.TimerArmed(ID_TIMER_ELAPSED));
    for (int i = 0; i < row.phones; ++i) {
        EXPECT_EQ(engine.entries[i].linkOpen, 0);
        EXPECT_FALSE(loop.TimerArmed(i));
        EXPECT_TRUE(Phone(i).Silent());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRefusal,
    ::testing::Values(Refusal{"NoPhone", 0, nullptr, {"No Phone is connected."}},
                      Refusal{"FontAddressEmpty",
                              1,
                              "",
                              {"Font Address를 입력하세요!", "Font Valid Check Error"}},
                      Refusal{"FontAddressWithSpace",
                              1,
                              "1F 0",
                              {"Font Address를 정확하게 써주세요!", "Font Valid Check Error"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(DownloadSequence, PortThatCannotBeOpenedStopsTheStartAtItsSlot) {
    SelectCode(2);
    Connect(2);
    const std::string missing = "/dev/tarnflow-test-no-such-port";
    const int port = PortNames::NumberFor(missing);
    engine.entries[2].comPort = port;
    engine.OnDownload();
    // The box names the port the phone is on, and why it could not be opened.
    EXPECT_EQ(host.BoxTexts(),
              std::vector<std::string>{"COM Port(COMM" + std::to_string(port) + ") Open Error\n" +
                                       OpenFailureText(missing, SerialError::NotFound)});
    EXPECT_EQ(Texts(2),
              (std::vector<Text>{{TEXT_NOTICE, "USB 연결 상태를 확인하세요."},
                                 {TEXT_ERROR, OpenFailureText(missing, SerialError::NotFound)}}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.entries[i].linkOpen, 1);
        EXPECT_TRUE(Phone(i).Silent());
    }
    EXPECT_EQ(engine.entries[2].linkOpen, 0);
    EXPECT_FALSE(engine.DownloadRunning());
}

class ProgressRefresh : public DownloadSequence,
                        public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ProgressRefresh, FollowsThePhoneCount) {
    SelectCode(2);
    Connect(GetParam().first);
    engine.OnDownload();
    EXPECT_TRUE(engine.DownloadRunning());
    EXPECT_EQ(engine.m_nProgressRefreshMs, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Phones, ProgressRefresh,
                         ::testing::Values(std::pair{1, 500}, std::pair{3, 1500},
                                           std::pair{8, 4000}));

// A phone's answer still on its way to the engine when the phone is pulled out belongs to that
// phone: the next phone in the entry must not be driven by it.
TEST_F(DownloadSequence, AnswerOfARemovedPhoneDoesNotDriveTheNextOne) {
    SelectCode(1);
    Connect(2);
    const int portB = engine.entries[1].comPort;
    engine.entries[1].comPort = 0;  // phone B waits outside
    std::vector<Message> held;
    loop.SetHandlers(
        [&](const Message& m) {
            if (m.message == WM_RX_PACKET && m.wParam == 0 && held.size() < 1) {
                held.push_back(m);
                return;
            }
            if (m.message == WM_RX_PACKET && m.wParam < kEntryCount) {
                ++packets[m.wParam];
            }
            engine.OnMessage(m);
        },
        [this](uint32_t id) { engine.OnTimer(id); });
    engine.OnDownload();
    ExpectRequest(0, REQ_DL_START);
    ASSERT_TRUE(Phone(0).Send(kAck));
    const auto deadline = std::chrono::steady_clock::now() + testing::kExpectLimit;
    while (held.empty() && std::chrono::steady_clock::now() < deadline) {
        loop.WaitAndDispatch(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(held.size(), 1u);
    // Phone A leaves before its answer is handled, and phone B takes its entry.
    engine.OnPortRemoval("COM" + std::to_string(engine.entries[0].comPort));
    engine.OnPortArrival("COM" + std::to_string(portB));
    ASSERT_EQ(engine.entries[0].comPort, portB);
    host.boxes.clear();
    engine.OnDownload();
    ASSERT_TRUE(engine.DownloadRunning());
    EXPECT_EQ(Phone(1).Next().Code(), REQ_DL_START);
    engine.OnMessage(held.front());
    EXPECT_TRUE(Phone(1).Silent()) << "phone B was driven by phone A's answer";
    // B's own answer starts it, with its own jump.
    ASSERT_TRUE(Phone(1).Send(kAck));
    ASSERT_TRUE(WaitForPacket(0));
    EXPECT_EQ(Phone(1).Next().Code(), REQ_JUMP);
}

}  // namespace
}  // namespace tarnflow
