// Organizer moves: one loose file moved into its category folder inside the
// organized folder, the missing folders on the way created and remembered so
// that undo can remove them, and a free numbered name taken when the proposed
// one is in use. Never replaces a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// Where an organized file went.
struct OrganizedFile {
  fs::path final_path;            // the path the file has now
  std::vector<fs::path> created;  // folders made for it, outermost first
};

// The proposed name with " (n)" before its extension: the extension starts at
// the last "." that is not the first character ("Report.pdf" -> "Report
// (2).pdf", ".env" -> ".env (2)", "Makefile" -> "Makefile (2)", "a." -> "a
// (2)."). Pure.
std::string numbered_name(std::string_view name, unsigned n);

// Moves `file` to `dest` (a folder inside `folder`, compared component by
// component, joined with the proposed name). Missing folders on the way are
// made one level at a time (mode 0777 before the umask); when the proposed
// name is taken, numbered names from (2) to (999) are tried in turn, each with
// a rename that never replaces.
//
// Returns the final path and the folders it made, or the failure text:
// "No destination folder", "Destination outside this folder" (also for a dest
// with "." or ".." segments), "Couldn't create {folder}: {error}", "{name} is
// a file or a link, not a folder", "No free name", or "Couldn't
// move: {error}" when the rename fails for any reason but a taken name; only
// in that last case are the folders it made removed again (last made first).
// Blocks on the file system. The applying thread, under the history lock.
std::expected<OrganizedFile, std::string> organize_move(const fs::path& file, const fs::path& dest,
                                                        const fs::path& folder);

}  // namespace kestu::apply
