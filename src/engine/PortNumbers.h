// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/DeviceMap.h"

namespace tarnflow {

// The COM port name ("COM%d") of a serial device, or "" when no number is left. A device whose
// USB socket is known (physicalPath) gets the number that socket had before, kept in the
// settings section "PORTS", even when the kernel gave its device a node another device had: the
// node is moved to the socket's number, unless a device that is still present holds that number
// (then the socket moves to a number no other socket keeps). A socket seen for the first time
// takes the lowest number that is neither in use nor kept for another socket, never the number of
// the socket its node was in before. Settings that cannot be read or written only lose that
// memory. A removed device is reported with PortNames::Release().
std::string PortNameFor(const SerialDevice& device);

}  // namespace tarnflow
