// Writing the program's own files: whole files through a fresh sibling
// temporary file and a rename, and whole lines appended to a log. What is
// written here is readable by its user only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kestu::core {

namespace fs = std::filesystem;

enum class Flush { No, Full };

// Creates `folder` and its missing ancestors, each new one with mode 0700
// (before the umask): the program's folders are its user's alone. Existing
// folders are left as they are. Returns the system's error. Blocks on the file
// system; any thread.
std::expected<void, std::error_code> make_private_folders(const fs::path& folder);

// Writes `bytes` as the new content of `target`: creates target's parent folder
// with its missing ancestors (make_private_folders), writes everything to a
// new temporary file, with Flush::Full flushes it to the disk, closes it and
// renames it over `target`. A reader of `target` sees the old file or the new
// one, never a part. The temporary file is named after `temp` (a sibling of
// `target` such as "journal.tmp") followed by "." and six random characters,
// and is created exclusively and never through a symbolic link, so nothing
// planted at a temporary name is written through; it gets `mode` before the
// rename and is removed again when a later step fails. Returns the system's
// error text of the first failing step. Callers that may write the same target
// at once must serialise their calls. Blocks on the file system; any thread.
std::expected<void, std::string> write_file_replacing(const fs::path& target, const fs::path& temp,
                                                      std::string_view bytes, Flush flush, unsigned mode = 0600);

// For tests that need a write to fail: while a guard lives, write_file_replacing
// of a target with the file name `name` fails with the system's text for
// `error` before anything is made. One guard at a time; any thread.
class FailWritesForTesting {
 public:
  FailWritesForTesting(std::string name, int error);
  ~FailWritesForTesting();
  FailWritesForTesting(const FailWritesForTesting&) = delete;
  FailWritesForTesting& operator=(const FailWritesForTesting&) = delete;
};

// Appends `line` (which should end with a line feed) to `path` with one write of
// all its bytes on a file opened for appending (created when missing, mode
// 0600), after creating the parent folder with its missing ancestors
// (make_private_folders). Lines written by concurrent callers do not interleave as long as
// each is one write; callers still serialise appends to be sure. Returns the
// system's error text. Blocks on the file system; any thread.
std::expected<void, std::string> append_whole_line(const fs::path& path, std::string_view line);

}  // namespace kestu::core
