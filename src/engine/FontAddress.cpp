// SPDX-License-Identifier: Apache-2.0
#include "engine/FontAddress.h"

#include <string_view>

namespace tarnflow {

namespace {

// Eight hexadecimal digits exactly fill 32 bits, so the length check before the loop keeps the
// shifts from ever losing a bit.
constexpr size_t kMaxDigits = 8;  // 32 bits

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

FontAddressCheck ParseFontAddress(const std::string& text, uint32_t& address) {
    if (text.empty()) {
        return FontAddressCheck::Empty;
    }
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
    }
    // A bare "0x" leaves no digits and is Malformed. Leading zeros count toward the eight, so
    // "000000001" is refused.
    if (digits.empty() || digits.size() > kMaxDigits) {
        return FontAddressCheck::Malformed;
    }
    uint32_t value = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return FontAddressCheck::Malformed;
        }
        // Each digit shifts in four bits: "1A" gives 0x1, then (0x1 << 4) | 0xA = 0x1A. `address`
        // is written only after every digit has passed.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    address = value;
    return FontAddressCheck::Ok;
}

}  // namespace tarnflow
