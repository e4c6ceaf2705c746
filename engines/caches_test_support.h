// Fixture helpers for the caches and system engine tests: files of a chosen
// size whose allocated size is read back, and chosen modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestu::engines::test {

namespace fs = std::filesystem;

// Writes `size` bytes (creating the folders) and returns what the file
// occupies on disk (blocks x 512), which is what the walk counts.
inline std::uint64_t make_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string chunk(65536, 'x');
    for (std::uint64_t left = size; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Sets the modification time (seconds since 1970) without following a link.
inline void set_mtime(const fs::path& path, std::int64_t secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace kestu::engines::test
