// Child processes for tools and git: started in a process group of their own
// with a replaced environment, their pipes read on threads that can be called
// off. run_tool (tools.h) and the git runner build on these.
#pragma once

#include "platform/child_process.h"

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

// Starting a child in its own group and ending it: platform/child_process.h.
using platform::kill_group_and_reap;
using platform::spawn_in_own_group;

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
