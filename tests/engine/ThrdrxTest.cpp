// SPDX-License-Identifier: Apache-2.0
#include "engine/Thrdrx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/PortNames.h"
#include "support/FakeOwner.h"
#include "support/PtyPair.h"
#include "support/TextQueue.h"
#include "support/WaitUntil.h"

namespace tarnflow {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeOwner;
using testing::PtyPair;
using testing::WaitUntil;

constexpr int kEntry = 3;
// A quiet time no test reaches: the burst ends only when the port closes, so what is one burst
// does not depend on how fast the machine runs the test.
constexpr int kNeverQuiet = 600000;
const char* const kBadFrame = "\n[RX]Bad CRC in response packet\n";

// A link opened on a pseudo-terminal slave with its receive thread; the test plays the phone on
// the master.
class ReceiveThread : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Valid()) << pty.Error();
        link.SetPortNumber(static_cast<uint8_t>(PortNames::NumberFor(pty.SlavePath())));
        link.entryIndex = kEntry;
        link.frameMode = 1;
        link.Attach(&owner, &queue);
        ASSERT_EQ(link.Open(), 1);
        thread.Start(&owner, &link, &queue, kEntry);
    }
    void TearDown() override {
        link.Shutdown();
        thread.Join();
    }
    Bytes Response(size_t n) const {
        Bytes out(n);
        link.CopyResponse(out.data(), n);
        return out;
    }

    PtyPair pty;
    FakeOwner owner;
    CTextQ queue;
    CBssComm link;
    CThreadRX thread;
};

