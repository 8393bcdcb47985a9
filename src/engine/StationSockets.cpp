// SPDX-License-Identifier: Apache-2.0
#include "engine/StationSockets.h"

#include <cstdio>

#include "engine/DownloadReport.h"
#include "engine/PortNumbers.h"
#include "platform/PortNames.h"

namespace tarnflow {

std::string StationIdentity(const SerialDevice& device) {
    // A device with no USB data, or with an empty USB serial, gets an empty identity, so such
    // devices cannot be told apart by it.
    if (!device.usb || device.usb->serial.empty()) {
        return "";
    }
    return device.physicalPath + "|" + device.usb->serial;
}

// The driver tag is read once here; every later arrival is tested against this copy.
StationSockets::StationSockets(CDloadEngine& engine) : engine_(engine), tag_(DeviceTag()) {}

void StationSockets::Arrive(const SerialDevice& device) {
    // A node that is already present is skipped, so the start-up list and a hot-plug event for the
    // same node reach the engine only once.
    if (device.deviceName.find(tag_) == std::string::npos || present_.count(device.node) != 0) {
        return;
    }
    const std::string portName = PortNameFor(device);
    // The device is not recorded when no name is given, so a later arrival of the same node tries
    // again.
    if (portName.empty()) {
        std::fprintf(stderr, "No COM number left for %s\n", device.node.c_str());
        return;
    }
    present_[device.node] = {device, portName};
    engine_.OnPortArrival(portName, StationIdentity(device));
}

void StationSockets::Leave(const SerialDevice& device) {
    const auto it = present_.find(device.node);
    if (it == present_.end()) {
        return;
    }
    // Copied before the erase, which invalidates `it`.
    const std::string portName = it->second.portName;
    present_.erase(it);
    PortNames::Release(device.node);
    engine_.OnPortRemoval(portName);
}

SerialDevice StationSockets::DeviceOf(int com) const {
    const std::string name = PortNames::PortName(com);
    // present_ is keyed by node, so finding a COM number's port name takes a linear search.
    for (const auto& [node, present] : present_) {
        if (present.portName == name) {
            return present.device;
        }
    }
    // No present port has this name: fall back to the system's record for the number.
    return KnownDevice(com);
}

}  // namespace tarnflow
