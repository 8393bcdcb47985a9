// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "ToolPort.h"

namespace tarnflow::phonesim::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Single-byte request codes, each sent as a whole request; the jump rows show that each kJump that
// is carried out adds one to Stats().jumps.
constexpr uint8_t kDlStart = 0xA0;
constexpr uint8_t kJump = 0xC0;
// Every erase in this file starts here, so the blocks that follow land at kBase, kBase + kBlock,
// kBase + 2 * kBlock in the order they are taken, as the Flash checks read them back.
constexpr uint32_t kBase = 0x10000;

// Three blocks from different MakeBlock seeds, so a Flash check can tell which block ended up in
// which place.
const Bytes kB0 = MakeBlock(100);
const Bytes kB1 = MakeBlock(101);
const Bytes kB2 = MakeBlock(102);
// A block of 0xFF bytes: what these checks expect at a place that was erased but never written.
const Bytes kErased(kBlock, 0xFF);

// Erase request with code 0xEE covering `count` blocks from kBase. For example, count 3 covers
// kBase up to kBase + 3 * kBlock, and the rows then send up to three blocks into it.
Bytes EraseBlocks(uint32_t count) {
    return EraseRequest(0xEE, kBase, count * kBlock);
}

// Builds the fault in field order. `always` and `damaged` default to false, so most rows give only
// kind, target and index. The rows count the index from 0: Block 1 hits the second block sent
// (kB1), and Request 1 hits the second request.
AnswerFault Fault(AnswerFaultKind kind, FaultTarget target, uint32_t index, bool always = false,
                  bool damaged = false) {
    return {kind, target, index, always, damaged};
}

// Starts from default FaultSettings and lets the lambda set only the fields a row needs, so each
// row states just what differs from a plain phone.
FaultSettings With(std::function<void(FaultSettings&)> set) {
    FaultSettings faults;
    set(faults);
    return faults;
}

FaultSettings WithAnswerFault(AnswerFault fault) {
    return With([fault](FaultSettings& f) { f.answerFaults.push_back(fault); });
}

// One parameterised case. `check` runs against a bench that has already started. `baud` and
// `flowControl` go into PhoneOptions and Bench::Start. The rows that read XON/XOFF bytes
// themselves with ReadRaw set flowControl to false.
struct FaultRow {
    const char* name;
    FaultSettings faults;
    std::function<void(Bench&)> check;
    uint32_t baud = 0;
    bool flowControl = true;
};

// gtest calls this to print a parameter in failure output; printing only the name keeps the fault
// settings and the lambda out of the message.
void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

// After the phone has dealt with everything sent: nothing came back and nothing was put on
// the line beyond `answers`.
void ExpectNoAnswer(Bench& bench, uint32_t answers) {
    // Waits until the phone has handled all input first; otherwise a late answer could still be on
    // its way and HasInput would pass too early.
    ASSERT_TRUE(bench.WaitHandled());
    EXPECT_EQ(bench.phone.Stats().answersSent, answers);
    EXPECT_FALSE(bench.tool->HasInput());
}

