// SPDX-License-Identifier: Apache-2.0
#include "support/FakeOwner.h"

namespace tarnflow::testing {

// Only queues the message; the test takes it back with NextMessage or DrainMessages.
void FakeOwner::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    queue_.Post(Message{message, wParam, lParam});
}

// Every box is recorded, questions included; only the two Yes/No styles consume a scripted answer,
// in the order AnswerNext queued them, giving IDNO when none remains, and any other style returns
// IDOK.
int FakeOwner::MessageBox(const std::string& text, MessageBoxStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back(Box{text, style});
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

void FakeOwner::AnswerNext(int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::optional<Message> FakeOwner::NextMessage(std::chrono::milliseconds limit) {
    return queue_.WaitTake(limit);
}

std::vector<Message> FakeOwner::DrainMessages() {
    std::vector<Message> all;
    // Takes without waiting until TryTake finds nothing, so the result holds only what was already
    // posted.
    while (auto message = queue_.TryTake()) {
        all.push_back(*message);
    }
    return all;
}

std::vector<FakeOwner::Box> FakeOwner::Boxes() const {
    // Returns a copy taken under the lock, so the test can read it while another thread is still
    // showing boxes.
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

}  // namespace tarnflow::testing
