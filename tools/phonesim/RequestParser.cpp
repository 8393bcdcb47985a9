// SPDX-License-Identifier: Apache-2.0
#include "phonesim/RequestParser.h"

#include "comm/Checksums.h"
#include "comm/FrameCodec.h"

namespace tarnflow::phonesim {

namespace {

constexpr size_t kFcsLength = 2;
constexpr size_t kFillUnit = 4;

}  // namespace

// Outside a frame only a flag byte matters. Inside a frame, bytes are kept as they came and Decode
// unescapes them later, so Feed itself never looks at escapes.
std::optional<ParsedFrame> RequestParser::Feed(uint8_t byte) {
    if (!inFrame_) {
        if (byte == kFrameFlag || byte == kRawStartFlag) {
            inFrame_ = true;
            content_.clear();
        }
        return std::nullopt;
    }
    if (byte == kRawStartFlag) {
        content_.clear();
        return std::nullopt;
    }
    // A flag right after the opening flag (content still empty) just keeps the frame open, so 7E
    // 7E is not taken as an empty frame.
    if (byte == kFrameFlag) {
        if (content_.empty()) {
            return std::nullopt;
        }
        ParsedFrame frame = Decode();
        // inFrame_ stays true, so this same end flag also opens the next frame.
        content_.clear();
        return frame;
    }
    content_.push_back(byte);
    if (content_.size() > kMaxFrameContent) {
        // Reset leaves the frame, so the bytes after an oversized frame are skipped until the next
        // flag.
        Reset();
    }
    return std::nullopt;
}

void RequestParser::Reset() {
    inFrame_ = false;
    content_.clear();
}

ParsedFrame RequestParser::Decode() const {
    ParsedFrame frame;
    // Start flag, content, end flag, then zeros up to a multiple of four.
    frame.fill = (kFillUnit - (content_.size() + 2) % kFillUnit) % kFillUnit;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < content_.size(); ++i) {
        if (content_[i] != kFrameEscape) {
            bytes.push_back(content_[i]);
        } else if (i + 1 < content_.size()) {
            bytes.push_back(static_cast<uint8_t>(content_[++i] ^ kEscapeXor));
        } else {
            return frame;  // an escape with nothing after it
        }
    }
    if (bytes.size() < 1 + kFcsLength) {
        return frame;
    }
    const size_t length = bytes.size() - kFcsLength;
    // The FCS comes low byte first.
    const uint16_t received = static_cast<uint16_t>(bytes[length] | (bytes[length + 1] << 8));
    if (received != Fcs16(bytes.data(), length)) {
        return frame;
    }
    frame.valid = true;
    bytes.resize(length);
    frame.request = std::move(bytes);
    return frame;
}

}  // namespace tarnflow::phonesim
