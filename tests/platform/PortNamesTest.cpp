// SPDX-License-Identifier: Apache-2.0
#include "platform/PortNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnflow {
namespace {

// The table behind PortNames is reached only through static calls, so it lives for the whole
// process. It is reset both before and after each test so that numbers handed out in one test
// never shift the numbers expected in the next.
class PortNamesTable : public ::testing::Test {
  protected:
    void SetUp() override { PortNames::ResetForTesting(); }
    void TearDown() override { PortNames::ResetForTesting(); }
};

// Numbers start at 1 and are handed out lowest free first. A node that is already known keeps its
// number, even when it is asked for again with a different preferred number.
TEST_F(PortNamesTable, LowestFreeNumberOnFirstSightAndStableAfter) {
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 1);
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM1"), 2);
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 1);
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM1", 9), 2);
    // Numbers 1 and 2 are taken and no node was given up, so the new node takes 3.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM2"), 3);
    EXPECT_EQ(PortNames::NodeFor(2), "/dev/ttyACM1");
    // An empty node name gets 0, the value these tests use for "no number".
    EXPECT_EQ(PortNames::NumberFor(""), 0);
}

// A preferred number is used only when it lies in 1 to 255 and no other node holds it. Otherwise
// the node falls back to the lowest free number.
TEST_F(PortNamesTable, PreferredNumberTakenOnlyWhenFree) {
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM5", 7), 7);
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 1);
    // 7 belongs to another node now: the lowest free one instead.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM6", 7), 2);
    // Out of range preferences are ignored.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM7", 0), 3);
    // 256 is out of range, so the preference is dropped and the lowest free number, 4, is used.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM8", 256), 4);
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM9", -1), 5);
    // 255 is in range and free, so it is taken even though 6 and the numbers after it are still
    // free.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM10", 255), 255);
    EXPECT_EQ(PortNames::NodeFor(7), "/dev/ttyACM5");
    EXPECT_EQ(PortNames::NodeFor(255), "/dev/ttyACM10");
}

// The loop fills every number from 1 to kMaxPort with one node each.
TEST_F(PortNamesTable, FullTableGivesZeroButKeepsKnownNodes) {
    for (int i = 1; i <= PortNames::kMaxPort; ++i) {
        ASSERT_EQ(PortNames::NumberFor("/dev/node" + std::to_string(i)), i);
    }
    // Once the table is full, a new node gets 0, whether or not it names a preference.
    EXPECT_EQ(PortNames::NumberFor("/dev/one-too-many"), 0);
    EXPECT_EQ(PortNames::NumberFor("/dev/one-too-many", 3), 0);
    // A full table still answers for nodes it already knows.
    EXPECT_EQ(PortNames::NumberFor("/dev/node200"), 200);
    PortNames::ResetForTesting();
    EXPECT_EQ(PortNames::NumberFor("/dev/one-too-many"), 1);
    // After the reset, earlier mappings are gone: number 2 names no node.
    EXPECT_EQ(PortNames::NodeFor(2), "");
}

// NodeFor gives an empty string for any number not held, including out-of-range ones. PortName
// only formats "COM" followed by the number.
TEST_F(PortNamesTable, NodeAndNameOfNumbers) {
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyUSB3", 12), 12);
    EXPECT_EQ(PortNames::NodeFor(12), "/dev/ttyUSB3");
    for (int unknown : {0, 1, 13, 255, 256, -4}) {
        EXPECT_EQ(PortNames::NodeFor(unknown), "") << unknown;
    }
    EXPECT_EQ(PortNames::PortName(4), "COM4");
    EXPECT_EQ(PortNames::PortName(12), "COM12");
    EXPECT_EQ(PortNames::PortName(255), "COM255");
}

TEST_F(PortNamesTable, BindMovesANodeToTheNumberOfItsSocket) {
    ASSERT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 1);
    // Bind moves the known node to its socket's number 5 and frees 1.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM0", 5, "usb-1"), 5);
    EXPECT_EQ(PortNames::NodeFor(1), "");
    EXPECT_EQ(PortNames::NodeFor(5), "/dev/ttyACM0");
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 5);
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM0", 5, "usb-1"), 5);
    // The socket's device is on another node now: the node it had stands for nothing any more.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM1", 5, "usb-1"), 5);
    EXPECT_EQ(PortNames::NodeFor(5), "/dev/ttyACM1");
    // The superseded node was forgotten, so asking for it again gives it the lowest free number,
    // 1.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyACM0"), 1);
    // Without a number in range: a known node keeps its own, a new one takes the lowest free.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM1", 0, "usb-1"), 5);
    // Before this call ttyACM0 holds 1 and ttyACM1 holds 5. Out of range, the new node takes the
    // lowest free number, 2.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM2", 256, "usb-2"), 2);
    EXPECT_EQ(PortNames::Bind("", 3, "usb-3"), 0);
}

