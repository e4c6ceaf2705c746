// The rename that never replaces: every move of user data goes through it.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace kestu::platform {

// Renames `from` to `to` in one step, failing with std::errc::file_exists when
// `to` exists (of any kind, a dangling link included) and leaving it untouched.
// A path holding a NUL byte fails with std::errc::invalid_argument before any
// call. Other failures are the system's error unchanged (EXDEV across file
// systems, ENOENT, EACCES, ...). Links are neither followed nor resolved: a
// link at `from` is moved as the link. Blocks on the file system. Any thread.
//
// Linux: renameat2 with RENAME_NOREPLACE; a file system that lacks the flag
// fails with EINVAL, which is returned as it is (no replacing fallback).
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Swaps `a` and `b` in one step: afterwards each name holds what the other
// held, and a reader sees one or the other, never neither. Both must exist on
// the same file system. Links are not followed. A path holding a NUL byte
// fails with std::errc::invalid_argument before any call; other failures are
// the system's error unchanged and leave both in place. Blocks on the file
// system. Any thread.
//
// Linux: renameat2 with RENAME_EXCHANGE; a file system that lacks the flag
// fails with EINVAL.
std::expected<void, std::error_code> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestu::platform
