// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>

#include "engine/DloadEngine.h"
#include "platform/DeviceMap.h"

namespace tarnflow {

// What identifies a phone to the station beyond its socket: its physical path and USB serial
// number, "path|serial", when the device has a serial number; else empty.
std::string StationIdentity(const SerialDevice& device);

// The tagged ports of a running station, handed to the engine as they come and go: only a
// device whose name carries the driver tag is a phone, and each port is handed over once. The
// front end feeds it the devices present at the start and then the hot-plug events.
class StationSockets {
  public:
    explicit StationSockets(CDloadEngine& engine);

    void Arrive(const SerialDevice& device);
    // The node is released, so that its number goes back only to its own socket, and the port
    // name it arrived with goes to the engine.
    void Leave(const SerialDevice& device);
    // Forgets every port, for the next station.
    void Clear() { present_.clear(); }

    // What is known of the device behind a COM number that is present now; else what the
    // system knows of that number's node.
    SerialDevice DeviceOf(int com) const;

  private:
    struct Present {
        SerialDevice device;
        std::string portName;
    };

    CDloadEngine& engine_;
    std::string tag_;
    std::map<std::string, Present> present_;  // tagged ports present, by node
};

}  // namespace tarnflow