const FaultRow kRows[] = {
    {"SilentFromRequest", With([](FaultSettings& f) { f.silentFromRequest = 1; }),
     [](Bench& b) {
         // The fault starts at request index 1: the first request is answered, and nothing after
         // it is. Requests() holds only that first one, and jumps stays 0, so the later requests
         // are neither recorded nor carried out.
         EXPECT_EQ(b.tool->Exchange({kDlStart}), kRequestAck);
         ASSERT_TRUE(b.tool->SendRequest({kJump}));
         ASSERT_TRUE(b.tool->SendRequest({kDlStart}));
         ExpectNoAnswer(b, 1);
         EXPECT_TRUE(b.phone.Stats().silent);
         EXPECT_EQ(b.phone.Requests().size(), 1u);
         EXPECT_EQ(b.phone.Stats().jumps, 0u);
     }},
    {"SilentFromBlock", With([](FaultSettings& f) { f.silentFromBlock = 1; }),
     [](Bench& b) {
         // Silent from block index 1: kB0 is acked, kB1 is neither acked nor written. The two
         // answers are the erase ack and kB0's ack, and the second place still reads as erased.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         ASSERT_TRUE(b.tool->Send(kB1));
         ASSERT_TRUE(b.tool->SendRequest({kDlStart}));
         ExpectNoAnswer(b, 2);
         EXPECT_EQ(b.Flash(kBase, 2), Concat({kB0, kErased}));
         EXPECT_EQ(b.phone.Stats().blocksReceived, 1u);
     }},
    {"LoseBlockAnswerOnce", WithAnswerFault(Fault(AnswerFaultKind::Lose, FaultTarget::Block, 1)),
     [](Bench& b) {
         // Only the answer to kB1 is lost. The block itself is written, and after the Retry Packet
         // the resent kB1 is acked and lands in the same second place, so three blocks fill
         // exactly three places.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         ASSERT_TRUE(b.tool->Send(kB1));
         ExpectNoAnswer(b, 2);
         EXPECT_EQ(b.Flash(kBase + kBlock), kB1);  // written all the same
         EXPECT_EQ(b.tool->ExchangeBlock(RetryPacket()), kRetryAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         EXPECT_EQ(b.tool->ExchangeBlock(kB2), AckFor(kB2));
         EXPECT_EQ(b.Flash(kBase, 3), Concat({kB0, kB1, kB2}));
     }},
    {"LoseBlockAnswerAlways",
     WithAnswerFault(Fault(AnswerFaultKind::Lose, FaultTarget::Block, 1, true)),
     [](Bench& b) {
         // With `always` set, the resent kB1 loses its answer too. After the retry the answer
         // count rises only by the retry ack (2 to 3), yet the phone still counts three blocks
         // received.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         ASSERT_TRUE(b.tool->Send(kB1));
         ExpectNoAnswer(b, 2);
         EXPECT_EQ(b.tool->ExchangeBlock(RetryPacket()), kRetryAck);
         ASSERT_TRUE(b.tool->Send(kB1));
         ExpectNoAnswer(b, 3);
         EXPECT_EQ(b.phone.Stats().blocksReceived, 3u);
     }},
    {"DamageRequestAnswer",
     WithAnswerFault(Fault(AnswerFaultKind::Damage, FaultTarget::Request, 1)),
     [](Bench& b) {
         // Request index 1 is the first jump. Its answer comes back as other bytes, yet jumps
         // reaches 2, so the jump behind the damaged answer was still carried out.
         EXPECT_EQ(b.tool->Exchange({kDlStart}), kRequestAck);
         EXPECT_EQ(b.tool->Exchange({kJump}), (Bytes{0x02, 0x6A, 0xD2}));
         EXPECT_EQ(b.tool->Exchange({kJump}), kRequestAck);
         EXPECT_EQ(b.phone.Stats().jumps, 2u);  // the damaged answer's jump was made
     }},
    {"DamageBlockAnswer", WithAnswerFault(Fault(AnswerFaultKind::Damage, FaultTarget::Block, 0)),
     [](Bench& b) {
         // Index 0 damages the first block's answer: it still begins with 0x02 but does not match
         // AckFor(kB0). kB0 is written all the same, and after the retry the resent kB0 is acked.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(2)), kRequestAck);
         const std::optional<Bytes> answer = b.tool->ExchangeBlock(kB0);
         ASSERT_TRUE(answer.has_value());
         EXPECT_EQ((*answer)[0], 0x02);
         EXPECT_NE(*answer, AckFor(kB0));
         EXPECT_EQ(b.Flash(kBase), kB0);
         EXPECT_EQ(b.tool->ExchangeBlock(RetryPacket()), kRetryAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
     }},
    {"NakResendRequest",
     WithAnswerFault(Fault(AnswerFaultKind::NakResend, FaultTarget::Request, 0)),
     [](Bench& b) {
         // The first request is refused. Because `always` is false, the same jump sent again is
         // carried out normally.
         EXPECT_EQ(b.tool->Exchange({kJump}), (Bytes{0xA1, 0x00, 0x00}));
         EXPECT_EQ(b.phone.Stats().jumps, 0u);  // refused, not made
         EXPECT_EQ(b.tool->Exchange({kJump}), kRequestAck);
         EXPECT_EQ(b.phone.Stats().jumps, 1u);
     }},
    {"NakResendBlock", WithAnswerFault(Fault(AnswerFaultKind::NakResend, FaultTarget::Block, 1)),
     [](Bench& b) {
         // kB1 is refused and not written, so the second place stays erased until the retry and
         // resend fill it.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), (Bytes{0xA1, 0x00, 0x00}));
         EXPECT_EQ(b.Flash(kBase + kBlock), kErased);
         // The tool asks again with the Retry Packet: the block goes to its own place.
         EXPECT_EQ(b.tool->ExchangeBlock(RetryPacket()), kRetryAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         EXPECT_EQ(b.Flash(kBase, 2), Concat({kB0, kB1}));
     }},
    {"NakModelMismatchRequest",
     WithAnswerFault(Fault(AnswerFaultKind::NakModelMismatch, FaultTarget::Request, 0)),
     [](Bench& b) {
         // Only a warning: the erase is made and its blocks are taken.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), (Bytes{0xA2, 0x00, 0x00}));
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         EXPECT_EQ(b.Flash(kBase), kB0);
     }},
    {"NakModelMismatchBlock",
     WithAnswerFault(Fault(AnswerFaultKind::NakModelMismatch, FaultTarget::Block, 0)),
     [](Bench& b) {
         // The refusal here does not stop the write: kB0 sits at kBase, and kB1 follows into the
         // next place, not into kB0's.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(2)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), (Bytes{0xA2, 0x00, 0x00}));
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         EXPECT_EQ(b.Flash(kBase, 2), Concat({kB0, kB1}));
     }},
    {"NakInvalidCmdRequest",
     WithAnswerFault(Fault(AnswerFaultKind::NakInvalidCmd, FaultTarget::Request, 0)),
     [](Bench& b) {
         // No `damaged` flag: this exact answer matches the plain refusal in PhoneFramingTest's
         // RequestsItCannotCarryOutAreRefused.
         EXPECT_EQ(b.tool->Exchange({kDlStart}), (Bytes{0xA3, 0x9E, 0x4C}));
     }},
    {"NakInvalidCmdRequestDamaged",
     WithAnswerFault(Fault(AnswerFaultKind::NakInvalidCmd, FaultTarget::Request, 0, false, true)),
     [](Bench& b) {
         // With `damaged` set, the answer differs from the plain one above only in its last byte
         // (0x4C becomes 0x4D).
         EXPECT_EQ(b.tool->Exchange({kDlStart}), (Bytes{0xA3, 0x9E, 0x4D}));
     }},
    {"NakInvalidCmdBlock",
     WithAnswerFault(Fault(AnswerFaultKind::NakInvalidCmd, FaultTarget::Block, 0)),
     [](Bench& b) {
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(2)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), (Bytes{0xA3, 0x9E, 0x4C}));
         // Not taken: the next block arriving goes to the same place.
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         // kB0 was never written, so kB1 took the first place and the second place is left erased.
         EXPECT_EQ(b.Flash(kBase, 2), Concat({kB1, kErased}));
     }},
    {"NakFailedRequest",
     WithAnswerFault(Fault(AnswerFaultKind::NakFailed, FaultTarget::Request, 0)),
     [](Bench& b) {
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), (Bytes{0xA4, 0x00, 0x00}));
         // Not erased, so no blocks are awaited: the next request is answered at once.
         EXPECT_EQ(b.tool->Exchange({kDlStart}), kRequestAck);
     }},
    {"NakFailedBlockDamaged",
     WithAnswerFault(Fault(AnswerFaultKind::NakFailed, FaultTarget::Block, 1, false, true)),
     [](Bench& b) {
         // Damaged refusal of block index 1: compared with the plain 0xA4 answer in
         // NakFailedRequest, only the last byte differs, and kB1 is not written.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(2)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), (Bytes{0xA4, 0x00, 0x01}));
         EXPECT_EQ(b.Flash(kBase + kBlock), kErased);
     }},
    {"SlowErase", With([](FaultSettings& f) { f.slowEraseMs = 300; }),
     [](Bench& b) {
         // The DlStart exchange comes first, so the timer below measures only the erase exchange,
         // which must take at least slowEraseMs.
         EXPECT_EQ(b.tool->Exchange({kDlStart}), kRequestAck);
         const auto start = SteadyClock::now();
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), kRequestAck);
         EXPECT_GE(SteadyClock::now() - start, milliseconds(300));
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
     }},
    {"PacedAtLineRate",
     {},
     [](Bench& b) {
         // The baud for this row is set after the lambda. The 150 ms bound sits under the 178 ms
         // worked out below, which leaves some slack for timing.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), kRequestAck);
         // 1024 bytes at 57600 bit/s, 10 bits a byte: about 178 ms on the line.
         const auto start = SteadyClock::now();
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         EXPECT_GE(SteadyClock::now() - start, milliseconds(150));
     },
     57600},
    {"UnplugAtBlock", With([](FaultSettings& f) { f.unplugAtBlock = 1; }),
     [](Bench& b) {
         // Before the fault fires, the phone's device link exists as a symlink inside this test's
         // temporary directory.
         ASSERT_FALSE(b.phone.DeviceLink().empty());
         EXPECT_TRUE(std::filesystem::is_symlink(b.phone.DeviceLink()));
         // Unplug at block index 1: kB0 is acked, then sending kB1 makes the phone hang up. It
         // removes its link and leaves the second place unwritten.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(2)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         ASSERT_TRUE(b.tool->Send(kB1));
         EXPECT_TRUE(b.tool->WaitHangUp());
         EXPECT_FALSE(
             std::filesystem::exists(std::filesystem::symlink_status(b.phone.DeviceLink())));
         EXPECT_TRUE(b.phone.Stats().unplugged);
         EXPECT_EQ(b.Flash(kBase + kBlock), kErased);
         // The next phone may get the same node and the same entry name; stopping this one
         // afterwards leaves that phone's entry alone.
         std::filesystem::create_symlink(b.phone.SlavePath(), b.phone.DeviceLink());
         // Stop after the unplug must not remove a link it no longer owns; this link was recreated
         // by the test.
         b.phone.Stop();
         EXPECT_TRUE(std::filesystem::is_symlink(b.phone.DeviceLink()));
         // The test removes the recreated link itself once the check is done.
         std::filesystem::remove(b.phone.DeviceLink());
     }},
    {"RawXonXoff", With([](FaultSettings& f) { f.rawXonXoff = true; }),
     [](Bench& b) {
         // With XON/XOFF on, the tool's port swallows the raw 0x13 of the check value.
         const Bytes block = BlockWithCheckByte(0x13);
         // The answer still arrives, but it does not equal the expected ack.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), kRequestAck);
         const std::optional<Bytes> answer = b.tool->ExchangeBlock(block);
         ASSERT_TRUE(answer.has_value());
         EXPECT_NE(*answer, AckFor(block));
     }},
    {"XoffDuringEraseOnTheWire", With([](FaultSettings& f) {
         // The 50 ms slow erase gives the phone time to send XOFF (0x13) and then XON (0x11)
         // before the erase's answer frame.
         f.xoffDuringErase = true;
         f.slowEraseMs = 50;
     }),
     [](Bench& b) {
         ASSERT_TRUE(b.tool->SendRequest(EraseBlocks(1)));
         // flowControl is false for this row, so the tool's port passes the raw flow bytes through
         // and ReadRaw sees them in order ahead of the answer frame.
         EXPECT_EQ(b.tool->ReadRaw(7), (Bytes{0x13, 0x11, 0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
     },
     0, false},
    {"XoffDuringEraseSwallowedByTheTool", With([](FaultSettings& f) { f.xoffDuringErase = true; }),
     [](Bench& b) {
         // With flow control on, the port consumes the XOFF/XON pair, and the exchange sees only
         // the answer.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(1)), kRequestAck);
         // The tool's output runs again after the XON: the block gets through.
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
     }},
    {"XoffHoldOnTheWire", With([](FaultSettings& f) {
         // Going by the checks below, the hold comes at block index 1 (kB1) and lasts at least 200
         // ms.
         f.xoffHold = XoffHold{1, 200};
     }),
     [](Bench& b) {
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         const auto start = SteadyClock::now();
         // The ack decodes, and then the XOFF and XON bytes are still waiting raw on the line. The
         // time span from before kB1 covers the whole hold.
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         EXPECT_EQ(b.tool->ReadRaw(1), Bytes{0x13});
         EXPECT_EQ(b.tool->ReadRaw(1), Bytes{0x11});
         EXPECT_GE(SteadyClock::now() - start, milliseconds(200));
         // Once only: the same place again is answered plainly.
         EXPECT_EQ(b.tool->ExchangeBlock(RetryPacket()), kRetryAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         EXPECT_EQ(b.tool->ExchangeBlock(kB2), AckFor(kB2));
         // No further flow bytes arrived for the retry, the resent kB1 or kB2, and the phone
         // counts exactly one hold.
         EXPECT_FALSE(b.tool->HasInput());
         EXPECT_EQ(b.phone.Stats().xoffHolds, 1u);
     },
     0, false},
    {"XoffHoldSwallowedByTheTool", With([](FaultSettings& f) {
         f.xoffHold = XoffHold{1, 200};
     }),
     [](Bench& b) {
         // Here flow control is on, so the tool's port consumes the hold's XOFF/XON. The three
         // blocks still fill their three places in order.
         EXPECT_EQ(b.tool->Exchange(EraseBlocks(3)), kRequestAck);
         EXPECT_EQ(b.tool->ExchangeBlock(kB0), AckFor(kB0));
         EXPECT_EQ(b.tool->ExchangeBlock(kB1), AckFor(kB1));
         // Held until the XON; then the block goes to its own place.
         EXPECT_EQ(b.tool->ExchangeBlock(kB2), AckFor(kB2));
         EXPECT_EQ(b.Flash(kBase, 3), Concat({kB0, kB1, kB2}));
         EXPECT_EQ(b.phone.Stats().xoffHolds, 1u);
     }},
};

// Fixture that gives each test its own temporary directory for the phone's device link. TearDown
// deletes that directory and everything in it, including links a row leaves behind.
class PhoneFault : public ::testing::TestWithParam<FaultRow> {
  protected:
    void TearDown() override {
        if (!linkDir_.empty()) {
            std::filesystem::remove_all(linkDir_);
        }
    }

    // mkdtemp replaces the XXXXXX in place and returns null on failure. linkDir_ then stays empty,
    // the test's assert stops it, and TearDown has nothing to remove.
    std::string MakeLinkDir() {
        char pattern[] = "/tmp/phonesim-fault-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        linkDir_ = dir != nullptr ? dir : "";
        return linkDir_;
    }

    std::string linkDir_;
};

// Copies the row's baud and faults into PhoneOptions and places the link in this test's fresh
// directory; the row's check then runs on the started bench.
TEST_P(PhoneFault, ShowsOnTheLine) {
    const FaultRow& row = GetParam();
    PhoneOptions options;
    options.baud = row.baud;
    options.faults = row.faults;
    const std::string dir = MakeLinkDir();
    ASSERT_FALSE(dir.empty());
    options.deviceLink = dir + "/tfusbmd00";
    Bench bench;
    // If Start fails, the phone's error text is printed with the failure.
    ASSERT_TRUE(bench.Start(options, row.flowControl)) << bench.phone.Error();
    row.check(bench);
}

// Names each instance after its row, so row names must be unique and made only of characters gtest
// allows in test names.
INSTANTIATE_TEST_SUITE_P(Rows, PhoneFault, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnflow::phonesim::testing
