// SPDX-License-Identifier: Apache-2.0
#include "EngineHarness.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "comm/Checksums.h"
#include "engine/DloadFile.h"
#include "platform/PortNames.h"

namespace tarnflow::testing {

// Every stage starts at -1, the same value ResetProgressBars and ResetEntryProgress restore, so -1
// means the entry has not been shown since the last reset.
TestHost::TestHost(MessageLoop& loop) : loop_(loop) {
    lastStage.fill(-1);
}

void TestHost::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    loop_.Post(Message{message, wParam, lParam});
}

// Every box is recorded before it is answered, so a test can check the text and style even of
// boxes answered IDOK.
int TestHost::MessageBox(const std::string& text, MessageBoxStyle style) {
    boxes.push_back(Box{text, style});
    if (style != MessageBoxStyle::YesNo && style != MessageBoxStyle::YesNoExclamationModal) {
        return IDOK;
    }
    if (answers_.empty()) {
        return IDNO;
    }
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

// Only the latest stage per entry is kept; the redraw flag is ignored.
void TestHost::ShowEntryProgress(int entry, int stage, bool) {
    lastStage[static_cast<size_t>(entry)] = stage;
}

void TestHost::AppendStatusItem(int entry, const CTextQItem& item) {
    log[static_cast<size_t>(entry)].push_back(item);
}

std::vector<std::string> TestHost::BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : boxes) {
        texts.push_back(box.text);
    }
    return texts;
}

// Each read asks only for the bytes still missing, with the time left until the deadline. On a
// timeout or an empty read it returns false and keeps whatever bytes already arrived in pending_.
bool ScriptedPhone::Fill(size_t count, std::chrono::steady_clock::time_point deadline) {
    while (pending_.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const Bytes got = pty_.ReadMaster(count - pending_.size(), left);
        if (got.empty()) {
            return false;
        }
        pending_.insert(pending_.end(), got.begin(), got.end());
    }
    return true;
}

std::optional<WireItem> TakeWireItem(std::deque<uint8_t>& pending) {
    // The zero fill normally arrives with its frame; zeros at the front are the rest of one.
    while (!pending.empty() && pending.front() == 0x00) {
        pending.pop_front();
    }
    if (pending.empty()) {
        return std::nullopt;
    }
    WireItem item;
    const uint8_t first = pending.front();
    // A frame starts with either flag and runs up to the next kFrameFlag. An item starting with
    // any other byte is taken as a raw block.
    if (first == kFrameFlag || first == kRawStartFlag) {
        size_t end = 1;
        while (end < pending.size() && pending[end] != kFrameFlag) {
            ++end;
        }
        if (end == pending.size()) {
            return std::nullopt;  // the end flag is still to come
        }
        const size_t length = end + 1;
        // The frame is padded with zeros to a multiple of four bytes. For example, an end flag at
        // index 9 gives length 10 and total 12. The clamp drops only the padding already received;
        // padding that arrives later is skipped by the loop at the top of the next call.
        const size_t total = std::min(length + (4 - length % 4) % 4, pending.size());
        Bytes decoded;
        for (size_t k = 1; k < end; ++k) {
            // An escape byte directly before the end flag has nothing to apply to, so it is kept
            // as a literal byte.
            if (pending[k] == kFrameEscape && k + 1 < end) {
                decoded.push_back(static_cast<uint8_t>(pending[++k] ^ kEscapeXor));
            } else {
                decoded.push_back(pending[k]);
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(total));
        item.kind = WireItem::Kind::Request;
        // With fewer than two decoded bytes there is no FCS to check, so the request counts as
        // damaged.
        item.fcsOk = decoded.size() >= 2;
        if (item.fcsOk) {
            // The FCS is read low byte first. For decoded bytes 01 AA BB, fcs is 0xBBAA, and it is
            // compared with Fcs16 over the single byte 01.
            const uint16_t fcs =
                static_cast<uint16_t>(decoded[decoded.size() - 2] | decoded.back() << 8);
            decoded.resize(decoded.size() - 2);
            item.fcsOk = fcs == Fcs16(decoded.data(), decoded.size());
        }
        item.bytes = std::move(decoded);
        return item;
    }
    // A raw block is taken only when all kBlockSize bytes are present.
    if (pending.size() < kBlockSize) {
        return std::nullopt;
    }
    item.bytes.assign(pending.begin(), pending.begin() + kBlockSize);
    pending.erase(pending.begin(), pending.begin() + kBlockSize);
    // A block is reported as Retry when its leading bytes equal kRetrySignature.
    const bool retry =
        std::equal(kRetrySignature.begin(), kRetrySignature.end(), item.bytes.begin());
    item.kind = retry ? WireItem::Kind::Retry : WireItem::Kind::Block;
    return item;
}

WireItem ScriptedPhone::Next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto item = TakeWireItem(pending_)) {
            return *item;
        }
        // A block comes whole; a frame is read up to its end flag.
        const bool block = !pending_.empty() && pending_.front() != kFrameFlag &&
                           pending_.front() != kRawStartFlag;
        // For a frame it asks for one byte more than is pending, so each pass reads at least one
        // new byte and rescans for the end flag. With nothing pending, block is false, so the
        // first pass waits for a single byte.
        if (!Fill(block ? kBlockSize : pending_.size() + 1, deadline)) {
            break;
        }
    }
    // Whatever came of an item cut short, as a block, so that a test sees what reached the line.
    WireItem partial;
    if (!pending_.empty()) {
        partial.kind = WireItem::Kind::Block;
        partial.bytes.assign(pending_.begin(), pending_.end());
        pending_.clear();
    }
    return partial;
}

