#include "platform/full_flush.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kestu::platform {

std::expected<void, std::string> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()).message());
  }
  return {};
}

}  // namespace kestu::platform
