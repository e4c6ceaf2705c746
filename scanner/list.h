// Folder listing for the walks: one call gives a folder's whole list of
// entries with every fact the walk counts.
//
// The fast path (`list_dir`) opens the folder through `open_dir_limited`, at
// most three opens of the process at once, and lists it in bulk
// (platform/dir_listing.h). The standard path (`list_dir_std`) uses the
// standard directory reader and one status call per entry, for file systems
// that cannot be listed in bulk.
#pragma once

#include "platform/dir_listing.h"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kestu::scanner {

namespace fs = std::filesystem;

using platform::DirEntry;
using platform::EntryKind;
using platform::FileTime;

// A listing: entries in the order the system gives, unsorted, without "." and "..".
using Listing = std::vector<DirEntry>;

// The text of an I/O error: the system's description and the number,
// "{description} (os error {number})". Pure.
std::string io_error_text(const std::error_code& error);
// The same for an error number (errno).
std::string io_error_text(int error_number);

// True when the error means "this file system cannot be listed in bulk". Pure.
bool is_unsupported(const std::error_code& error);

// The fast path. Returns the folder's entries, or: invalid_argument for a path
// holding a NUL byte, the error of `open_dir_limited` unchanged, or the error of
// the bulk listing (never part of a folder). The descriptor is always closed.
// Blocks on the file system and, while three other threads are inside an open,
// on the open limit. Any thread.
std::expected<Listing, std::error_code> list_dir(const fs::path& folder);

// The standard path: the standard directory reader and one status call per
// entry, never following a link (an entry whose status cannot be read is left
// out). Returns the entries, or the reader's error (opening or reading); a
// link or anything but a folder at `folder` fails. `mount_point` is always
// false. Blocks on the file system. Any thread.
std::expected<Listing, std::error_code> list_dir_std(const fs::path& folder);

// Opens a folder for listing, read-only, never through a final symbolic link,
// close-on-exec; at most three threads of the process are inside this open at
// once (a fourth waits until one returns). Returns the descriptor, or the
// OS error of the open (a link or anything that is not a folder fails). Blocks.
// Any thread.
std::expected<int, std::error_code> open_dir_limited(const char* path);

// Bulk listing of an open folder; `strict` as in platform/dir_listing.h (the
// scan walk passes false, the plan's re-measure walk true).
std::expected<Listing, std::error_code> list_dir_bulk(int fd, bool strict);

// Test hooks for the open limit.
struct OpenLimitState {
  int inside = 0;      // threads inside the open now
  int waiting = 0;     // threads waiting for a turn
  int high_water = 0;  // most threads ever inside at once since the last reset
};
OpenLimitState open_limit_state_for_testing();
void reset_open_limit_high_water_for_testing();
// Runs `hook` (when set) inside the limited section, after the count is taken
// and before the open; for tests that hold threads inside.
void set_open_hook_for_testing(void (*hook)());
// While set, the fast path's bulk listing fails as a file system without bulk
// listing does (operation_not_supported), after the limited open.
void set_bulk_listing_unsupported_for_testing(bool unsupported);

}  // namespace kestu::scanner
