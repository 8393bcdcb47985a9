// SPDX-License-Identifier: Apache-2.0
#include "phonesim/AnswerFrame.h"

#include "comm/FrameCodec.h"

namespace tarnflow::phonesim {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// The flag and escape bytes must never appear raw inside a payload, or the reader would take them
// as frame bounds or escapes.
bool NeedsEscape(uint8_t byte, bool rawFlowControl) {
    if (byte == kFrameEscape || byte == kFrameFlag || byte == kRawStartFlag) {
        return true;
    }
    return !rawFlowControl && (byte == kXon || byte == kXoff);
}

}  // namespace

// Example: payload 01 7E 13 becomes 7E 01 7D 5E 7D 33 7E when rawFlowControl is false. When it is
// true the 0x13 goes out raw: 7E 01 7D 5E 13 7E.
std::vector<uint8_t> EncodeAnswer(const std::vector<uint8_t>& payload, bool rawFlowControl) {
    std::vector<uint8_t> frame{kFrameFlag};
    for (const uint8_t byte : payload) {
        if (NeedsEscape(byte, rawFlowControl)) {
            frame.push_back(kFrameEscape);
            frame.push_back(static_cast<uint8_t>(byte ^ kEscapeXor));
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(kFrameFlag);
    return frame;
}

}  // namespace tarnflow::phonesim
