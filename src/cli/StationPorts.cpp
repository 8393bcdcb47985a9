// SPDX-License-Identifier: Apache-2.0
#include "cli/StationPorts.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cli/RunSupport.h"
#include "platform/SerialDevices.h"

namespace tarnflow::cli {

StationPorts::StationPorts(CDloadEngine& engine, MessageLoop& loop)
    : sockets_(engine), loop_(loop) {}

StationPorts::~StationPorts() {
    Stop();
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

bool StationPorts::Watch() {
    // The eventfd is created first; false when it or the watch cannot be started.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    return stopFd_ >= 0 && watch_.Start();
}

void StationPorts::Start() {
    // A port listed here and reported by the watch too is known to the engine and ignored.
    for (const auto& device : ListSerialDevices()) {
        sockets_.Arrive(device);
    }
    // The watcher starts only after the listing, so events from the watch are read after the ports
    // already present have been handed over.
    watcher_ = std::thread([this] { WatchLoop(); });
}

void StationPorts::WatchLoop() {
    // Without the wait below, the still-readable descriptor would make this loop post one message
    // after another. Only one kHotPlugMessage is outstanding at a time.
    while (WaitReadableOrStop(watch_.Fd(), stopFd_)) {
        std::unique_lock lock(mutex_);
        posted_ = true;
        loop_.Post(Message{kHotPlugMessage, 0, 0});
        // The descriptor stays readable until the loop has read the events.
        read_.wait(lock, [this] { return !posted_ || stopping_; });
        if (stopping_) {
            return;
        }
    }
}

// Runs on the loop thread. Once the events are read, clearing posted_ under the mutex lets the
// watcher poll again.
void StationPorts::OnHotPlug() {
    for (const auto& event : watch_.ReadEvents()) {
        if (event.kind == HotPlugEvent::Kind::Arrival) {
            sockets_.Arrive(event.device);
        } else {
            sockets_.Leave(event.device);
        }
    }
    std::lock_guard lock(mutex_);
    posted_ = false;
    read_.notify_all();
}

void StationPorts::Stop() {
    if (!watcher_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // stopping_ and the notify wake a watcher in its wait; the eventfd write wakes one in its
        // poll. Both are needed, since the thread may be in either place.
        stopping_ = true;
    }
    read_.notify_all();
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    watcher_.join();
}

}  // namespace tarnflow::cli
