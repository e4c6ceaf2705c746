// Small file-system reads shared by the apps engine's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// The entry names of a folder (bytes, in listing order, no "." or ".."); empty
// when it cannot be opened as a folder. A final symbolic link is not followed.
// Blocks on the file system; any thread.
std::vector<std::string> list_names(const fs::path& folder);

// The whole content of a regular file of at most `limit` bytes, opened without
// following a final link and without blocking (so a pipe cannot hang the
// reader); none when it cannot be opened, is not a regular file, is larger or
// fails to read. Blocks on the file system; any thread.
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit);

// The modification time (seconds, nanoseconds) from lstat; (0, 0) when lstat
// fails or the time lies before 1970.
struct ModTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const ModTime&) const = default;
};
ModTime lstat_mod_time(const fs::path& path);

}  // namespace kestu::engines
