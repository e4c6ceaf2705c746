/*
 * Lists folders in two ways, in bulk or with readdir and a status call per entry, and limits how
 * many threads open folders at once. list_dir takes a descriptor from open_dir_limited, hands it
 * to the platform's bulk listing and closes it; it does not fall back by itself, so a caller
 * checks is_unsupported and then uses list_dir_std, which bypasses the limit. The limit's counters
 * and the test switches are shared by the whole process.
 */
#include "scanner/list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace kestu::scanner {

namespace {

constexpr int max_concurrent_opens = 3;

// The counters are read and written only with the mutex held; turn is signalled when inside goes
// down.
struct OpenLimit {
  std::mutex mutex;
  std::condition_variable turn;
  int inside = 0;
  int waiting = 0;
  int high_water = 0;
};

// A function-local static is built once on first use, even when several threads arrive together,
// and gives the process a single limit.
OpenLimit& open_limit() {
  static OpenLimit limit;
  return limit;
}

std::atomic<void (*)()> open_hook{nullptr};
std::atomic<bool> bulk_unsupported{false};

// Must be called right after the failing call, because a later library call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string io_error_text(int error_number) { return io_error_text({error_number, std::system_category()}); }

// Both conditions are tested because ENOTSUP and EOPNOTSUPP are one number on Linux but may differ
// on other systems.
bool is_unsupported(const std::error_code& error) {
  return error == std::errc::operation_not_supported || error == std::errc::not_supported;
}

// Counts itself in under the mutex, opens without holding it, then counts itself out and wakes one
// waiter. The slot covers only the open: the returned descriptor belongs to the caller and no
// longer counts against the limit.
std::expected<int, std::error_code> open_dir_limited(const char* path) {
  OpenLimit& limit = open_limit();
  {
    std::unique_lock lock(limit.mutex);
    ++limit.waiting;
    // The predicate is checked again after every wake-up, so a spurious wake or a newcomer that
    // took the slot cannot push inside above three.
    limit.turn.wait(lock, [&] { return limit.inside < max_concurrent_opens; });
    --limit.waiting;
    ++limit.inside;
    limit.high_water = std::max(limit.high_water, limit.inside);
  }
  if (auto hook = open_hook.load(std::memory_order_acquire)) hook();
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved at once, since locking and notifying may change errno before the error is built.
  const int saved = errno;
  {
    std::lock_guard lock(limit.mutex);
    --limit.inside;
  }
  limit.turn.notify_one();
  if (fd < 0) return std::unexpected(std::error_code(saved, std::system_category()));
  return fd;
}

std::expected<Listing, std::error_code> list_dir_bulk(int fd, bool strict) {
  return platform::list_dir_bulk(fd, strict);
}

std::expected<Listing, std::error_code> list_dir(const fs::path& folder) {
  const std::string& native = folder.native();
  // The open call would stop reading at the NUL and could open a different, shorter path.
  if (native.find('\0') != std::string::npos) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto fd = open_dir_limited(native.c_str());
  if (!fd) return std::unexpected(fd.error());
  // The test switch is looked at only after the open, so a missing folder still reports its own
  // error.
  auto listing = bulk_unsupported.load(std::memory_order_relaxed)
                     ? std::expected<Listing, std::error_code>(
                           std::unexpected(std::make_error_code(std::errc::operation_not_supported)))
                     : platform::list_dir_bulk(*fd, false);
  ::close(*fd);
  return listing;
}

std::expected<Listing, std::error_code> list_dir_std(const fs::path& folder) {
  const std::string& native = folder.native();
  if (native.find('\0') != std::string::npos) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Opened without following a final link, so a folder swapped for a link
  // between the fast path and this one is never read through the link.
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // On success the stream owns fd and closedir closes it; on failure fd is still ours and must be
  // closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  Listing entries;
  for (;;) {
    // readdir returns null both at the end and on error, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        const auto error = last_error();
        ::closedir(dir);
        // The entries read so far are dropped, so a caller never takes a partial list for a whole
        // folder.
        return std::unexpected(error);
      }
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st;
    // An entry may vanish between readdir and this call; it is skipped and the rest of the listing
    // goes on.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry& e = entries.emplace_back();
    e.name.assign(name);
    e.device = st.st_dev;
    e.inode = st.st_ino;
    // Blocks are counted in units of 512 bytes whatever the file system's block size: 8 blocks
    // give 4096. Zero or negative counts become 0 before they could wrap to a huge unsigned value.
    e.allocated = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    e.length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    e.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    e.links = static_cast<std::uint32_t>(st.st_nlink);
    e.mount_point = false;
    e.dataless = platform::is_dataless(fd, name);
    e.kind = kind_of(st.st_mode);
  }
  ::closedir(dir);
  return entries;
}

OpenLimitState open_limit_state_for_testing() {
  OpenLimit& limit = open_limit();
  std::lock_guard lock(limit.mutex);
  // All three numbers are read under one lock, so they describe the same moment.
  return {limit.inside, limit.waiting, limit.high_water};
}

void reset_open_limit_high_water_for_testing() {
  OpenLimit& limit = open_limit();
  std::lock_guard lock(limit.mutex);
  // Restarts from the current count and not from 0, so threads already inside still count towards
  // the new peak.
  limit.high_water = limit.inside;
}

void set_open_hook_for_testing(void (*hook)()) { open_hook.store(hook, std::memory_order_release); }

void set_bulk_listing_unsupported_for_testing(bool unsupported) {
  bulk_unsupported.store(unsupported, std::memory_order_relaxed);
}

}  // namespace kestu::scanner
