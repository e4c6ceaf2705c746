/*
 * Replaces whole files through a temporary file and a rename, and appends lines to logs. Both ways
 * create the parent folders first and turn system errors into text. A replacement passes through
 * fill_and_rename, and write_file_replacing removes the temporary file if any step there fails. A
 * process-wide record, guarded by its own mutex, lets tests make chosen replacements fail.
 */
#include "core/file_write.h"

#include "platform/full_flush.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace kestu::core {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::expected<void, std::string> make_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has no parent part, so there is nothing to create.
  if (parent.empty()) return {};
  if (auto made = make_private_folders(parent); !made) return std::unexpected(made.error().message());
  return {};
}

// Writes all bytes, going on after short writes and interrupted calls.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

using Fd = platform::UniqueFd;

struct FailingWrites {
  std::mutex lock;
  // File name and errno of the write to fail; empty when no test guard is alive.
  std::optional<std::pair<std::string, int>> failing;
};
FailingWrites& failing_writes() {
  static FailingWrites f;
  return f;
}

// Closes now and reports a failed close (a late write error on some file systems).
std::expected<void, std::string> close_reporting(Fd& fd) {
  // The descriptor is released first so that the guard doesn't close it a second time. An
  // interrupted close isn't reported as a failure.
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  return {};
}

// Writes the bytes to the open temporary file, flushes it when asked, closes it
// and renames it over the target.
std::expected<void, std::string> fill_and_rename(Fd& fd, const fs::path& temp, const fs::path& target,
                                                 std::string_view bytes, Flush flush) {
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  // The flush comes before the rename; otherwise a power loss could leave the target's name on
  // content that never reached the disk.
  if (flush == Flush::Full) {
    if (auto flushed = platform::full_flush(fd.get()); !flushed) return flushed;
  }
  // Closing before the rename means a late write error still leaves the old target in place.
  if (auto closed = close_reporting(fd); !closed) return closed;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::error_code> make_private_folders(const fs::path& folder) {
  auto error = [](int e) { return std::unexpected(std::error_code(e, std::system_category())); };
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return error(ENOTDIR);
  }
  if (errno != ENOENT) return error(errno);
  // Works upwards until a folder exists, then creates on the way back: for "/a/b/c" with only "/a"
  // present, "b" is made before "c". The comparison with the folder itself stops the recursion at
  // the root.
  if (const fs::path parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = make_private_folders(parent); !made) return made;
  }
  // Another thread or process may have created the folder since the stat, so EEXIST counts as
  // success.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(errno);
  return {};
}

std::expected<void, std::string> write_file_replacing(const fs::path& target, const fs::path& temp,
                                                      std::string_view bytes, Flush flush, unsigned mode) {
  {
    FailingWrites& f = failing_writes();
    std::lock_guard held(f.lock);
    // Only the file name is compared, so a target of that name in any folder fails, before folders
    // or temporary files are made.
    if (f.failing && f.failing->first == target.filename().native())
      return std::unexpected(errno_text(f.failing->second));
  }
  if (auto made = make_parent(target); !made) return made;
  std::string name = temp.native() + ".XXXXXX";
  // mkostemp replaces the six X's inside name itself, so the rename and the unlink below use the
  // name really created.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  // fchmod sets the mode exactly, as the umask doesn't apply to it, and does so before any content
  // is written.
  auto done = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 ? fill_and_rename(fd, name, target, bytes, flush)
                                                                 : std::unexpected(errno_text(errno));
  if (!done) ::unlink(name.c_str());
  return done;
}

FailWritesForTesting::FailWritesForTesting(std::string name, int error) {
  FailingWrites& f = failing_writes();
  std::lock_guard held(f.lock);
  // A second guard would replace the first one's entry, and whichever ends first clears it for
  // both.
  f.failing.emplace(std::move(name), error);
}

FailWritesForTesting::~FailWritesForTesting() {
  FailingWrites& f = failing_writes();
  std::lock_guard held(f.lock);
  f.failing.reset();
}

std::expected<void, std::string> append_whole_line(const fs::path& path, std::string_view line) {
  if (auto made = make_parent(path); !made) return made;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  ssize_t n;
  // Repeats only when the call was interrupted before writing anything, so no part of the line is
  // written twice.
  do {
    n = ::write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_text(errno));
  // A short append leaves a cut line, which readers skip; finish it rather than leave it cut.
  if (static_cast<std::size_t>(n) < line.size()) {
    if (auto rest = write_all(fd.get(), line.substr(static_cast<std::size_t>(n))); !rest) return rest;
  }
  return close_reporting(fd);
}

}  // namespace kestu::core
