// SPDX-License-Identifier: Apache-2.0
#include "platform/FormatText.h"

#include <cstdarg>
#include <cstdio>

namespace tarnflow {

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first call, with no buffer, only measures the output; a second va_list is needed because
    // this call uses up args.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // A negative result (a format error) or empty output leaves the text empty; otherwise n
    // characters plus the terminating null are written into the string.
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

}  // namespace tarnflow
