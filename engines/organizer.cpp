/*
 * Picks a folder name for sorted files to go into, without creating or moving anything. The wanted
 * path is split at its slashes, and each segment is checked on disk under the folder already
 * chosen for the segment before it, so one renamed parent shifts the rest. A name taken by
 * something other than a folder gives way to a numbered one, and the first such clash becomes the
 * note. The remaining helpers are small and keep no state of their own.
 */
#include "engines/organizer.h"

#include "engines/output.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

namespace kestu::engines {

namespace {

constexpr int last_name_number = 99;

enum class NameState { free, usable, blocked };

// The kind views point at string literals, so they can be kept after the look itself is gone.
struct NameLook {
  NameState state = NameState::free;
  std::string_view kind;  // for a blocked name
};

// Uses lstat, not stat, so a link to a folder shows up as a link and is blocked instead of passing
// as a folder. The alias check comes after the regular-file test, so a pipe or device is reported
// as "a file" without being opened.
NameLook look_at(const fs::path& path, std::string_view platform_word) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {NameState::free, {}};
  if (S_ISDIR(st.st_mode)) return {NameState::usable, {}};
  if (S_ISLNK(st.st_mode)) return {NameState::blocked, "a link"};
  if (S_ISREG(st.st_mode) && is_finder_alias(path, platform_word)) return {NameState::blocked, "a Finder alias"};
  return {NameState::blocked, "a file"};
}

// Keeps empty pieces: "a/b" gives two segments, "a//b" gives three with an empty middle one, and
// an empty text gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

std::expected<DestinationChoice, std::string> free_destination(const fs::path& home, const fs::path& base,
                                                               std::string_view destination,
                                                               std::string_view platform_word) {
  fs::path current = base;
  std::vector<std::string> chosen;
  std::optional<std::pair<std::string, std::string_view>> first_blocker;

  for (std::string_view segment : split_segments(destination)) {
    const fs::path plain = current / fs::path(std::string(segment));
    std::optional<std::string> found;
    std::string_view plain_kind;
    for (int number = 1; number <= last_name_number && !found; ++number) {
      std::string name = number == 1 ? std::string(segment) : fmt::format("{} ({})", segment, number);
      const NameLook look = look_at(current / fs::path(name), platform_word);
      // The error below describes this segment's own plain name, which may differ from the first
      // blocker found in an earlier segment.
      if (number == 1) plain_kind = look.kind;
      if (look.state != NameState::blocked) {
        // Setting this ends the loop, so number 2 is reached only when the plain name is blocked.
        // The first blocker is therefore a plain name, and its path and kind belong together.
        found = std::move(name);
      } else if (!first_blocker) {
        first_blocker.emplace(home_relative_text(home, plain), look.kind);
      }
    }
    if (!found)
      return std::unexpected(fmt::format("{} is {}, not a folder, and no free name is left next to it",
                                         home_relative_text(home, plain), plain_kind));
    // The next segment is looked up inside the chosen name: with Screenshots blocked, 2024-05 is
    // checked under Screenshots (2).
    current /= fs::path(*found);
    chosen.push_back(std::move(*found));
  }

  DestinationChoice choice;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) choice.destination += '/';
    choice.destination += chosen[i];
  }
  if (first_blocker)
    choice.note = fmt::format("{} is {}, not a folder, so these go into {}/. It stays as it is.", first_blocker->first,
                              first_blocker->second, choice.destination);
  return choice;
}

bool is_finder_alias(const fs::path& path, std::string_view platform_word) {
  // Only the Finder makes aliases; elsewhere such a file is text like any other.
  if (platform_word != "macos") return false;
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a pipe without a writer from
  // stalling it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool alias = false;
  struct stat st {};
  // Checks the opened descriptor, not the path again, so the type belongs to the same object that
  // is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char head[4];
    std::size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so it repeats until four bytes
    // are in, the file ends or an error occurs.
    while (got < sizeof head) {
      const ssize_t n = ::read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    alias = got == sizeof head && std::string_view(head, sizeof head) == "book";
  }
  ::close(fd);
  return alias;
}

std::uint64_t system_time_secs(std::int64_t seconds, std::uint32_t nanoseconds) {
  // The sign is tested before the cast; otherwise -1 would wrap to a huge unsigned number.
  if (seconds < 0 || nanoseconds >= 1'000'000'000u) return 0;
  return static_cast<std::uint64_t>(seconds);
}

std::string format_to_string(std::string_view folder, std::int32_t year, std::uint32_t month) {
  return fmt::format("{}/{}-{:02}", folder, year, month);
}

std::string format_to_string(std::string_view template_text) { return std::string(template_text); }

std::pair<std::string, std::string> make_name_path_pair(std::string_view name, std::string_view path) {
  return {std::string(name), std::string(path)};
}

bool skip_to_name(NameCursor& cursor, std::string_view name) {
  // Leaves a position already at or past the end as it is; the last assignment would otherwise
  // pull one beyond the end back.
  if (cursor.position >= cursor.names.size()) return false;
  for (std::size_t i = cursor.position; i < cursor.names.size(); ++i) {
    if (cursor.names[i] == name) {
      // Stopping one past the match lets repeated calls walk through duplicates.
      cursor.position = i + 1;
      return true;
    }
  }
  cursor.position = cursor.names.size();
  return false;
}

}  // namespace kestu::engines
