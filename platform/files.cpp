#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kestu::platform {

std::optional<std::string> read_regular_fd(int fd, std::uint64_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > cap) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  std::array<char, 65536> buf;
  // Reads at most one byte past the cap, so a file that grew is still refused.
  while (out.size() <= cap) {
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), cap + 1 - out.size()));
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  if (out.size() > cap) return std::nullopt;
  return out;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::uint64_t cap, FollowLinks follow) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  auto bytes = read_regular_fd(fd, cap);
  ::close(fd);
  return bytes;
}

}  // namespace kestu::platform
