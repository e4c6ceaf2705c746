// Writing the program's own files: whole files through a sibling temporary file
// and a rename, and whole lines appended to a log.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestu::core {

namespace fs = std::filesystem;

enum class Flush { No, Full };

// Writes `bytes` as the new content of `target`: creates target's parent folder
// with its missing ancestors (mode 0777 before the umask), writes everything to
// `temp` (created or truncated, mode 0666 before the umask), with Flush::Full
// flushes it to the disk, closes it and renames it over `target`. A reader of
// `target` sees the old file or the new one, never a part. Returns the system's
// error text of the first failing step; `temp` may then be left behind. Callers
// that may write the same target at once must serialise their calls. Blocks on
// the file system; any thread.
std::expected<void, std::string> write_file_replacing(const fs::path& target, const fs::path& temp,
                                                      std::string_view bytes, Flush flush);

// The same, but the temporary file is made new beside `target` under a unique
// name ("." + target's name + six random characters), created exclusively and
// never through a symbolic link, so nothing planted at a temporary name is
// written through; it gets `mode` (0644 and the like) before the rename, and is
// removed again when a later step fails. Blocks on the file system; any thread.
std::expected<void, std::string> write_file_replacing_fresh(const fs::path& target, std::string_view bytes, Flush flush,
                                                            unsigned mode);

// Appends `line` (which should end with a line feed) to `path` with one write of
// all its bytes on a file opened for appending (created when missing, mode 0666
// before the umask), after creating the parent folder with its missing
// ancestors. Lines written by concurrent callers do not interleave as long as
// each is one write; callers still serialise appends to be sure. Returns the
// system's error text. Blocks on the file system; any thread.
std::expected<void, std::string> append_whole_line(const fs::path& path, std::string_view line);

}  // namespace kestu::core
