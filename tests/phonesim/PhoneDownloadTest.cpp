// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "ToolPort.h"
#include "comm/FrameCodec.h"

namespace tarnflow::phonesim::testing {
namespace {

// These are the first bytes of the requests, which Codes reads back from each RequestRecord.
constexpr uint8_t kDlStart = 0xA0;
constexpr uint8_t kJump = 0xC0;
constexpr uint8_t kErase = 0xEE;
constexpr uint8_t kErase2 = 0xEF;

// Codes reduces the phone's request log to its codes in arrival order, so a whole sequence can be
// checked in one comparison. Image blocks do not show up here: four blocks and four requests still
// give four codes.
std::vector<uint8_t> Codes(const std::vector<RequestRecord>& requests) {
    std::vector<uint8_t> codes;
    for (const RequestRecord& request : requests) {
        codes.push_back(request.code);
    }
    return codes;
}

// This is a full download: start, jump, an erase at 0x10000 for four blocks, the four blocks, then
// a closing jump.
TEST(PhoneDownload, PhoneImageAtItsEraseAddress) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    constexpr uint32_t kAddress = 0x10000;
    const std::vector<Bytes> blocks = {MakeBlock(1), MakeBlock(2), MakeBlock(3), MakeBlock(4)};

    EXPECT_EQ(tool.Exchange({kDlStart}), kRequestAck);
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);
    const Bytes erase = EraseRequest(kErase, kAddress, 4 * kBlock);
    EXPECT_EQ(tool.Exchange(erase), kRequestAck);
    for (const Bytes& block : blocks) {
        EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
    }
    // The jump sent before the erase does not count as the final one; finalJump only turns true
    // with the jump after the last block.
    EXPECT_FALSE(bench.phone.Stats().finalJump);
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);

    // The blocks land back to back from the erase address. The block just before and the block
    // just after still read as erased 0xFF.
    EXPECT_EQ(bench.Flash(kAddress, 4), Concat(blocks));
    EXPECT_EQ(bench.Flash(kAddress - kBlock), Bytes(kBlock, 0xFF));
    EXPECT_EQ(bench.Flash(kAddress + 4 * kBlock), Bytes(kBlock, 0xFF));
    const std::vector<RequestRecord> requests = bench.phone.Requests();
    // Four requests and four blocks were sent, but only the requests are logged.
    EXPECT_EQ(Codes(requests), (std::vector<uint8_t>{kDlStart, kJump, kErase, kJump}));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].bytes, erase);
    const PhoneStats stats = bench.phone.Stats();
    EXPECT_EQ(stats.jumps, 2u);
    EXPECT_TRUE(stats.finalJump);
    EXPECT_EQ(stats.blocksReceived, 4u);
    // Eight answers come from four request acknowledgements plus four block acknowledgements.
    EXPECT_EQ(stats.answersSent, 8u);
    EXPECT_EQ(stats.completedSequences, 1u);
    EXPECT_EQ(stats.badFrames, 0u);
}

// For the 0xEF erase the address field names an area, here 3. Blocks fill that area from offset
// zero, and the other areas and the main flash stay 0xFF.
TEST(PhoneDownload, VpxAreaFromOffsetZero) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    const std::vector<Bytes> blocks = {MakeBlock(7), MakeBlock(8), MakeBlock(9)};

    EXPECT_EQ(tool.Exchange({kDlStart}), kRequestAck);
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);
    // A length that is no whole number of blocks takes the whole blocks only.
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase2, 3, 3 * kBlock + 100)), kRequestAck);
    for (const Bytes& block : blocks) {
        EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
    }
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);

    EXPECT_EQ(bench.phone.ReadArea(3, 0, 3 * kBlock), Concat(blocks));
    for (const int other : {1, 2, 4, 5, 6}) {
        EXPECT_EQ(bench.phone.ReadArea(other, 0, kBlock), Bytes(kBlock, 0xFF)) << other;
    }
    EXPECT_EQ(bench.Flash(0), Bytes(kBlock, 0xFF));
    EXPECT_TRUE(bench.phone.Stats().finalJump);
    EXPECT_EQ(bench.phone.Stats().completedSequences, 1u);
}

