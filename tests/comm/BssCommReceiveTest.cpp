// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <vector>

#include "comm/bsscomm.h"
#include "support/FakeOwner.h"
#include "support/TextQueue.h"

namespace tarnflow {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeOwner;

// The exact text queued as a TEXT_ERROR for each rejected frame; tests compare it byte for byte,
// leading and trailing newlines included.
const char* const kBadFrame = "\n[RX]Bad CRC in response packet\n";

// The receive path of a link object without a port: chunks go straight into ProcessReceived,
// as the receive thread would hand them over.
class BssCommReceive : public ::testing::Test {
  protected:
    // Attach routes notices to owner and texts to queue. The entryIndex of 7 comes back as the
    // second field of every message (see kPacket and kText). frameMode 1 selects the FCS decoder;
    // test VerifyingDecoderBeforeTheFirstRequest sets 0 to get the CRC-30 decoder.
    void SetUp() override {
        link.Attach(&owner, &queue);
        link.entryIndex = 7;
        link.frameMode = 1;
    }
    // The result is 1 for every chunk taken in, including rejected frames, and 0 when the chunk
    // overflowed the receive buffer (see OverflowDropsTheBurstSilently).
    int Feed(const Bytes& chunk) {
        return link.ProcessReceived(chunk.data(), static_cast<int>(chunk.size()), 7);
    }
    // Copies the first n bytes of the most recently delivered response; a dropped packet leaves
    // the earlier response in place.
    Bytes Response(size_t n) const {
        Bytes out(n);
        link.CopyResponse(out.data(), n);
        return out;
    }
    // Draining empties the owner, so each call sees only what was posted since the previous call.
    std::vector<Message> Messages() { return owner.DrainMessages(); }
    std::vector<CTextQItem> Texts() { return testing::DrainTexts(queue); }

    FakeOwner owner;
    CTextQ queue;
    CBssComm link;
};

// kPacket announces a delivered response and kText a queued text, both for entry 7.
const Message kPacket{WM_RX_PACKET, 7, 0};
const Message kText{WM_TEXT_QUEUED, 7, 0};

// 7E 02 6A then D3 7E is one frame split over two chunks of the same burst: nothing is posted
// after the first chunk, and the packet keeps the two FCS bytes 6A D3.
TEST_F(BssCommReceive, SplitResponseIsDeliveredOnce) {
    EXPECT_EQ(Feed({0x7E, 0x02, 0x6A}), 1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Feed({0xD3, 0x7E}), 1);
    EXPECT_EQ(Messages(), std::vector<Message>{kPacket});
    EXPECT_EQ(Response(3), (Bytes{0x02, 0x6A, 0xD3}));
    EXPECT_TRUE(Texts().empty());
}

// The three stripped bytes 7D 5E 02 decode to 7E 02, and the third stripped byte, 02, stays at
// position 2.
TEST_F(BssCommReceive, UnescapedPacketLeavesTheStrippedTail) {
    Feed({0x7E, 0x7D, 0x5E, 0x02, 0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kPacket});
    EXPECT_EQ(Response(3), (Bytes{0x7E, 0x02, 0x02}));
}

// A lone flag is an empty frame. Feed still returns 1, and the rejection shows up only as a queued
// error text.
TEST_F(BssCommReceive, RejectedFrameQueuesTheErrorText) {
    EXPECT_EQ(Feed({0x7E}), 1);
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].type, TEXT_ERROR);
    EXPECT_EQ(texts[0].text, kBadFrame);
}

