// Bulk folder listing: every entry of an open folder with the facts a walk
// counts, without a separate status call from the caller.
//
// The Linux file reads names with getdents64 into a per-thread 64 KiB buffer
// and each entry's facts with one statx relative to the folder's descriptor,
// never following a link.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace kestu::platform {

enum class EntryKind : std::uint8_t { file, folder, link, other };

// A point in time: whole seconds and nanoseconds since the Unix epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// One entry of a folder, as listed.
struct DirEntry {
  std::string name;             // exact bytes, no NUL; not necessarily UTF-8
  std::uint64_t device = 0;     // file system that holds the entry
  std::uint64_t inode = 0;      // file id
  std::uint64_t allocated = 0;  // bytes on disk
  std::uint64_t length = 0;     // logical size
  FileTime modified;
  FileTime changed;          // zero unless listed in strict mode
  std::uint32_t links = 1;   // hard-link count
  bool mount_point = false;  // another file system (or a bind mount) sits here: a folder, or a file mounted in place
  bool dataless = false;     // contents not present locally; never true on Linux
  EntryKind kind = EntryKind::other;
};

// Lists the open folder `fd` in bulk, in the order the system gives; "." and
// ".." never appear. The descriptor's read position is consumed; it is not
// closed.
//
// strict false: an entry whose facts cannot be read is left out silently.
// strict true: such an entry fails the whole listing with its error number, and
// `changed` is read.
// `mount_point` is read in both modes: on Linux a bind mount keeps the device
// number of the folder it sits in, so the device alone cannot tell it.
//
// Returns the entries, or the OS error (no partial list); an error meaning the
// file system cannot be listed in bulk is std::errc::operation_not_supported,
// the caller's signal to use the standard reader. Blocks on the file system.
// Any thread; each thread owns its listing buffer, made on its first call and
// freed when it ends.
std::expected<std::vector<DirEntry>, std::error_code> list_dir_bulk(int fd, bool strict);

// The facts of an open folder itself.
struct FolderFacts {
  std::uint64_t device = 0;  // file system that holds the folder
  bool mount_point = false;  // another file system (or a bind mount) sits here
};

// Reads the facts of the open folder `fd`. Returns them, or the OS error.
// Blocks on the file system. Any thread.
std::expected<FolderFacts, std::error_code> open_folder_facts(int fd);

// Whether the entry of the open folder `fd` named `name` is dataless (its
// contents live elsewhere and reading them would fetch them). Linux has no such
// folders: always false. Never blocks.
bool is_dataless(int fd, const char* name);

}  // namespace kestu::platform