TEST(PhoneDownload, EraseClearsAndAnUnfinishedImageEndsWithoutFinalJump) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    const Bytes first = MakeBlock(1);
    const Bytes second = MakeBlock(2);
    // The phone accepts an erase without a preceding start or jump request.
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase2, 2, 2 * kBlock)), kRequestAck);
    EXPECT_EQ(tool.ExchangeBlock(first), AckFor(first));
    EXPECT_EQ(tool.ExchangeBlock(second), AckFor(second));
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);
    EXPECT_TRUE(bench.phone.Stats().finalJump);

    // A new erase of the area: one block comes, the jump follows before the second.
    const Bytes replacement = MakeBlock(3);
    // A second erase of the same area sets its two block places back to 0xFF before any new block
    // comes.
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase2, 2, 2 * kBlock)), kRequestAck);
    EXPECT_EQ(bench.phone.ReadArea(2, 0, 2 * kBlock), Bytes(2 * kBlock, 0xFF));
    EXPECT_EQ(tool.ExchangeBlock(replacement), AckFor(replacement));
    // Waiting for a block, the phone takes the stalled request as one.
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);
    // Only place 0 was rewritten, and place 1 stays erased. finalJump drops back to false because
    // it follows the latest jump, and this one came before the image was complete, while jumps
    // counts both jumps.
    EXPECT_EQ(bench.phone.ReadArea(2, 0, 2 * kBlock), Concat({replacement, Bytes(kBlock, 0xFF)}));
    EXPECT_FALSE(bench.phone.Stats().finalJump);
    EXPECT_EQ(bench.phone.Stats().jumps, 2u);
}

// After b0 and b1 the retry packet moves the write position back by one, so b1Again replaces b1 at
// place 1 and place 2 stays 0xFF until b2 arrives.
TEST(PhoneDownload, RetryPacketMidSequenceRewritesTheLastPlace) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    const Bytes b0 = MakeBlock(10), b1 = MakeBlock(11), b1Again = MakeBlock(12), b2 = MakeBlock(13);
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase, 0, 3 * kBlock)), kRequestAck);
    EXPECT_EQ(tool.ExchangeBlock(b0), AckFor(b0));
    EXPECT_EQ(tool.ExchangeBlock(b1), AckFor(b1));
    // The retry packet is sent like a block but gets kRetryAck rather than a check-value
    // acknowledgement.
    EXPECT_EQ(tool.ExchangeBlock(RetryPacket()), kRetryAck);
    EXPECT_EQ(tool.ExchangeBlock(b1Again), AckFor(b1Again));
    EXPECT_EQ(bench.Flash(0, 3), Concat({b0, b1Again, Bytes(kBlock, 0xFF)}));
    EXPECT_EQ(tool.ExchangeBlock(b2), AckFor(b2));
    EXPECT_EQ(bench.Flash(0, 3), Concat({b0, b1Again, b2}));
    const PhoneStats stats = bench.phone.Stats();
    EXPECT_EQ(stats.retryPackets, 1u);
    // blocksReceived is 4 (b0, b1, b1Again and b2), so the retry packet is not counted as a block,
    // and the sequence still completes only once.
    EXPECT_EQ(stats.blocksReceived, 4u);
    EXPECT_EQ(stats.completedSequences, 1u);
}

TEST(PhoneDownload, RetryPacketAfterTheLastBlockRewritesIt) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    const Bytes b0 = MakeBlock(20), b1 = MakeBlock(21), b1Again = MakeBlock(22);
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase, 0x8000, 2 * kBlock)), kRequestAck);
    EXPECT_EQ(tool.ExchangeBlock(b0), AckFor(b0));
    EXPECT_EQ(tool.ExchangeBlock(b1), AckFor(b1));
    // The tool never saw the last answer and asks for the block again.
    EXPECT_EQ(tool.ExchangeBlock(RetryPacket()), kRetryAck);
    EXPECT_EQ(tool.ExchangeBlock(b1Again), AckFor(b1Again));
    // With an erase of two blocks the sequence was already complete, yet b1Again still replaces
    // place 1. Place 2, past the erase length, is not written.
    EXPECT_EQ(bench.Flash(0x8000, 3), Concat({b0, b1Again, Bytes(kBlock, 0xFF)}));
    EXPECT_EQ(tool.Exchange({kJump}), kRequestAck);
    EXPECT_TRUE(bench.phone.Stats().finalJump);
    EXPECT_EQ(bench.phone.Stats().completedSequences, 1u);
}

