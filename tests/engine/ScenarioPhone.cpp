// SPDX-License-Identifier: Apache-2.0
#include "ScenarioPhone.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "comm/Checksums.h"
#include "engine/DloadFile.h"

namespace tarnflow::testing {

namespace {

// XOFF, the standard flow-control byte, which SendAnswer puts in front of a frame when asked.
constexpr uint8_t kXoff = 0x13;
// One code byte followed by two little-endian 32-bit fields: the start (or area) at offset 1 and
// the length at offset 5. Any other length gets the unknown-request answer.
constexpr size_t kEraseRequestLength = 9;

// Least significant byte first, so the bytes 00 40 00 00 read as 0x4000.
uint32_t ReadLe32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// Used only in the `what` text for the event log; 0x4000 prints as "0x4000".
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

ScenarioPhone::ScenarioPhone(std::string devicePath) : devicePath_(std::move(devicePath)) {
    // The link is made only when the pseudo-terminal opened. If either step fails, Valid() is
    // false and Error() says which step failed.
    linked_ = pty_.Valid() && ::symlink(pty_.SlavePath().c_str(), devicePath_.c_str()) == 0;
}

ScenarioPhone::~ScenarioPhone() {
    if (linked_) {
        ::unlink(devicePath_.c_str());
    }
}

std::string ScenarioPhone::Error() const {
    if (!pty_.Valid()) {
        return pty_.Error();
    }
    // An empty string means the phone is usable.
    return linked_ ? std::string() : "cannot link " + devicePath_ + " to " + pty_.SlavePath();
}

std::vector<WireItem> ScenarioPhone::DrainItems() {
    std::vector<WireItem> items;
    // After Unplug the master is closed, so there is nothing to read.
    if (!present_) {
        return items;
    }
    // A pseudo-terminal hands the master what the slave wrote before write() returned, so a
    // read that does not wait sees everything the engine sent up to now.
    const Bytes got = pty_.ReadMaster(1 << 16, std::chrono::milliseconds(0));
    // Bytes left from earlier calls stay in pending_. TakeWireItem consumes only whole items, so
    // an item split across writes is finished on a later call.
    pending_.insert(pending_.end(), got.begin(), got.end());
    while (auto item = TakeWireItem(pending_)) {
        items.push_back(std::move(*item));
    }
    return items;
}

ScenarioPhone::Answer ScenarioPhone::Take(const WireItem& item, bool carryOut) {
    switch (item.kind) {
        case WireItem::Kind::Request:
            return TakeRequest(item, carryOut);
        case WireItem::Kind::Block:
            return TakeBlock(item, carryOut);
        case WireItem::Kind::Retry:
            // With no erase there is no place to step back to, so the loader stays silent.
            if (!sequence_) {
                return {std::nullopt, "Retry Packet outside an erase"};
            }
            if (carryOut) {
                // After blocks at places 0 to 3, next is 4 and last is 3. Forcing 3 makes the next
                // block overwrite place 3.
                sequence_->forced = sequence_->last;
            }
            return {Bytes{RETRY_ACK, 0x03, 0x03},
                    "Retry Packet (next block to place " + std::to_string(sequence_->last) + ")"};
        case WireItem::Kind::Nothing:
            break;
    }
    return {std::nullopt, "nothing"};
}

ScenarioPhone::Answer ScenarioPhone::TakeRequest(const WireItem& item, bool carryOut) {
    // A damaged or empty request gets no answer, as with a real loader.
    if (!item.fcsOk || item.bytes.empty()) {
        return {std::nullopt, "request with a bad FCS"};
    }
    const Bytes& request = item.bytes;
    switch (request[0]) {
        case REQ_DL_START:
            if (request.size() == 1) {
                return {kAck, "REQ_DL_START"};
            }
            break;
        case REQ_JUMP:
            if (request.size() == 1) {
                if (carryOut) {
                    // This is the same test as FlashComplete(): every place is written and no
                    // retried place is still open.
                    jumpedAfterFlash_ =
                        sequence_ && !sequence_->forced && sequence_->next >= sequence_->count;
                }
                return {kAck, "REQ_JUMP"};
            }
            break;
        case REQ_FLASH_ERASE:
            if (request.size() == kEraseRequestLength) {
                const uint32_t start = ReadLe32(request, 1);
                const uint32_t length = ReadLe32(request, 5);
                if (carryOut) {
                    Erase(start, length);
                }
                return {kAck, "REQ_FLASH_ERASE " + Hex(start) + " " + Hex(length)};
            }
            break;
        case REQ_FLASH_ERASE2:
            if (request.size() == kEraseRequestLength) {
                const uint32_t area = ReadLe32(request, 1);
                const uint32_t length = ReadLe32(request, 5);
                if (carryOut) {
                    // VPX areas are kept far above phone addresses, so their blocks never collide
                    // with the phone's flash.
                    Erase(VpxAreaAddress(area), length);
                }
                return {kAck, "REQ_FLASH_ERASE2 area " + std::to_string(area) + " " + Hex(length)};
            }
            break;
        default:
            break;
    }
    // Every other code, or a known code with the wrong length, gets the invalid-command refusal.
    char text[32];
    std::snprintf(text, sizeof text, "unknown request %02X", request[0]);
    return {Bytes{NAK_INVALID_CMD, 0x9E, 0x4C}, text};
}

ScenarioPhone::Answer ScenarioPhone::TakeBlock(const WireItem& item, bool carryOut) {
    // A block with no erase, or with every place filled and none forced, gets silence.
    if (!sequence_ || (!sequence_->forced && sequence_->next >= sequence_->count)) {
        return {std::nullopt, "block with no place"};
    }
    Sequence& sequence = *sequence_;
    // A forced place, set by a retry or a refusal, takes precedence over the next free place.
    const uint32_t place = sequence.forced.value_or(sequence.next);
    sequence.last = place;
    const uint32_t address = sequence.base + place * kBlockSize;
    const std::string what = "block to place " + std::to_string(place) + " (" + Hex(address) + ")";
    if (!carryOut) {
        // A refused block is not stored, but its place is kept so the next block lands there. The
        // ack is still returned because the scenario decides what actually reaches the line.
        sequence.forced = place;
        return {ScriptedPhone::AckFor(item.bytes), what};
    }
    flash_[address] = item.bytes;
    sequence.forced.reset();
    // After a rewrite of place 3, the count resumes at 4.
    sequence.next = place + 1;
    return {ScriptedPhone::AckFor(item.bytes), what};
}

void ScenarioPhone::Erase(uint32_t start, uint32_t length) {
    // The 64-bit end keeps start + length from wrapping past 0xFFFFFFFF.
    const uint64_t end = uint64_t{start} + length;
    for (auto it = flash_.lower_bound(start); it != flash_.end() && it->first < end;) {
        it = flash_.erase(it);
    }
    jumpedAfterFlash_ = false;
    // Partial blocks are dropped: a length of 0x800 opens 2 places and 0x3FF opens none. With no
    // places, every later block is silent.
    const uint32_t count = length / kBlockSize;
    if (count == 0) {
        sequence_.reset();
        return;
    }
    sequence_ = Sequence{start, count, 0, 0, std::nullopt};
}

bool ScenarioPhone::SendAnswer(const Bytes& payload, bool xoffFirst) {
    Bytes bytes;
    if (xoffFirst) {
        bytes.push_back(kXoff);
    }
    // XOFF and the frame go out in a single write, so the engine receives them together.
    const Bytes frame = ScriptedPhone::Frame(payload);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    // Returns false once unplugged or when the write fails.
    return present_ && pty_.WriteMaster(bytes);
}

bool ScenarioPhone::SendRaw(uint8_t byte) {
    return present_ && pty_.WriteMaster(&byte, 1);
}

void ScenarioPhone::Unplug() {
    present_ = false;
    // Removing the link makes the device path stop resolving, as a pulled-out phone would.
    if (linked_) {
        ::unlink(devicePath_.c_str());
        linked_ = false;
    }
    pty_.CloseMaster();
    // Half an item from before the hang-up can never be completed.
    pending_.clear();
}

const Bytes* ScenarioPhone::FlashBlock(uint32_t address) const {
    const auto it = flash_.find(address);
    // The pointer refers into flash_ and is invalidated when an erase removes that block.
    return it == flash_.end() ? nullptr : &it->second;
}

}  // namespace tarnflow::testing
