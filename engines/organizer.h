// Naming helpers of the desktop organizer's preview: a usable destination
// folder name beside the loose files, Finder aliases, file times, month
// destinations and two small list helpers. Nothing here moves anything; the
// file system is read only through lstat, one open and one small read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform_word.h"

namespace kestu::engines {

namespace fs = std::filesystem;

struct DestinationChoice {
  std::string destination;          // relative to the base folder, "/"-separated: Screenshots (2)/2024-05
  std::optional<std::string> note;  // set when something that is not a folder took a wanted name
};

// Finds a usable destination below `base` for `destination` ("/"-separated
// segments). Each segment S tries S, "S (2)" ... "S (99)": a name with nothing
// there is free, an existing folder (not a link to one) is used as it is, and
// anything else blocks the name. Returns the chosen destination and, when a
// name was blocked, a note naming the first blocker; fails only when all 99
// names of a segment are blocked, with
// "{path} is {kind}, not a folder, and no free name is left next to it".
// An lstat failure counts as free. A blocker is named "a Finder alias" only on
// the Mac (is_finder_alias with `platform_word`). Blocks on lstat only; any
// thread.
std::expected<DestinationChoice, std::string> free_destination(
    const fs::path& home, const fs::path& base, std::string_view destination,
    std::string_view platform_word = platform::platform_word());

// On "macos": true when the path is a regular file whose first four bytes are
// "book". The file is opened without following a link and without blocking;
// any failure, a file that is not regular and a file shorter than 4 bytes give
// false. On any other system there are no Finder aliases: always false, and
// nothing is opened. Blocks on one open and one small read; any thread.
bool is_finder_alias(const fs::path& path, std::string_view platform_word = platform::platform_word());

// Whole seconds since the Unix epoch (nanoseconds dropped); 0 before the epoch
// or for a pair that is not a valid time (nanoseconds of a second or more). Pure.
std::uint64_t system_time_secs(std::int64_t seconds, std::uint32_t nanoseconds);

// "{folder}/{year}-{month:02}": Screenshots/2024-05. Pure.
std::string format_to_string(std::string_view folder, std::int32_t year, std::uint32_t month);
// A template with no arguments is its own text. Pure.
std::string format_to_string(std::string_view template_text);

// Owned copies of a name and a path's bytes, in that order. Pure.
std::pair<std::string, std::string> make_name_path_pair(std::string_view name, std::string_view path);

// A position in a list of names.
struct NameCursor {
  std::span<const std::string> names;
  std::size_t position = 0;
};

// Moves the cursor to just after the first name, at or after it, that equals
// `name` byte for byte and returns true; without one the cursor ends at the end
// and the result is false (an empty remainder leaves the cursor). Pure.
bool skip_to_name(NameCursor& cursor, std::string_view name);

}  // namespace kestu::engines