TEST_F(PortNamesTable, OnlyAReleasedOrSupersededNodeGivesItsNumberAway) {
    ASSERT_EQ(PortNames::NumberFor("/dev/pts/7"), 1);
    // /dev/pts/7 still holds 1 and was never released, so the socket cannot take 1 from it and
    // ttyACM0 gets 2.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM0", 1, "usb-1"), 2);
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM0", 1, "usb-1"), 2);
    // 2 is held by a node bound to socket usb-1, not usb-2, so ttyACM1 takes the lowest free
    // number, 3.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM1", 2, "usb-2"), 3);  // another socket's device
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM2", 1, ""), 4);       // no socket: nothing supersedes
    EXPECT_EQ(PortNames::NodeFor(1), "/dev/pts/7");

    // Release returns the number the released node keeps. The mapping stays until another node
    // takes the number.
    EXPECT_EQ(PortNames::Release("/dev/pts/7"), 1);
    EXPECT_EQ(PortNames::NodeFor(1), "/dev/pts/7");      // still named in texts about it
    // A released number is skipped when picking the lowest free one, so 1 is passed over and 5 is
    // used.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyUSB0"), 5);  // not handed out as the lowest free
    // Since /dev/pts/7 is released, socket usb-1's device may now take 1. Its old number 2 is
    // freed.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM0", 1, "usb-1"), 1);
    EXPECT_EQ(PortNames::NodeFor(2), "");
    EXPECT_EQ(PortNames::Release("/dev/pts/7"), 0);  // given away: forgotten

    // A released node seen again is present again and keeps its number.
    EXPECT_EQ(PortNames::Release("/dev/ttyUSB0"), 5);
    // Seen again after Release, the node keeps 5 and counts as present, so 5 is no longer up for
    // grabs.
    EXPECT_EQ(PortNames::NumberFor("/dev/ttyUSB0"), 5);
    // ttyUSB0 is present again on 5, so ttyACM5 gets the lowest free number, 2, which was freed
    // when ttyACM0 moved to 1.
    EXPECT_EQ(PortNames::Bind("/dev/ttyACM5", 5, "usb-5"), 2);
    // Releasing an unknown or empty node gives 0.
    EXPECT_EQ(PortNames::Release("/dev/never-seen"), 0);
    EXPECT_EQ(PortNames::Release(""), 0);
}

TEST_F(PortNamesTable, BindInAFullTable) {
    for (int i = 1; i <= PortNames::kMaxPort; ++i) {
        ASSERT_EQ(PortNames::NumberFor("/dev/node" + std::to_string(i)), i);
    }
    // 3 is held by a present node and nothing is free, so a new node gets 0.
    EXPECT_EQ(PortNames::Bind("/dev/new", 3, "usb-1"), 0);
    // A known node cannot take 3 either and keeps its own 7.
    EXPECT_EQ(PortNames::Bind("/dev/node7", 3, "usb-1"), 7);
    EXPECT_EQ(PortNames::Release("/dev/node3"), 3);
    EXPECT_EQ(PortNames::Bind("/dev/new", 3, "usb-1"), 3);
    // node3 gave 3 away and was forgotten. Seen again in a full table, it is a new node with no
    // number left.
    EXPECT_EQ(PortNames::NumberFor("/dev/node3"), 0);
}

// Two threads ask for their own nodes and for one shared node at the same time.
TEST_F(PortNamesTable, ThreadsSeeingNodesAtOnceGetDistinctNumbers) {
    constexpr int kPerThread = 60;
    std::vector<int> numbers[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([t, &numbers] {
            for (int i = 0; i < kPerThread; ++i) {
                // Both threads also ask for a shared node, which must get one number.
                numbers[t].push_back(PortNames::NumberFor("/dev/shared"));
                numbers[t].push_back(
                    PortNames::NumberFor("/dev/t" + std::to_string(t) + "-" + std::to_string(i)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each list alternates: even positions hold the shared node's number, odd ones the thread's
    // own node's.
    std::set<int> own;
    std::set<int> shared;
    for (const auto& list : numbers) {
        for (size_t i = 0; i < list.size(); i += 2) {
            shared.insert(list[i]);
            own.insert(list[i + 1]);
        }
    }
    ASSERT_EQ(shared.size(), 1u);
    // 2 × 60 = 120 own nodes must get 120 different numbers.
    EXPECT_EQ(own.size(), 2u * kPerThread);
    EXPECT_EQ(own.count(*shared.begin()), 0u);
    // 121 distinct numbers in all, handed out lowest free first, must fill 1 to 121 with no gap.
    // So the highest own number is 121.
    EXPECT_EQ(*own.rbegin(), 2 * kPerThread + 1);
}

}  // namespace
}  // namespace tarnflow
