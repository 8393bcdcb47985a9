// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

namespace tarnflow {

enum class FontAddressCheck { Ok, Empty, Malformed };

inline constexpr const char* kFontAddressEmptyText = "Font Address를 입력하세요!";
inline constexpr const char* kFontAddressMalformedText = "Font Address를 정확하게 써주세요!";

// The font start address, typed after the window's "0x" label: an optional "0x" or "0X" (people
// type it anyway) and one to eight hexadecimal digits, nothing else. Everything else is
// Malformed: a space anywhere, any other character, a bare prefix, and more than eight digits
// even when the extra ones are leading zeros, so that the text always reads as one 32-bit
// address. Sets `address` only for Ok.
FontAddressCheck ParseFontAddress(const std::string& text, uint32_t& address);

}  // namespace tarnflow