// Anything that does arrive within the limit is consumed here, so a later Next will not see it.
bool ScriptedPhone::Silent(std::chrono::milliseconds limit) {
    return Next(limit).kind == WireItem::Kind::Nothing;
}

// No FCS is added here. Callers put the check bytes into the payload themselves, as kAck does.
Bytes ScriptedPhone::Frame(const Bytes& payload) {
    Bytes frame = {kFrameFlag};
    for (uint8_t byte : payload) {
        if (byte == 0x7D || byte == 0x7E || byte == 0x7F || byte == 0x11 || byte == 0x13) {
            frame.push_back(kFrameEscape);
            frame.push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(kFrameFlag);
    return frame;
}

bool ScriptedPhone::Send(const Bytes& payload) {
    return pty_.WriteMaster(Frame(payload));
}

// For a check value of 0x1234 this gives {ACK, 0x12, 0x34}, the response the BlockAckMatches row
// expects.
Bytes ScriptedPhone::AckFor(const Bytes& block) {
    const uint16_t value = BlockCheckValue(block.data(), block.size());
    return {ACK, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

// The first byte of each block is 0x40 plus a value from 0 to 0x2F, so it always lies between 0x40
// and 0x6F.
Bytes PatternImage(size_t size, uint8_t seed) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + (i >> 10) * 7 + seed);
    }
    for (size_t at = 0; at < size; at += kBlockSize) {
        image[at] = static_cast<uint8_t>(0x40 + ((at >> 10) + seed) % 0x30);
    }
    return image;
}

// The trailer sits at fixed distances from the end: the marker at end-37, the version at end-20
// and the start address at end-16. The size must therefore be at least 37.
Bytes PhoneCodeImage(size_t size, uint32_t startAddress, uint8_t seed) {
    Bytes image = PatternImage(size, seed);
    const size_t end = image.size();
    const uint8_t marker[] = {0xFF, 0x1D, 0x00};
    std::copy(std::begin(marker), std::end(marker), image.begin() + static_cast<long>(end - 37));
    const Bytes version = Le32(1);
    std::copy(version.begin(), version.end(), image.begin() + static_cast<long>(end - 20));
    const Bytes start = Le32(startAddress);
    std::copy(start.begin(), start.end(), image.begin() + static_cast<long>(end - 16));
    return image;
}

// The CRC register is computed once over the first kBlockSize-2 bytes. Each of the 65536 two-byte
// tails is then fed in from that register until one yields the requested value, which is written
// high byte first.
void ForceBlockCheckValue(Bytes& image, size_t offset, uint16_t value) {
    const uint16_t head = checksums::Crc16Register(image.data() + offset, kBlockSize - 2);
    for (unsigned pair = 0; pair < 0x10000; ++pair) {
        const uint8_t tail[2] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)};
        if (checksums::Crc16Register(tail, 2, head) == value) {
            image[offset + kBlockSize - 2] = tail[0];
            image[offset + kBlockSize - 1] = tail[1];
            return;
        }
    }
    ADD_FAILURE() << "no tail gives check value " << value;
}

