/*
 * Closes held descriptors on scope exit and drains a pipe on a reader thread until end, error or
 * cancellation. The outcome is published once, under the result's mutex.
 */
#include "core/child_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kestu::core {

FdGuard::~FdGuard() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void FdGuard::forget(int fd) { std::erase(fds_, fd); }

void read_pipe_to_end(int fd, int cancel_fd, const std::shared_ptr<PipeText>& result) {
  std::string bytes;
  bool failed = false;
  std::array<char, 65536> buf;
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    // Checked before the data, so cancellation wins even while the child keeps writing. Any event
    // counts, including a hangup of the other end.
    if (fds[1].revents != 0) {
      failed = true;
      break;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // Bytes and flags change under one lock, so a waiter that sees done also sees the complete text.
  std::lock_guard lock(result->mutex);
  result->bytes = std::move(bytes);
  result->failed = failed;
  result->done = true;
  result->cv.notify_all();
}

}  // namespace kestu::core
