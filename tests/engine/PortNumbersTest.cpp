// SPDX-License-Identifier: Apache-2.0
#include "engine/PortNumbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "platform/PortNames.h"

namespace tarnflow {
namespace {

namespace fs = std::filesystem;

// Port numbers follow the USB socket from run to run through the settings file.
class PortNumbers : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnflow-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("TARNFLOW_CONFIG", (folder + "/registry.ini").c_str(), 1);
        PortNames::ResetForTesting();
    }
    void TearDown() override {
        PortNames::ResetForTesting();
        unsetenv("TARNFLOW_CONFIG");
        fs::remove_all(folder);
    }
    static SerialDevice At(const std::string& socket, const std::string& node) {
        return {"cdc_acm:1004:633e:" + node, "/dev/" + node, socket, {}};
    }
    std::string folder;
};

TEST_F(PortNumbers, TheSameSocketGetsTheSameNumberNextTime) {
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM0")), "COM1");
    EXPECT_EQ(PortNameFor(At("usb-0:2", "ttyACM1")), "COM2");
    EXPECT_EQ(PortNameFor(At("usb-0:3", "ttyACM2")), "COM3");
    PortNames::ResetForTesting();  // the next day
    // The phones come up in another order and on other nodes; the sockets keep their numbers.
    EXPECT_EQ(PortNameFor(At("usb-0:3", "ttyACM0")), "COM3");
    EXPECT_EQ(PortNameFor(At("usb-0:2", "ttyACM1")), "COM2");
    // A new socket takes no number another socket keeps, though socket 1 is not plugged in.
    EXPECT_EQ(PortNameFor(At("usb-0:9", "ttyACM2")), "COM4");
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM3")), "COM1");
    // Devices without a socket (device-map links, pseudo-terminals) are numbered as they come.
    EXPECT_EQ(PortNameFor({"tfusbmd00", "/dev/pts/7", "", {}}), "COM5");
}

TEST_F(PortNumbers, ASocketWhoseNumberIsTakenMovesToAFreeOne) {
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM0")), "COM1");
    PortNames::ResetForTesting();
    EXPECT_EQ(PortNameFor({"tfusbmd00", "/dev/pts/7", "", {}}), "COM1");  // took 1 first
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM0")), "COM2");
    PortNames::ResetForTesting();
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM5")), "COM2");  // from now on it is 2
    EXPECT_EQ(PortNameFor(At("usb-0:4", "ttyACM6")), "COM1");  // and 1 is free again
}

TEST_F(PortNumbers, SettingsThatCannotBeUsedOnlyLoseTheMemory) {
    fs::create_directory(folder + "/registry.ini");  // neither readable nor writable as a file
    EXPECT_EQ(PortNameFor(At("usb-0:1", "ttyACM0")), "COM1");
    PortNames::ResetForTesting();
    EXPECT_EQ(PortNameFor(At("usb-0:2", "ttyACM1")), "COM1");
}

// One step of a rig's day: a phone coming up in a socket on a node, the removal of a node (the
// COM number it is reported on, "" when it no longer stands for one), or the program started
// again the next day.
struct Step {
    enum class Kind { Arrive, Leave, NextDay };
    Kind kind;
    std::string socket;  // "": a device without a socket
    std::string node;
    std::string com;
};

Step Arrive(const std::string& socket, const std::string& node, const std::string& com) {
    return {Step::Kind::Arrive, socket, node, com};
}
Step Leave(const std::string& node, const std::string& com) {
    return {Step::Kind::Leave, "", node, com};
}
Step NextDay() {
    return {Step::Kind::NextDay, "", "", ""};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// The kernel gives ttyACM0 to whichever phone enumerates first; numbers follow the sockets.
// Phones taken out without a step of their own were removed unannounced.
TEST_F(PortNumbers, NumbersFollowSocketsWhenNodesAreReused) {
    const Sequence sequences[] = {
        {"a known socket on the node another socket had",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:2", "ttyACM1", "COM2"), NextDay(),
          Arrive("usb-0:1", "ttyACM0", "COM1"), Leave("ttyACM0", "COM1"),
          Arrive("usb-0:2", "ttyACM0", "COM2"), Arrive("usb-0:1", "ttyACM1", "COM1")}},
        {"two sockets swapping nodes in turn, unannounced",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:2", "ttyACM1", "COM2"),
          Arrive("usb-0:2", "ttyACM0", "COM2"), Arrive("usb-0:1", "ttyACM1", "COM1"),
          Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:2", "ttyACM1", "COM2"),
          Leave("ttyACM0", "COM1"), Leave("ttyACM1", "COM2")}},
        {"a new socket on a reused node takes no number another socket keeps",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:2", "ttyACM1", "COM2"),
          Arrive("usb-0:9", "ttyACM0", "COM3"), Arrive("usb-0:1", "ttyACM2", "COM1"), NextDay(),
          Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:9", "ttyACM1", "COM3")}},
        {"a socket back on a new node while its old node is still listed",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:2", "ttyACM1", "COM2"),
          Arrive("usb-0:1", "ttyACM2", "COM1"), Arrive("usb-0:3", "ttyACM0", "COM3"),
          Leave("ttyACM2", "COM1"), Leave("ttyACM0", "COM3")}},
        {"the removal of a node a socket's phone has left comes late",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("usb-0:1", "ttyACM1", "COM1"),
          Leave("ttyACM0", ""), Leave("ttyACM1", "COM1"), Arrive("usb-0:1", "ttyACM1", "COM1")}},
        {"released devices without a socket give up numbers sockets keep",
         {Arrive("usb-0:1", "ttyACM0", "COM1"), NextDay(), Arrive("", "pts/7", "COM1"),
          Arrive("", "pts/8", "COM2"), Leave("pts/7", "COM1"), Leave("pts/8", "COM2"),
          Arrive("", "pts/9", "COM3"), Arrive("", "pts/8", "COM2"),
          Arrive("usb-0:1", "ttyACM0", "COM1"), Arrive("", "pts/7", "COM4")}},
    };
    int run = 0;
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        const std::string settings = folder + "/registry" + std::to_string(run++) + ".ini";
        setenv("TARNFLOW_CONFIG", settings.c_str(), 1);
        PortNames::ResetForTesting();
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.socket + " " + step.node);
            if (step.kind == Step::Kind::NextDay) {
                PortNames::ResetForTesting();
            } else if (step.kind == Step::Kind::Arrive) {
                EXPECT_EQ(PortNameFor(At(step.socket, step.node)), step.com);
            } else {
                const int number = PortNames::Release("/dev/" + step.node);
                EXPECT_EQ(number == 0 ? "" : PortNames::PortName(number), step.com);
            }
        }
    }
}

}  // namespace
}  // namespace tarnflow
