// Fixture helpers for the apps engine's tests.
#pragma once

#include "engines/apps.h"

#include "testing/testing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestu::engines::apps_testing {

namespace fs = std::filesystem;

inline constexpr std::int64_t day = 86'400;

// A file of `size` bytes of real (allocated) data.
inline fs::path write_bytes(const testing::TempDir& dir, const fs::path& rel, std::size_t size) {
  return dir.write(rel, std::string(size, 'x'));
}

// Sets the modification time of one entry, links not followed.
inline void set_time(const fs::path& path, std::int64_t secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sets the modification time of a folder and everything below it.
inline void set_tree_time(const fs::path& root, std::int64_t secs) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    set_time(it->path(), secs);
  set_time(root, secs);
}

// The allocated size of a path as lstat reports it.
inline std::uint64_t allocated(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace kestu::engines::apps_testing
