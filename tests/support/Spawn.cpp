// SPDX-License-Identifier: Apache-2.0
#include "support/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tarnflow::testing {

// The arguments are taken by value so that arg.data() gives the non-const char pointers
// posix_spawn's argv needs. Those pointers stay valid until the call returns.
pid_t Spawn(std::vector<std::string> args, int in, int out, int err) {
    // O_CLOEXEC keeps this descriptor out of the child except where dup2 copies it onto 0, 1 or 2,
    // because the dup2 copy does not carry close-on-exec.
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in >= 0 ? in : devNull, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : devNull, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err >= 0 ? err : devNull, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, uses argv[0] as a path as given, with no PATH search. On a
    // nonzero result the pid is set to -1, so callers see a single failure value.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(devNull);
    return pid;
}

}  // namespace tarnflow::testing
