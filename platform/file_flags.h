// The flags that lock a file or folder against changes (the ones a file
// manager shows as "locked").
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace kestu::platform {

struct FileFlags {
  bool immutable = false;    // nothing may change, rename or delete it
  bool append_only = false;  // it may only grow
  // Either flag: the object counts as locked.
  bool locked() const { return immutable || append_only; }
};

// The flags of the object at `path`, never through a final link. Returns the
// flags (none set on a file system without them), or the OS error of opening
// it (a link gives ELOOP). Linux: FS_IOC_GETFLAGS, FS_IMMUTABLE_FL and
// FS_APPEND_FL. Blocks on the file system; opening never waits on a pipe. Any
// thread.
std::expected<FileFlags, std::error_code> read_file_flags(const std::filesystem::path& path);

}  // namespace kestu::platform