Bytes BlockAt(const Bytes& image, size_t offset) {
    return Bytes(image.begin() + static_cast<long>(offset),
                 image.begin() + static_cast<long>(offset + kBlockSize));
}

// The bytes are little-endian; 0x4000 becomes 00 40 00 00.
Bytes Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The result is nine bytes without an FCS, which matches WireItem::bytes after TakeWireItem strips
// the check bytes.
Bytes EraseRequest(uint8_t code, uint32_t first, uint32_t length) {
    Bytes request = {code};
    for (const Bytes& part : {Le32(first), Le32(length)}) {
        request.insert(request.end(), part.begin(), part.end());
    }
    return request;
}

EngineFixture::EngineFixture() {
    char pattern[] = "/tmp/tarnflow-engine-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; on failure, dir keeps the unchanged pattern.
    if (::mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no temp folder";
    }
    dir = pattern;
    statPath = dir + "/stat";
    // The stat file exists before OnInitDialog, so the load monitor can read it from the start.
    WriteStat();
    loop.SetHandlers(
        [this](const Message& message) {
            // The count is raised in the same dispatch that calls OnMessage. So when
            // WaitAndDispatch returns, a counted packet has already been handled by the engine.
            if (message.message == WM_RX_PACKET && message.wParam < kEntryCount) {
                ++packets[message.wParam];
            }
            engine.OnMessage(message);
        },
        [this](uint32_t id) { engine.OnTimer(id); });
    engine.OnInitDialog(statPath);
}

EngineFixture::~EngineFixture() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(dir, ignored);
}

void EngineFixture::Connect(int n) {
    for (int i = 0; i < n; ++i) {
        ptys_.push_back(std::make_unique<PtyPair>());
        // A failed ASSERT returns only from Connect, which leaves the remaining entries without a
        // phone.
        ASSERT_TRUE(ptys_.back()->Valid()) << ptys_.back()->Error();
        phones_.push_back(std::make_unique<ScriptedPhone>(*ptys_.back()));
        // The COM port number comes from the slave path; 0 means no number was found, which the
        // next line rejects.
        engine.entries[static_cast<size_t>(i)].comPort =
            PortNames::NumberFor(ptys_.back()->SlavePath());
        ASSERT_NE(engine.entries[static_cast<size_t>(i)].comPort, 0);
    }
}

std::string EngineFixture::WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    // The file is truncated each time, so reusing a name such as code.bin replaces the earlier
    // image.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    EXPECT_TRUE(file.good()) << path;
    return path;
}

void EngineFixture::SelectCompare(const Bytes& newer, const Bytes& older) {
    engine.selection.m_nDloadType = DOWNLOAD_COMPARE;
    // Only NEW is checked; the OLD path is set only as the comparison base.
    engine.selection.check[KIND_CODE_NEW] = 1;
    engine.selection.imagePath[KIND_CODE_NEW] = WriteFile("new.bin", newer);
    engine.selection.imagePath[KIND_CODE_OLD] = WriteFile("old.bin", older);
}

void EngineFixture::SelectPhoneCode(const Bytes& bytes, bool bootChange) {
    engine.selection.check[KIND_CODE_NEW] = 1;
    engine.selection.imagePath[KIND_CODE_NEW] = WriteFile("code.bin", bytes);
    engine.selection.m_bChangeBootArea = bootChange ? 1 : 0;
}

bool EngineFixture::WaitForPacket(int i) {
    const int before = packets[static_cast<size_t>(i)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The five seconds are real time, while the engine's own timers run on the virtual clock.
    while (packets[static_cast<size_t>(i)] == before) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        loop.WaitAndDispatch(std::chrono::milliseconds(20));
    }
    return true;
}