TEST(PhoneDownload, EraseSentAgainWhileBlocksAreAwaitedRestartsCounting) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    // The tool missed the first erase's answer and sends a (here different) erase again.
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase, 0x20000, 2 * kBlock)), kRequestAck);
    // The later erase replaces the earlier one, and the block count starts again from its address.
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase, 0x30000, 2 * kBlock)), kRequestAck);
    const Bytes b0 = MakeBlock(30), b1 = MakeBlock(31);
    EXPECT_EQ(tool.ExchangeBlock(b0), AckFor(b0));
    EXPECT_EQ(tool.ExchangeBlock(b1), AckFor(b1));
    EXPECT_EQ(bench.Flash(0x30000, 2), Concat({b0, b1}));
    // Nothing goes to the first erase's address, which still reads 0xFF, and only one sequence
    // completes.
    EXPECT_EQ(bench.Flash(0x20000, 2), Bytes(2 * kBlock, 0xFF));
    EXPECT_EQ(Codes(bench.phone.Requests()), (std::vector<uint8_t>{kErase, kErase}));
    EXPECT_EQ(bench.phone.Stats().completedSequences, 1u);
}

TEST(PhoneDownload, StalledPartialBlockIsDiscarded) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    EXPECT_EQ(tool.Exchange(EraseRequest(kErase, 0, kBlock)), kRequestAck);
    const Bytes source = MakeBlock(40);
    // 300 bytes is less than a block, so the phone waits and then drops these bytes without
    // sending any answer.
    const Bytes partial(source.begin(), source.begin() + 300);
    ASSERT_TRUE(tool.Send(partial));
    ASSERT_TRUE(bench.WaitHandled());
    EXPECT_EQ(bench.phone.Stats().discardedPartials, 1u);
    EXPECT_FALSE(tool.HasInput());
    const Bytes block = MakeBlock(41);
    // The next full block still goes to place 0, so the dropped bytes did not use up a place.
    EXPECT_EQ(tool.ExchangeBlock(block), AckFor(block));
    EXPECT_EQ(bench.Flash(0), block);
}

TEST(PhoneDownload, RawBlocksTakeAnyBytes) {
    Bench bench;
    ASSERT_TRUE(bench.Start());
    ToolPort& tool = *bench.tool;
    // Erase frame, its zero fill and the first block in one write: the fill is no block data.
    uint8_t frame[kFrameWorkSize];
    const Bytes erase = EraseRequest(kErase, 0x4000, 2 * kBlock);
    const size_t frameLength = EncodeFrame(erase.data(), erase.size(), true, frame);
    // A block made almost entirely of 0x7E, with 0x7D near the front, still has to be stored byte
    // for byte.
    Bytes first(kBlock, 0x7E);
    first[0] = 0x00;
    first[1] = 0x7D;
    // The erase frame and the first block go out in a single write. The two answers are then read
    // back in order, the request acknowledgement before the block's.
    ASSERT_TRUE(tool.Send(Concat({Bytes(frame, frame + frameLength), first})));
    EXPECT_EQ(tool.ReadAnswer(), kRequestAck);
    EXPECT_EQ(tool.ReadAnswer(), AckFor(first));
    const Bytes second = MakeBlock(50);
    EXPECT_EQ(tool.ExchangeBlock(second), AckFor(second));
    // Both blocks are stored back to back from the erase address 0x4000, unchanged.
    EXPECT_EQ(bench.Flash(0x4000, 2), Concat({first, second}));
}

}  // namespace
}  // namespace tarnflow::phonesim::testing
