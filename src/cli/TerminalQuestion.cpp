// SPDX-License-Identifier: Apache-2.0
#include "cli/TerminalQuestion.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/OwnerWindow.h"

namespace tarnflow::cli {

namespace {

// The prompt is flushed at once so it shows before the user types, while the loop keeps running.
void Prompt() {
    std::fputs("[y/n]? ", stderr);
    std::fflush(stderr);
}

}  // namespace

// Blanks, tabs and carriage returns are trimmed at both ends, so "  Yes\r" becomes "yes" and gives
// IDYES. A blank line gives 0, and inner blanks are kept, so "y es" also gives 0.
int ParseAnswer(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return 0;
    }
    std::string word = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "y" || word == "yes") {
        return IDYES;
    }
    if (word == "n" || word == "no") {
        return IDNO;
    }
    return 0;
}

TerminalQuestions::TerminalQuestions(MessageLoop& loop, int inputFd, uint32_t wakeMessage)
    : loop_(loop), inputFd_(inputFd), wakeMessage_(wakeMessage) {}

// Writing to the eventfd wakes the reader's poll so Read returns. The join comes before the close,
// so the thread never polls a descriptor that is already closed.
TerminalQuestions::~TerminalQuestions() {
    if (reader_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        reader_.join();
    }
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

// The reader thread starts with the first question. If no eventfd can be made, no thread is
// started and the answer is IDNO.
int TerminalQuestions::Ask() {
    if (!reader_.joinable()) {
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        if (stopFd_ < 0) {
            return IDNO;
        }
        reader_ = std::thread([this] { Read(); });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // `waiting_` is raised before the prompt appears, so a line typed straight after it counts
        // as an answer.
        ++waiting_;
    }
    Prompt();
    // RunUntil keeps handling the loop's messages while this question waits. A nested Ask from
    // another phone runs its own RunUntil inside this one, so that nested question takes the first
    // answer.
    loop_.RunUntil([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !answers_.empty() || inputEnded_;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    // No answer queued means the input ended, or the loop stopped before a line came.
    if (answers_.empty()) {
        return IDNO;
    }
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

// Lines typed while no question waits are not kept for a later one.
void TerminalQuestions::Accept(const std::string& line) {
    const int answer = ParseAnswer(line);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A line is dropped when every waiting question already has an answer queued. For example,
        // with one waiting and one queued, the next line is lost.
        if (waiting_ <= static_cast<int>(answers_.size())) {
            return;
        }
        if (answer != 0) {
            answers_.push_back(answer);
        }
    }
    // A line that is neither yes nor no repeats the prompt and does not wake the loop.
    if (answer == 0) {
        Prompt();
        return;
    }
    // The wake message makes RunUntil check its condition again.
    loop_.Post(Message{wakeMessage_, 0, 0});
}

void TerminalQuestions::Read() {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{inputFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        // The stop request is checked before the input, so the destructor ends reading even while
        // input is pending.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char c = 0;
        // Bytes are read one at a time and gathered up to each newline. A last line with no
        // newline is never passed to Accept.
        const ssize_t n = read(inputFd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero bytes read means end of input, and any other read error also ends reading.
        if (n <= 0) {
            break;
        }
        if (c == '\n') {
            Accept(line);
            line.clear();
        } else {
            line += c;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once `inputEnded_` is set, every waiting question and every later one returns IDNO.
        inputEnded_ = true;
    }
    loop_.Post(Message{wakeMessage_, 0, 0});
}

}  // namespace tarnflow::cli
