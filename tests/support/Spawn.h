// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnflow::testing {

// Starts `args[0]` with `args` and this process's environment; its standard input, output and
// error are the given descriptors, -1 for /dev/null. The child's pid, or -1 when it did not start.
pid_t Spawn(std::vector<std::string> args, int in = -1, int out = -1, int err = -1);

}  // namespace tarnflow::testing
