// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace tarnflow {

// The system thinks in COM port numbers 1 to 255; Linux has device nodes. This process-wide table
// gives a device node the lowest free number the first time it is seen. The kernel reuses node
// names (ttyACM0 is whichever phone enumerated first), so a node whose device sits in a USB
// socket can be moved to that socket's number with Bind(); otherwise a node keeps its number for
// the rest of the run. All functions are thread-safe.
namespace PortNames {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 255;

// The number of `deviceNode`, assigned on first sight. When `preferred` (1-255) is free or
// already this node's, the new node takes it instead of the lowest free one; a known node keeps
// the number it has. Seeing a released node here makes it present again. 0 when all 255 numbers
// are taken or the node is empty.
int NumberFor(const std::string& deviceNode, int preferred = 0);

// Gives `deviceNode`, whose device sits in the USB socket `owner`, the number `wanted`; the number
// the node had becomes free. `wanted` is taken when it is free, already this node's, or held by a
// node that is gone: released, or bound earlier for the same `owner` (a socket holds one device,
// so the device that was there has left that node). Otherwise, and when `wanted` is out of range,
// a known node keeps its number and a new one gets the lowest free. Either way the node is present
// and bound for `owner` from now on. Returns the node's number; 0 when all 255 numbers are taken
// or the node is empty.
int Bind(const std::string& deviceNode, int wanted, const std::string& owner);

// The device behind `deviceNode` was removed: returns the number the node had (0 when the table
// does not know it, for example because a socket's device was since bound on another node). The
// node keeps that number for NodeFor() and NumberFor(), so texts and reports about the phone that
// left still name it, and no other node is given it as the lowest free; Bind() may give it away.
int Release(const std::string& deviceNode);

// The device node behind `number`, or empty when none was assigned.
std::string NodeFor(int number);

// "COM%d".
std::string PortName(int number);

// Forgets every assignment. For tests only.
void ResetForTesting();

}  // namespace PortNames

}  // namespace tarnflow
