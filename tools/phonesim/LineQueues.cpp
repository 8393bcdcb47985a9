// SPDX-License-Identifier: Apache-2.0
#include "phonesim/LineQueues.h"

#include <algorithm>

namespace tarnflow::phonesim {

namespace {

constexpr int64_t kBitsPerByte = 10;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

// 10 bits per byte: 115200 baud gives 10 * 1e9 / 115200 = 86805 ns, with integer division dropping
// the fraction, and 9600 gives 1041666 ns.
Nanos ByteTime(uint32_t baud) {
    if (baud == 0) {
        return Nanos::zero();
    }
    return Nanos(kBitsPerByte * kNanosPerSecond / baud);
}

void InputQueue::Push(const uint8_t* bytes, size_t count, TimePoint now) {
    for (size_t i = 0; i < count; ++i) {
        // A byte starts at the later of now and the end of the previous byte. With a 1 ms byte
        // time, three bytes pushed at t are ready at t+1, t+2 and t+3 ms, and a fourth pushed at
        // t+10 is ready at t+11.
        lineFree_ = std::max(now, lineFree_) + byteTime_;
        bytes_.push_back(bytes[i]);
        ready_.push_back(byteTime_ == Nanos::zero() ? now : lineFree_);
    }
}

std::vector<uint8_t> InputQueue::Take(size_t count) {
    count = std::min(count, bytes_.size());
    std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(count));
    Drop(count);
    return out;
}

// Both deques are trimmed together, so bytes_[i] and ready_[i] always describe the same byte.
void InputQueue::Drop(size_t count) {
    count = std::min(count, bytes_.size());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(count));
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<ptrdiff_t>(count));
}

void InputQueue::Clear() {
    bytes_.clear();
    ready_.clear();
}

void OutputQueue::Push(const std::vector<uint8_t>& bytes, TimePoint now) {
    for (const uint8_t byte : bytes) {
        lineFree_ = std::max(now, lineFree_) + byteTime_;
        bytes_.emplace_back(byte, byteTime_ == Nanos::zero() ? now : lineFree_);
    }
}

// Due times never decrease along the queue, so stopping at the first byte that is not yet due
// leaves no due byte behind it.
void OutputQueue::TakeDue(TimePoint now, std::vector<uint8_t>& out) {
    while (!bytes_.empty() && bytes_.front().second <= now) {
        out.push_back(bytes_.front().first);
        bytes_.pop_front();
    }
}

// The caller can sleep until this time. nullopt means there is nothing left to write.
std::optional<TimePoint> OutputQueue::NextDue() const {
    if (bytes_.empty()) {
        return std::nullopt;
    }
    return bytes_.front().second;
}

}  // namespace tarnflow::phonesim
