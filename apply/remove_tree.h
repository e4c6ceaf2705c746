// Deleting a folder tree for good, as freeing the quarantine does, and making
// one deletable. Our own walk over open folder descriptors (openat, unlinkat):
// it never follows a symbolic link (a link is deleted as a link) and never
// enters or deletes on another mount. Every folder is checked on its open
// descriptor for both the device number (in full) and the mount-root flag,
// because a bind mount keeps the device number of the folder it sits in.
//
// Nothing here takes a lock; the callers (free and undo) hold the history lock
// of the apply context.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kestu::apply {

namespace fs = std::filesystem;

// Why a tree could not be checked or deleted.
struct TreeError {
  // "another disk is mounted inside", "is a link", "a folder moved while it was
  // deleted", or the system's error as "{description} (os error {number})".
  std::string text;
  // The system refused for want of permission (EACCES or EPERM): adding owner
  // permissions with make_deletable may help.
  bool permission = false;
};

// The text of TreeError for a copy with another disk mounted somewhere inside.
inline constexpr const char* MOUNTED_INSIDE = "another disk is mounted inside";

// Checks the whole tree at `folder` without deleting anything: the folder
// itself (not a link, on `device`, no mount on it) and every folder and entry
// below it on `device` with nothing mounted on it. Every folder is listed, so
// an unreadable one fails with a permission error. Returns nothing, or the
// first error met (MOUNTED_INSIDE for a mount). Blocks on the file system.
// Any thread.
std::expected<void, TreeError> check_tree_same_disk(const fs::path& folder, std::uint64_t device);

// Deletes the tree at `folder` depth first, the folder last. Links are deleted
// as links. Every folder is checked as check_tree_same_disk does before it is
// entered, but only as the delete reaches it: what was met before a mount is
// gone by then, so callers check the whole tree first. Stops at the first
// error and returns it; the tree may then be partly deleted. Keeps at most 64
// folders open at once: a deeper folder's parent is opened again through ".."
// and must be the same folder it was (else "a folder moved while it was
// deleted"). Blocks on the file system. Any thread.
std::expected<void, TreeError> delete_tree_same_disk(const fs::path& folder, std::uint64_t device);

// check_tree_same_disk, then delete_tree_same_disk: nothing is deleted when
// any part of the tree lies on another disk.
std::expected<void, TreeError> remove_tree_same_disk(const fs::path& folder, std::uint64_t device);

// Adds owner read, write and search permission (0700) to `path` when it is a
// folder on `device` with nothing mounted on it (not through a link), and to
// every such folder below it; files and links are left alone, folders on other
// devices or with a mount on them are not entered. Every failure is passed
// over (a folder that cannot be changed or listed is left as it is). Blocks on
// the file system. Any thread.
void make_deletable(const fs::path& path, std::uint64_t device);

}  // namespace kestu::apply