void EngineFixture::Respond(int i, const Bytes& payload) {
    // The count is taken before sending, so an answer handled during the first dispatch is not
    // missed.
    const int before = packets[static_cast<size_t>(i)];
    ASSERT_TRUE(Phone(i).Send(payload));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (packets[static_cast<size_t>(i)] == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no packet for entry " << i;
        loop.WaitAndDispatch(std::chrono::milliseconds(20));
    }
}

Bytes EngineFixture::ExpectRequest(int i, uint8_t code) {
    const WireItem item = Phone(i).Next();
    EXPECT_EQ(item.kind, WireItem::Kind::Request) << "entry " << i;
    EXPECT_EQ(item.Code(), code) << "entry " << i;
    EXPECT_TRUE(item.fcsOk);
    return item.bytes;
}

Bytes EngineFixture::ExpectBlock(int i) {
    const WireItem item = Phone(i).Next();
    EXPECT_EQ(item.kind, WireItem::Kind::Block) << "entry " << i;
    EXPECT_EQ(item.bytes.size(), kBlockSize);
    return item.bytes;
}

void EngineFixture::AckRequest(int i, uint8_t code) {
    ExpectRequest(i, code);
    Respond(i, kAck);
}

Bytes EngineFixture::AckBlock(int i, const Bytes* expected) {
    const Bytes block = ExpectBlock(i);
    if (expected != nullptr) {
        EXPECT_EQ(block, *expected);
    }
    Respond(i, ScriptedPhone::AckFor(block));
    return block;
}

void EngineFixture::AckBlocks(int i, const Bytes& image, size_t offset, int count) {
    for (int k = 0; k < count; ++k) {
        const Bytes expected = BlockAt(image, offset + static_cast<size_t>(k) * kBlockSize);
        AckBlock(i, &expected);
    }
}

Bytes EngineFixture::RunToErase(int i) {
    // The erase request may use either erase code; both are accepted.
    AckRequest(i, REQ_DL_START);
    AckRequest(i, REQ_JUMP);
    const WireItem item = Phone(i).Next();
    EXPECT_EQ(item.kind, WireItem::Kind::Request);
    EXPECT_TRUE(item.Code() == REQ_FLASH_ERASE || item.Code() == REQ_FLASH_ERASE2);
    return item.bytes;
}

std::vector<Text> EngineFixture::Texts(int i) {
    auto& log = host.log[static_cast<size_t>(i)];
    CTextQItem item;
    // Draining the engine's queue into the host log makes each call return every text so far, not
    // just the new ones.
    while (engine.entries[static_cast<size_t>(i)].textQueue.RemoveHead(item)) {
        log.push_back(item);
    }
    std::vector<Text> texts;
    for (const auto& entry : log) {
        texts.emplace_back(entry.type, entry.text);
    }
    return texts;
}

std::vector<std::string> EngineFixture::TextStrings(int i) {
    std::vector<std::string> strings;
    for (const auto& [type, text] : Texts(i)) {
        strings.push_back(text);
    }
    return strings;
}

void EngineFixture::ClearTexts(int i) {
    // Draining first keeps texts still queued in the engine from reappearing after the clear.
    Texts(i);
    host.log[static_cast<size_t>(i)].clear();
}

void EngineFixture::WriteStat() {
    std::ofstream file(statPath, std::ios::trunc);
    // Fields follow the /proc/stat order, so busy ticks count as user time and idle ticks as idle
    // time.
    file << "cpu  " << statBusy_ << " 0 0 " << statIdle_ << " 0 0 0 0\n";
    file << "cpu0 " << statBusy_ << " 0 0 " << statIdle_ << " 0 0 0 0\n";
}

void EngineFixture::AddLoad(int percent) {
    // For example, AddLoad(75) on the starting 100/100 gives 175 busy and 125 idle, so the
    // interval between reads shows 75% load.
    statBusy_ += static_cast<uint64_t>(percent);
    statIdle_ += static_cast<uint64_t>(100 - percent);
    WriteStat();
}

}  // namespace tarnflow::testing
