/*
 * Turns the argument and environment strings into one posix_spawn call, with file actions for the
 * standard streams and attributes for signals and process group. The pid it returns is also the
 * child's group id, which kill_group_and_reap relies on to reach descendants still in that group.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <utility>

namespace kestu::platform {

std::expected<pid_t, int> spawn_in_own_group(const std::vector<std::string>& argv_text,
                                             const std::vector<std::string>& env_text, int in, int out, int err) {
  if (argv_text.empty()) return std::unexpected(EINVAL);
  std::vector<char*> argv, envp;
  // The pointers borrow the caller's strings, which must stay unchanged until the spawn call
  // returns.
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::array<std::pair<int, int>, 3> streams = {{{in, 0}, {out, 1}, {err, 2}}};
  for (auto [fd, target] : streams) {
    if (fd < 0) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, fd, target);  // the copy is not close-on-exec
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child's own pid its group id.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not read.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  // Only an interrupted wait is repeated; another error, such as ECHILD, ends the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kestu::platform
