// SPDX-License-Identifier: Apache-2.0
#include "cli/PortList.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/PortNumbers.h"
#include "platform/SerialDevices.h"

namespace tarnflow::cli {

namespace {

// One column per heading cell: DEVICE, NODE, COM, SOCKET, VID:PID, SERIAL and TAG, in that order.
constexpr std::size_t kColumns = 7;
using Line = std::array<std::string, kColumns>;

// Empty cells become "-", so that no column is blank on a line.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// Device name and node are shown as they are; the other text cells go through OrDash. The cells
// must keep the heading's order.
Line LineOf(const PortListRow& row) {
    const SerialDevice& d = row.device;
    // "vendor:product" only when the device has USB details; otherwise empty, shown as "-".
    const std::string usb = d.usb ? d.usb->vendorId + ":" + d.usb->productId : "";
    const std::string serial = d.usb ? d.usb->serial : "";
    return {d.deviceName, d.node,         OrDash(row.portName),     OrDash(d.physicalPath),
            OrDash(usb),  OrDash(serial), row.tagged ? "yes" : "no"};
}

// Columns padded to their widest cell, two spaces apart; the last one is not padded.
std::string Aligned(const std::vector<Line>& lines) {
    // Widths start at zero and take the widest cell, heading included. Example: "NODE" (4) under
    // "/dev/ttyACM0" (12) gives width 12, so "NODE" is followed by 12 - 4 + 2 = 10 spaces.
    std::array<std::size_t, kColumns> width{};
    for (const Line& line : lines) {
        for (std::size_t c = 0; c < kColumns; ++c) {
            width[c] = std::max(width[c], line[c].size());
        }
    }
    std::string text;
    for (const Line& line : lines) {
        // c + 1 < kColumns stops before the TAG column, so lines carry no trailing spaces.
        for (std::size_t c = 0; c + 1 < kColumns; ++c) {
            text += line[c] + std::string(width[c] - line[c].size() + 2, ' ');
        }
        text += line[kColumns - 1] + "\n";
    }
    return text;
}

}  // namespace

std::string FormatPortList(const std::vector<PortListRow>& rows, const std::string& source,
                           const std::string& tag) {
    std::string text = "Device map: " + source + "\n";
    // With no rows there is no heading or count, only the source line and this sentence.
    if (rows.empty()) {
        return text + "No serial device found.\n";
    }
    // The heading goes in as the first line so that Aligned sizes the columns to it as well.
    std::vector<Line> lines{{"DEVICE", "NODE", "COM", "SOCKET", "VID:PID", "SERIAL", "TAG"}};
    int tagged = 0;
    for (const PortListRow& row : rows) {
        lines.push_back(LineOf(row));
        tagged += row.tagged ? 1 : 0;
    }
    text += Aligned(lines);
    // The count is tagged rows out of all rows, untagged ones included.
    return text + std::to_string(tagged) + " of " + std::to_string(rows.size()) +
           " devices carry the driver tag \"" + tag + "\"; Port Search takes them in this order.\n";
}

int ListPorts() {
    const std::string tag = DeviceTag();
    const std::string folder = DeviceMapFolder();
    std::vector<PortListRow> rows;
    for (const auto& device : ListSerialDevices()) {
        rows.push_back(
            {device, PortNameFor(device), device.deviceName.find(tag) != std::string::npos});
    }
    // The source line names the folder when one is set, otherwise udev.
    const std::string source =
        folder.empty() ? "udev's tty devices" : folder + " (TARNFLOW_DEVICE_MAP)";
    std::fputs(FormatPortList(rows, source, tag).c_str(), stdout);
    return 0;
}

}  // namespace tarnflow::cli
