// SPDX-License-Identifier: Apache-2.0
#include "engine/PortNumbers.h"

#include <cstdlib>

#include "comm/Registry.h"
#include "platform/PortNames.h"

namespace tarnflow {

namespace {

constexpr const char* kSection = "PORTS";

// The section holds both directions: socket -> number, and "COM%d" -> socket, so that a new
// socket can see which numbers other sockets keep.
std::string SocketOf(int number) {
    return CRegistry::ReadSectionString(kSection, PortNames::PortName(number));
}

int StoredNumber(const std::string& socket) {
    const int number = std::atoi(CRegistry::ReadSectionString(kSection, socket).c_str());
    if (number < PortNames::kMinPort || number > PortNames::kMaxPort) {
        return 0;
    }
    return SocketOf(number) == socket ? number : 0;
}

// A number for a socket that keeps none, or cannot have the one it keeps: the node's own number
// when no other socket keeps it, else the lowest free number no other socket keeps. A node the
// kernel reused for this socket thus leaves a number kept for the socket it was in before.
int FreshNumber(const std::string& socket, const std::string& node) {
    const auto keptForOther = [&socket](int n) {
        const std::string keeper = SocketOf(n);
        return !keeper.empty() && keeper != socket;
    };
    int lowest = 0;
    for (int n = PortNames::kMinPort; n <= PortNames::kMaxPort; ++n) {
        const std::string holder = PortNames::NodeFor(n);
        if (holder == node) {
            if (!keptForOther(n)) {
                return n;
            }
        } else if (holder.empty() && lowest == 0 && !keptForOther(n)) {
            lowest = n;
        }
    }
    return lowest;  // 0 when every free number is kept for a socket: the lowest free one then
}

}  // namespace

std::string PortNameFor(const SerialDevice& device) {
    if (device.physicalPath.empty()) {
        const int number = PortNames::NumberFor(device.node);
        return number == 0 ? "" : PortNames::PortName(number);
    }
    // The socket's number wins over the number the node had: the kernel gives a node to
    // whichever device enumerates first. Only a device still present on that number keeps it.
    const std::string& socket = device.physicalPath;
    const int kept = StoredNumber(socket);
    int number = kept != 0 ? PortNames::Bind(device.node, kept, socket) : 0;
    if (number == 0 || number != kept) {
        number = PortNames::Bind(device.node, FreshNumber(socket, device.node), socket);
    }
    if (number == 0) {
        return "";
    }
    const int stored = StoredNumber(socket);
    if (number != stored) {
        if (stored != 0) {
            CRegistry::WriteSectionString(kSection, PortNames::PortName(stored), "");
        }
        CRegistry::WriteSectionString(kSection, socket, std::to_string(number));
        CRegistry::WriteSectionString(kSection, PortNames::PortName(number), socket);
    }
    return PortNames::PortName(number);
}

}  // namespace tarnflow