TEST_F(ReceiveThread, AResponseArrivesAsExactlyOnePacket) {
    ASSERT_TRUE(thread.Resume());
    ASSERT_TRUE(pty.WriteMaster(Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
    const auto message = owner.NextMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, (Message{WM_RX_PACKET, kEntry, 0}));
    uint8_t response[3];
    link.CopyResponse(response, 3);
    EXPECT_EQ(Bytes(response, response + 3), (Bytes{0x02, 0x6A, 0xD3}));
    // Nothing else follows the packet.
    EXPECT_FALSE(owner.NextMessage(std::chrono::milliseconds(100)).has_value());
}

TEST_F(ReceiveThread, ClosingThePortEndsTheThreadWithOneNotice) {
    ASSERT_TRUE(thread.Resume());
    // A packet first, so the thread is known to be in its loop when the port closes.
    ASSERT_TRUE(pty.WriteMaster(Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
    ASSERT_EQ(owner.NextMessage()->message, WM_RX_PACKET);
    link.Shutdown();
    thread.Join();
    EXPECT_EQ(owner.DrainMessages(), (std::vector<Message>{{WM_RX_THREAD_END, kEntry, 0}}));
    EXPECT_EQ(rxStopFlag[kEntry].load(), 1);
}

TEST_F(ReceiveThread, APulledDeviceEndsTheThread) {
    ASSERT_TRUE(thread.Resume());
    pty.CloseMaster();
    const auto message = owner.NextMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, (Message{WM_RX_THREAD_END, kEntry, 0}));
}

TEST_F(ReceiveThread, AStopFlagAlreadySetLeavesAtOnceAndReports) {
    rxStopFlag[kEntry].store(1);
    ASSERT_TRUE(thread.Resume());
    thread.Join();
    EXPECT_EQ(owner.DrainMessages(), (std::vector<Message>{{WM_RX_THREAD_END, kEntry, 0}}));
    EXPECT_TRUE(link.portOpen);
}

TEST_F(ReceiveThread, APortClosedBeforeTheStartGivesTheMaskText) {
    link.Shutdown();
    ASSERT_TRUE(thread.Resume());
    thread.Join();
    EXPECT_EQ(owner.DrainMessages(),
              (std::vector<Message>{{WM_TEXT_QUEUED, kEntry, 0}, {WM_RX_THREAD_END, kEntry, 0}}));
    CTextQItem item;
    ASSERT_TRUE(queue.RemoveHead(item));
    EXPECT_EQ(item.type, TEXT_PROGRESS);
    EXPECT_EQ(item.text, "\nFail to set Comm mask\n\n");
}

TEST_F(ReceiveThread, AFrameIsDeliveredBeforeItsBurstEnds) {
    thread.SetBurstQuiet(kNeverQuiet);
    ASSERT_TRUE(thread.Resume());
    ASSERT_TRUE(pty.WriteMaster(Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
    ASSERT_EQ(owner.NextMessage(), (Message{WM_RX_PACKET, kEntry, 0}));
    EXPECT_EQ(Response(3), (Bytes{0x02, 0x6A, 0xD3}));
    // The next answer of the same burst starts a frame of its own.
    ASSERT_TRUE(pty.WriteMaster(Bytes{0x7E, 0x02, 0x44, 0x55, 0x7E}));
    ASSERT_EQ(owner.NextMessage(), (Message{WM_RX_PACKET, kEntry, 0}));
    EXPECT_EQ(Response(3), (Bytes{0x02, 0x44, 0x55}));
    EXPECT_EQ(thread.BurstsEnded(), 0u);
    EXPECT_EQ(queue.GetCount(), 0u);
}

// What the phone writes, and what the test waits for before it writes again.
struct Step {
    Bytes bytes;
    size_t gathered = 0;     // wait until the link holds this many bytes of an open frame
    bool burstEnds = false;  // wait until the thread has found the line silent
    int pauseMs = 0;         // give the thread time to read these bytes on their own
};

struct ReceiveCase {
    const char* name;
    int quietMs;
    int frameMode;
    std::vector<Step> steps;
    std::vector<Bytes> packets;  // in order; each is checked as its notice arrives
    std::vector<std::string> texts;
};

class ReceiveEdgeCase : public ReceiveThread, public ::testing::WithParamInterface<ReceiveCase> {};

// Each case ends with a closed port, so every notice the thread was going to post is there.
TEST_P(ReceiveEdgeCase, GivesExactlyItsPacketsAndTexts) {
    const ReceiveCase& c = GetParam();
    link.frameMode = c.frameMode;
    thread.SetBurstQuiet(c.quietMs);
    ASSERT_TRUE(thread.Resume());
    uint64_t bursts = 0;
    for (const Step& step : c.steps) {
        ASSERT_TRUE(pty.WriteMaster(step.bytes));
        if (step.gathered != 0) {
            ASSERT_TRUE(WaitUntil([&] { return link.RxCount() == step.gathered; }));
        }
        if (step.burstEnds) {
            ++bursts;
            ASSERT_TRUE(WaitUntil([&] { return thread.BurstsEnded() == bursts; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
    }
    for (const Bytes& packet : c.packets) {
        const auto message = owner.NextMessage();
        ASSERT_TRUE(message.has_value());
        ASSERT_EQ(message->message, WM_RX_PACKET);
        EXPECT_EQ(Response(packet.size()), packet);
    }
    const size_t textNotices = c.texts.size();
    link.Shutdown();
    thread.Join();
    std::vector<Message> expected(textNotices, Message{WM_TEXT_QUEUED, kEntry, 0});
    expected.push_back({WM_RX_THREAD_END, kEntry, 0});
    EXPECT_EQ(owner.DrainMessages(), expected);
    std::vector<std::string> texts;
    for (const CTextQItem& item : testing::DrainTexts(queue)) {
        texts.push_back(item.text);
    }
    EXPECT_EQ(texts, c.texts);
}

const Bytes kAck = {0x7E, 0x02, 0x6A, 0xD3, 0x7E};

Bytes OverflowThenAck() {
    Bytes bytes(600 + kAck.size(), 0x41);
    std::copy(kAck.begin(), kAck.end(), bytes.begin() + 600);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    OnAPseudoTerminal, ReceiveEdgeCase,
    ::testing::Values(
        ReceiveCase{"ALoneFlagEndingItsBurstIsAnEmptyFrame",
                    kBurstQuietMs,
                    1,
                    {{{0x7E}, 0, true}},
                    {},
                    {kBadFrame}},
        ReceiveCase{"ASplitWithinOneBurstIsDeliveredOnce",
                    kNeverQuiet,
                    1,
                    {{{0x7E, 0x02, 0x6A}, 3}, {{0xD3, 0x7E}}},
                    {{0x02, 0x6A, 0xD3}},
                    {}},
        ReceiveCase{"ASplitAcrossTwoBurstsIsLost",
                    kBurstQuietMs,
                    1,
                    {{{0x7E, 0x02, 0x6A}, 0, true}, {{0xD3, 0x7E}, 0, true}},
                    {},
                    {}},
        // A line that delivers byte by byte: the opening flag is read before the rest.
        ReceiveCase{"AFrameTrickledInByteByByteIsDeliveredOnce",
                    kNeverQuiet,
                    1,
                    {{{0x7E}, 0, false, 20}, {{0x02}, 2}, {{0x12}, 3}, {{0x34}, 4}, {{0x7E}}},
                    {{0x02, 0x12, 0x34}},
                    {}},
        ReceiveCase{"BytesBeforeTheFlagSpoilTheBurst",
                    kBurstQuietMs,
                    1,
                    {{{0x00, 0x7E, 0x02, 0x6A, 0xD3, 0x7E}, 0, true}},
                    {},
                    {}},
        ReceiveCase{"AnEscapedFlagIsDecoded",
                    kNeverQuiet,
                    1,
                    {{{0x7E, 0x7D, 0x5E, 0x02, 0x7E}}},
                    {{0x7E, 0x02, 0x02}},
                    {}},
        ReceiveCase{"TheVerifyingDecoderTakesAValidCrc30",
                    kNeverQuiet,
                    0,
                    {{{0x7E, 0x02, 0x3F, 0xFE, 0xAC, 0x60, 0x7E}}},
                    {{0x02, 0x3F, 0xFE, 0xAC, 0x60}},
                    {}},
        ReceiveCase{"TheVerifyingDecoderRejectsThreeBytes",
                    kBurstQuietMs,
                    0,
                    {{kAck, 0, true}},
                    {},
                    {kBadFrame}},
        // Everything to the end of an overflowing burst is dropped without a text; the next
        // burst is read afresh.
        ReceiveCase{"AnOverflowDropsTheRestOfItsBurstOnly",
                    kBurstQuietMs,
                    1,
                    {{OverflowThenAck(), 0, true}, {kAck}},
                    {{0x02, 0x6A, 0xD3}},
                    {}}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnflow
