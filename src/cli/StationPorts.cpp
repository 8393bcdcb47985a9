// SPDX-License-Identifier: Apache-2.0
#include "cli/StationPorts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "cli/RunSupport.h"
#include "engine/DownloadReport.h"
#include "engine/PortNumbers.h"
#include "platform/PortNames.h"
#include "platform/SerialDevices.h"

namespace tarnflow::cli {

std::string StationIdentity(const SerialDevice& device) {
    if (!device.usb || device.usb->serial.empty()) {
        return "";
    }
    return device.physicalPath + "|" + device.usb->serial;
}

StationPorts::StationPorts(CDloadEngine& engine, MessageLoop& loop)
    : engine_(engine), loop_(loop), tag_(DeviceTag()) {}

StationPorts::~StationPorts() {
    Stop();
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

bool StationPorts::Watch() {
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    return stopFd_ >= 0 && watch_.Start();
}

void StationPorts::Start() {
    // A port listed here and reported by the watch too is known to the engine and ignored.
    for (const auto& device : ListSerialDevices()) {
        Arrive(device);
    }
    watcher_ = std::thread([this] { WatchLoop(); });
}

void StationPorts::WatchLoop() {
    for (;;) {
        pollfd fds[2] = {{watch_.Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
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

void StationPorts::OnHotPlug() {
    for (const auto& event : watch_.ReadEvents()) {
        if (event.kind == HotPlugEvent::Kind::Arrival) {
            Arrive(event.device);
        } else {
            Leave(event.device);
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
        stopping_ = true;
    }
    read_.notify_all();
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    watcher_.join();
}

void StationPorts::Arrive(const SerialDevice& device) {
    if (device.deviceName.find(tag_) == std::string::npos || present_.count(device.node) != 0) {
        return;
    }
    const std::string portName = PortNameFor(device);
    if (portName.empty()) {
        std::fprintf(stderr, "No COM number left for %s\n", device.node.c_str());
        return;
    }
    present_[device.node] = {device, portName};
    engine_.OnPortArrival(portName, StationIdentity(device));
}

// The one place a port's removal is handled: the port name it arrived with goes to the engine.
// (Where the port table lets a socket's node go again on removal, that call belongs here.)
void StationPorts::Leave(const SerialDevice& device) {
    const auto it = present_.find(device.node);
    if (it == present_.end()) {
        return;
    }
    const std::string portName = it->second.portName;
    present_.erase(it);
    engine_.OnPortRemoval(portName);
}

SerialDevice StationPorts::DeviceOf(int com) const {
    const std::string name = PortNames::PortName(com);
    for (const auto& [node, present] : present_) {
        if (present.portName == name) {
            return present.device;
        }
    }
    return KnownDevice(com);
}

}  // namespace tarnflow::cli
