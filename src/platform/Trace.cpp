// SPDX-License-Identifier: Apache-2.0
#include "platform/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarnflow {

namespace {

// The variable is read once, on the first call from any thread, and the answer is kept for the
// rest of the process, so setting or changing TARNFLOW_TRACE later has no effect. Tracing is off
// when it is unset or exactly "0".
bool TraceEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TARNFLOW_TRACE");
        return value != nullptr && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

std::mutex& TraceMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void Trace(std::string_view text) {
    if (!TraceEnabled()) {
        return;
    }
    // The write and the flush happen under one lock, so the text of one call reaches standard
    // error whole and unbuffered before another thread's call can start.
    std::lock_guard<std::mutex> lock(TraceMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void TraceF(const char* format, ...) {
    if (!TraceEnabled()) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the full text would need. A 600-character message therefore
        // gives n = 600, and only the first 511 characters sit in the buffer, so the length is
        // capped at sizeof line - 1. When n is 0 or negative (an empty result or a formatting
        // error), nothing is traced.
        Trace(std::string_view(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1));
    }
}

}  // namespace tarnflow
