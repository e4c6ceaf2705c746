// Child processes for tools and git: started in a process group of their own
// with a replaced environment, their pipes read on threads that can be called
// off. run_tool (tools.h) and the git runner build on these.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestu::core {

// Closes the descriptors it holds on every way out.
class FdGuard {
 public:
  FdGuard() = default;
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard();

  void hold(int fd) { fds_.push_back(fd); }
  // Stops holding `fd` (closed or handed on by the caller).
  void forget(int fd);

 private:
  std::vector<int> fds_;
};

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

// What one pipe reader hands back, once, when it ends.
struct PipeText {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool failed = false;  // a read error, or called off before the end
  std::string bytes;    // everything read, also when it failed
};

// Reads `fd` to its end, or until `cancel_fd` becomes readable, then closes
// `fd` and fills `result`. The body of a reader thread.
void read_pipe_to_end(int fd, int cancel_fd, const std::shared_ptr<PipeText>& result);

}  // namespace kestu::core
