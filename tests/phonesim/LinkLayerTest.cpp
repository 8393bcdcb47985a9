// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "comm/bsscomm.h"
#include "engine/Thrdrx.h"
#include "phonesim/Phone.h"
#include "platform/PortNames.h"
#include "support/FakeOwner.h"

namespace tarnflow {
namespace {

using Bytes = std::vector<uint8_t>;
using phonesim::Phone;
using phonesim::PhoneOptions;
using testing::FakeOwner;

constexpr int kEntry = 0;

// Our own link object and receive thread on the slave of a simulated phone: what the tool
// sends is what the phone takes, and its answers decode on our side.
class LinkToPhone : public ::testing::Test {
  protected:
    void Connect(const phonesim::FaultSettings& faults = {}) {
        PhoneOptions options;
        options.faults = faults;
        ASSERT_TRUE(phone.Start(options)) << phone.Error();
        link.SetPortNumber(static_cast<uint8_t>(PortNames::NumberFor(phone.SlavePath())));
        link.entryIndex = kEntry;
        link.Attach(&owner, &queue);
        ASSERT_EQ(link.Open(), 1);
        thread.Start(&owner, &link, &queue, kEntry);
        ASSERT_TRUE(thread.Resume());
    }
    void TearDown() override {
        link.Shutdown();
        thread.Join();
        phone.Stop();
    }

    // The next answer: the first bytes of responseBuffer once WM_RX_PACKET arrived.
    Bytes Answer() {
        for (;;) {
            const auto message = owner.NextMessage();
            if (!message) {
                return {};
            }
            if (message->message == WM_RX_PACKET) {
                Bytes answer(3);
                link.CopyResponse(answer.data(), answer.size());
                return answer;
            }
        }
    }

    Bytes SendBlock(const Bytes& block) {
        link.SendImageBlock(BlockRecord{0, 0, kBlockSize, block.data()});
        return Answer();
    }

    static Bytes Block(uint32_t seed) {
        Bytes block(kBlockSize);
        for (size_t i = 0; i < block.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            block[i] = static_cast<uint8_t>(seed >> 16);
        }
        return block;
    }

    static Bytes BlockAck(const Bytes& block) {
        const uint16_t value = BlockCheckValue(block.data(), block.size());
        return {ACK, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    }

    Phone phone;
    FakeOwner owner;
    CTextQ queue;
    CBssComm link;
    CThreadRX thread;
};

const Bytes kRequestAck = {ACK, ACK_FCS_LOW, ACK_FCS_HIGH};

TEST_F(LinkToPhone, AWholePhoneImageDownload) {
    Connect();
    link.RequestDownloadStart();
    EXPECT_EQ(Answer(), kRequestAck);
    link.RequestJump();
    EXPECT_EQ(Answer(), kRequestAck);
    link.RequestFlashErase(0x10000, 3 * kBlockSize);
    EXPECT_EQ(Answer(), kRequestAck);
    std::vector<Bytes> blocks = {Block(1), Block(2), Block(3)};
    for (const auto& block : blocks) {
        EXPECT_EQ(SendBlock(block), BlockAck(block));
        EXPECT_TRUE(link.CheckBlockAck(BlockAck(block)[1], BlockAck(block)[2]));
    }
    link.RequestJump();
    EXPECT_EQ(Answer(), kRequestAck);

    Bytes written;
    for (const auto& block : blocks) {
        written.insert(written.end(), block.begin(), block.end());
    }
    EXPECT_EQ(phone.ReadFlash(0x10000, written.size()), written);
    EXPECT_EQ(phone.Stats().jumps, 2u);
    EXPECT_TRUE(phone.Stats().finalJump);
    ASSERT_EQ(phone.Requests().size(), 4u);
    EXPECT_EQ(phone.Requests()[2].bytes,
              (Bytes{0xEE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x00}));
}

TEST_F(LinkToPhone, AVpxAreaWithARetryInTheMiddle) {
    Connect();
    link.RequestDownloadStart();
    EXPECT_EQ(Answer(), kRequestAck);
    link.RequestFlashErase2(4, 2 * kBlockSize);
    EXPECT_EQ(Answer(), kRequestAck);
    const Bytes first = Block(7);
    const Bytes second = Block(8);
    EXPECT_EQ(SendBlock(first), BlockAck(first));
    // Asked again for the block just acknowledged: it is taken again at the same place.
    Bytes retry(kBlockSize, 0);
    const uint8_t signature[] = {0x01, 0x12, 0x73, 0x80, 0x40, 0x67, 0x24, 0x01};
    std::copy(std::begin(signature), std::end(signature), retry.begin());
    link.SendRawBlock(BlockRecord{0, 0, kBlockSize, retry.data()});
    EXPECT_EQ(Answer(), (Bytes{RETRY_ACK, 0x03, 0x03}));
    EXPECT_EQ(SendBlock(first), BlockAck(first));
    EXPECT_EQ(SendBlock(second), BlockAck(second));
    // Sized once and filled: g++ 12 at -O3 misreads the growth of a vector insert
    // (-Warray-bounds).
    Bytes both(first.size() + second.size());
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), both.begin()));
    EXPECT_EQ(phone.ReadArea(4, 0, both.size()), both);
    EXPECT_EQ(phone.ReadArea(3, 0, kBlockSize), Bytes(kBlockSize, 0xFF));
}

