// SPDX-License-Identifier: Apache-2.0
#include "platform/MessageQueue.h"

namespace tarnflow {

void MessageQueue::Post(const Message& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
    }
    // The waiter is woken after the lock is released, so it can take the message at once.
    arrived_.notify_one();
}

std::optional<Message> MessageQueue::TryTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    Message message = messages_.front();
    messages_.pop_front();
    return message;
}

std::optional<Message> MessageQueue::WaitTake(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a message queued before the wait began and spurious wake-ups; nothing
    // is returned when the timeout passes with the queue still empty.
    if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) {
        return std::nullopt;
    }
    Message message = messages_.front();
    messages_.pop_front();
    return message;
}

size_t MessageQueue::Size() const {
    // The mutex is mutable so this const call can lock it; the count may change as soon as it
    // returns.
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

}  // namespace tarnflow
