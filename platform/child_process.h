// Starting and ending child processes: each in a process group of its own,
// with exactly the environment given, never through a shell. The tool and git
// runners of core/ and the icon decoder build on these.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kestu::platform {

// Starts argv[0] (an absolute path) with the other items as its arguments and
// exactly `env` as its environment, never through a shell, in a new process
// group, with default signal handling and an empty signal mask. `in`, `out`
// and `err` become its standard streams; -1 stands for the null device. The
// caller's descriptors should be close-on-exec so that no other child started
// meanwhile inherits them. Returns the child's pid, or the errno of the
// failure. Any thread.
std::expected<pid_t, int> spawn_in_own_group(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             int in, int out, int err);

// Sends SIGKILL to the child's whole process group and waits until the child
// is reaped. Errors are ignored. Blocks briefly; any thread.
void kill_group_and_reap(pid_t pid);

}  // namespace kestu::platform