// Blocks whose check value holds a byte the line would otherwise eat or take as a flag.
TEST_F(LinkToPhone, EscapedAnswersDecodeWithSoftwareFlowControlOn) {
    Connect();
    link.RequestDownloadStart();
    ASSERT_EQ(Answer(), kRequestAck);
    const uint8_t special[] = {0x11, 0x13, 0x7D, 0x7E, 0x7F};
    std::vector<Bytes> blocks;
    for (uint8_t byte : special) {
        for (uint32_t seed = 0;; ++seed) {
            Bytes block = Block(seed * 31 + byte);
            const uint16_t value = BlockCheckValue(block.data(), block.size());
            if ((value >> 8) == byte || (value & 0xFF) == byte) {
                blocks.push_back(block);
                break;
            }
        }
    }
    link.RequestFlashErase(0, static_cast<uint32_t>(blocks.size()) * kBlockSize);
    ASSERT_EQ(Answer(), kRequestAck);
    for (const auto& block : blocks) {
        EXPECT_EQ(SendBlock(block), BlockAck(block));
    }
}

// Longer than a write may be held by a port that gives up waiting: the next block has to wait
// for the XON, queued in the link, and must still reach its own place.
TEST_F(LinkToPhone, BlockHeldByXoffReachesItsPlaceAfterTheXon) {
    phonesim::FaultSettings faults;
    faults.xoffHold = phonesim::XoffHold{1, 1500};
    Connect(faults);
    link.RequestDownloadStart();
    ASSERT_EQ(Answer(), kRequestAck);
    const std::vector<Bytes> blocks = {Block(21), Block(22), Block(23)};
    link.RequestFlashErase(0x20000, 3 * kBlockSize);
    ASSERT_EQ(Answer(), kRequestAck);
    for (const auto& block : blocks) {
        EXPECT_EQ(SendBlock(block), BlockAck(block));
        EXPECT_FALSE(link.OutputFailed());
    }
    EXPECT_FALSE(link.OutputPending());
    EXPECT_EQ(phone.Stats().xoffHolds, 1u);
    Bytes all;
    for (const auto& block : blocks) {
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(phone.ReadFlash(0x20000, all.size()), all);
}

TEST_F(LinkToPhone, UnescapedFlowControlBytesAreLostOnOurSide) {
    phonesim::FaultSettings faults;
    faults.rawXonXoff = true;
    Connect(faults);
    link.RequestDownloadStart();
    ASSERT_EQ(Answer(), kRequestAck);
    Bytes block;
    for (uint32_t seed = 0;; ++seed) {
        block = Block(seed + 1000);
        const uint16_t value = BlockCheckValue(block.data(), block.size());
        // Only the low byte 0x11: XON on its own cannot stop our output.
        if ((value & 0xFF) == 0x11 && (value >> 8) != 0x13 && (value >> 8) != 0x11) {
            break;
        }
    }
    link.RequestFlashErase(0, kBlockSize);
    ASSERT_EQ(Answer(), kRequestAck);
    queue.RemoveAll();
    link.SendImageBlock(BlockRecord{0, 0, kBlockSize, block.data()});
    // The tty swallowed the 0x11: the frame is too short, so it is dropped as a bad frame and
    // the engine would see nothing but its time-out.
    const auto message = owner.NextMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->message, WM_TEXT_QUEUED);
    CTextQItem item;
    ASSERT_TRUE(queue.RemoveHead(item));
    EXPECT_EQ(item.type, TEXT_ERROR);
    EXPECT_EQ(item.text, "\n[RX]Bad CRC in response packet\n");
}

}  // namespace
}  // namespace tarnflow