// With frameMode 0, a three-byte FCS response is rejected. A frame carrying the CRC-30 of 02 is
// accepted.
TEST_F(BssCommReceive, VerifyingDecoderBeforeTheFirstRequest) {
    link.frameMode = 0;
    Feed({0x7E, 0x02, 0x6A, 0xD3, 0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    Feed({0x7E, 0x02, 0x3F, 0xFE, 0xAC, 0x60, 0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kPacket});
    // The CRC-30 bytes stay in the packet.
    EXPECT_EQ(Response(5), (Bytes{0x02, 0x3F, 0xFE, 0xAC, 0x60}));
}

// 512 bytes fill the receive buffer. The next chunk overflows, Feed returns 0, and neither a
// notice nor a text is posted.
TEST_F(BssCommReceive, OverflowDropsTheBurstSilently) {
    EXPECT_EQ(Feed(Bytes(512, 0x41)), 1);
    EXPECT_EQ(Feed({0x7E, 0x02, 0x6A, 0xD3, 0x7E}), 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(BssCommReceive, PacketLongerThanTheResponseBufferIsDropped) {
    // 503 bytes on the line strip to 501: too long for responseBuffer, so nothing is delivered
    // and the earlier response stays intact.
    Feed({0x7E, 0x02, 0x6A, 0xD3, 0x7E});
    // Discards the packet notice of the first frame, so the next check sees only the bad-frame
    // text.
    Messages();
    Bytes frame(503, 0x55);
    frame.front() = 0x7E;
    frame.back() = 0x7E;
    EXPECT_EQ(Feed(frame), 1);
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    EXPECT_EQ(Texts().at(0).text, kBadFrame);
    EXPECT_EQ(Response(3), (Bytes{0x02, 0x6A, 0xD3}));
}

// 502 bytes minus the two flags leave 500. This is the longest packet that test
// PacketLongerThanTheResponseBufferIsDropped does not reject.
TEST_F(BssCommReceive, PacketOfExactlyTheResponseBufferIsDelivered) {
    Bytes frame(502, 0x33);
    frame.front() = 0x7E;
    frame.back() = 0x7E;
    Feed(frame);
    EXPECT_EQ(Messages(), std::vector<Message>{kPacket});
    EXPECT_EQ(Response(kResponseBufferSize), Bytes(kResponseBufferSize, 0x33));
}

// After BeginBurst, D3 7E has no opening flag of its own, so the half frame can never complete.
TEST_F(BssCommReceive, BeginBurstForgetsAnUnfinishedFrame) {
    Feed({0x7E, 0x02, 0x6A});
    link.BeginBurst();
    Feed({0xD3, 0x7E});
    EXPECT_TRUE(Messages().empty());
}

// While the first text still waits in the queue, each further identical bad frame only raises its
// repeat count, and no further notice is posted.
TEST_F(BssCommReceive, RepeatedBadFramesAreOneWaitingTextWithOneNotice) {
    for (int i = 0; i < 1000; ++i) {
        Feed({0x7E});
    }
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, kBadFrame);
    EXPECT_EQ(texts[0].repeat, 1000);
    // Taken out: the next bad frame is a new text with its own notice.
    Feed({0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].repeat, 1);
}

// Muting covers the line's own error texts: empty frames, packets too long for responseBuffer, and
// PostErrorText. It leaves out packet delivery and the progress texts of requests.
TEST_F(BssCommReceive, MutedLineQueuesNoTextButStillDeliversPackets) {
    EXPECT_FALSE(link.LineTextsMuted());
    link.MuteLineTexts(true);
    Feed({0x7E});
    Bytes tooLong(503, 0x55);  // a packet too long for responseBuffer: a bad frame's text too
    tooLong.front() = 0x7E;
    tooLong.back() = 0x7E;
    Feed(tooLong);
    link.PostErrorText("\nFail to read\n");
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Texts().empty());
    // Muted texts do not reach the queue's log either.
    EXPECT_TRUE(queue.Log().empty());

    Feed({0x7E, 0x02, 0x6A, 0xD3, 0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kPacket});
    // The requests' own texts go on.
    link.PostProgressText("Jump 요청");
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    ASSERT_EQ(Texts().size(), 1u);

    link.MuteLineTexts(false);
    Feed({0x7E});
    EXPECT_EQ(Messages(), std::vector<Message>{kText});
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, kBadFrame);
}

}  // namespace
}  // namespace tarnflow
