// SPDX-License-Identifier: Apache-2.0
#include "cli/PortList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/PtyPair.h"
#include "support/ScopedEnv.h"

namespace tarnflow::cli {
namespace {

namespace fs = std::filesystem;
using tarnflow::testing::ScopedEnv;

// The expected text shows each column padded to its widest entry plus two spaces; DEVICE's widest
// value, "cdc_acm:1004:633e:ttyACM0", is 25 characters, so the header "DEVICE" is followed by 21
// spaces to reach 27.
TEST(PortList, ColumnsAlignAndUnknownsShowAsDashes) {
    // Each row is a port (device name, node, socket, optional USB identity), its COM name and
    // whether it carries the tag; an empty COM name, socket or serial, or a missing identity,
    // shows as "-".
    const std::vector<PortListRow> rows = {
        {{"cdc_acm:1004:633e:ttyACM0", "/dev/ttyACM0", "pci-0000:00:14.0-usb-0:1.2:1.0",
          UsbIdentity{"1004", "633e", "LGF300K12345"}},
         "COM3",
         true},
        {{"serial:ttyS0", "/dev/ttyS0", "/sys/devices/pnp0/00:00/tty/ttyS0", std::nullopt},
         "COM1",
         false},
        {{"cdc_acm:1004:633e:ttyACM1", "/dev/ttyACM1", "", UsbIdentity{"1004", "633e", ""}},
         "",
         true},
    };
    // The TAG column and the closing count both come from the row's bool: two rows are true,
    // giving "2 of 3".
    EXPECT_EQ(FormatPortList(rows, "udev's tty devices", "tfusbmd"),
              "Device map: udev's tty devices\n"
              "DEVICE                     NODE          COM   SOCKET                             "
              "VID:PID    SERIAL        TAG\n"
              "cdc_acm:1004:633e:ttyACM0  /dev/ttyACM0  COM3  pci-0000:00:14.0-usb-0:1.2:1.0     "
              "1004:633e  LGF300K12345  yes\n"
              "serial:ttyS0               /dev/ttyS0    COM1  /sys/devices/pnp0/00:00/tty/ttyS0  "
              "-          -             no\n"
              "cdc_acm:1004:633e:ttyACM1  /dev/ttyACM1  -     -                                  "
              "1004:633e  -             yes\n"
              "2 of 3 devices carry the driver tag \"tfusbmd\"; Port Search takes them in this "
              "order.\n");
    // With no rows, the "Device map:" line still comes first, but the table and count give way to
    // a single line.
    EXPECT_EQ(FormatPortList({}, "/dev/tarnflow (TARNFLOW_DEVICE_MAP)", "tfusbmd"),
              "Device map: /dev/tarnflow (TARNFLOW_DEVICE_MAP)\nNo serial device found.\n");
}

// The program itself over a device-map folder: the links in natural order, each with the COM
// number a download would give it.
TEST(PortList, ProgramListsTheDeviceMapInPortSearchOrder) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; afterwards it
    // holds the folder's path.
    char pattern[] = "/tmp/tarnflow-portlist-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "map");
    // The pty pairs must stay alive while the program runs, because the links point at their slave
    // paths.
    std::map<std::string, std::unique_ptr<tarnflow::testing::PtyPair>> phones;  // by link name
    // Creation order and plain string order both put tfusbmd10 before tfusbmd2; only natural order
    // gives modem, tfusbmd2, tfusbmd10.
    for (const char* name : {"tfusbmd10", "modem", "tfusbmd2"}) {
        auto& pty = phones[name] = std::make_unique<tarnflow::testing::PtyPair>();
        ASSERT_TRUE(pty->Valid()) << pty->Error();
        fs::create_symlink(pty->SlavePath(), folder / "map" / name);
    }
    // popen's child inherits these settings; the config points at a file in the fresh folder, and
    // an unset tag leaves the program on "tfusbmd", as the expected text shows.
    const ScopedEnv map("TARNFLOW_DEVICE_MAP", (folder / "map").c_str());
    const ScopedEnv config("TARNFLOW_CONFIG", (folder / "registry.ini").c_str());
    const ScopedEnv tag("TARNFLOW_DEVICE_TAG", nullptr);

    // TARNFLOW_CLI holds the path of the built program; popen runs it through the shell and reads
    // its standard output.
    FILE* program = popen(TARNFLOW_CLI " --list-ports", "r");
    ASSERT_NE(program, nullptr);
    std::string output;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, program)) > 0;) {
        output.append(buffer, n);
    }
    // pclose gives the wait status, which is 0 only when the program exited normally with status
    // 0.
    EXPECT_EQ(pclose(program), 0);
    fs::remove_all(folder);

    // COM numbers follow the natural order of the links; only the tfusbmd links are tagged, and
    // the pty links have no socket or USB identity.
    const std::vector<PortListRow> expected = {
        {{"modem", phones["modem"]->SlavePath(), "", std::nullopt}, "COM1", false},
        {{"tfusbmd2", phones["tfusbmd2"]->SlavePath(), "", std::nullopt}, "COM2", true},
        {{"tfusbmd10", phones["tfusbmd10"]->SlavePath(), "", std::nullopt}, "COM3", true},
    };
    EXPECT_EQ(output, FormatPortList(expected, (folder / "map").string() + " (TARNFLOW_DEVICE_MAP)",
                                     "tfusbmd"));
}

}  // namespace
}  // namespace tarnflow::cli
