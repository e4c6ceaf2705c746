/*
 * Keeps the records that walk threads share: which folders to stay out of, which hard-linked files
 * were already counted, how many links a measured folder holds, and which errors occurred. A walk
 * copies the skip rules once at its start and then reads them without locking, while the other
 * records lock on each use. For a linked file, first_visit runs before met, which needs its
 * answer; summary is read once the measured folder's walk has returned.
 */
#include "scanner/walk_sets.h"

#include "scanner/list.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <shared_mutex>
#include <utility>

namespace kestu::scanner {

namespace {

// Process-wide list: readers share the lock, and a replacement takes it alone.
struct ExcludedList {
  std::shared_mutex mutex;
  std::vector<fs::path> folders;
};

ExcludedList& excluded_list() {
  static ExcludedList list;
  return list;
}

constexpr std::array<std::string_view, 11> system_paths = {"/System",
                                                           "/dev",
                                                           "/Volumes",
                                                           "/cores",
                                                           "/private/var/vm",
                                                           "/private/var/db",
                                                           "/.Spotlight-V100",
                                                           "/.fseventsd",
                                                           "/.DocumentRevisions-V100",
                                                           "/.MobileBackups",
                                                           "/.vol"};

// Relative to the home folder; default_skip_set joins them to HOME.
constexpr std::array<std::string_view, 10> home_paths = {".Trash",
                                                         "Library/Mobile Documents",
                                                         "Library/CloudStorage",
                                                         "Library/Containers",
                                                         "Library/Group Containers",
                                                         "Library/Mail",
                                                         "Library/Messages",
                                                         "Library/Safari",
                                                         "Library/Photos",
                                                         "Library/Keychains"};

constexpr std::array<std::string_view, 5> media_endings = {".photoslibrary", ".musiclibrary", ".tvlibrary",
                                                           ".photolibrary", ".aplibrary"};

std::string last_name(const fs::path& p) {
  auto components = core::path_components(p.native());
  return components.empty() ? std::string() : std::string(components.back());
}

}  // namespace

// Replaces the whole list. A walk already running keeps the copy it took in default_skip_set.
void set_excluded_folders(std::vector<fs::path> folders) {
  ExcludedList& list = excluded_list();
  std::unique_lock lock(list.mutex);
  list.folders = std::move(folders);
}

bool below_any(const std::vector<fs::path>& folders, const fs::path& path) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return core::path_starts_with(path, folder); });
}

// Asks the current list, whereas must_not_enter asks the copy held by its walk.
bool is_excluded(const fs::path& path) {
  ExcludedList& list = excluded_list();
  std::shared_lock lock(list.mutex);
  return below_any(list.folders, path);
}

SkipSet default_skip_set() {
  SkipSet skip;
  for (auto p : system_paths) skip.fixed.insert(fs::path(p));
  // Without HOME the home paths are left out and the system paths still apply.
  if (const char* home = std::getenv("HOME")) {
    for (auto p : home_paths) skip.fixed.insert(fs::path(home) / p);
  }
  // Last names serve as a quick first test in must_not_enter; "Library/Mail" gives "Mail".
  for (const auto& p : skip.fixed) skip.fixed_names.insert(last_name(p));
  ExcludedList& list = excluded_list();
  std::shared_lock lock(list.mutex);
  skip.excluded = list.folders;
  return skip;
}

bool must_not_enter(const SkipSet& skip, const fs::path& path, std::string_view name) {
  // The name lookup spares most folders the full path lookup. A folder /work/dev passes the first
  // because of /dev but fails the second, so it is entered. An exact match is enough, since
  // folders below a skipped one are not reached through it.
  if (skip.fixed_names.contains(std::string(name)) && skip.fixed.contains(path)) return true;
  if (below_any(skip.excluded, path)) return true;
  return std::any_of(media_endings.begin(), media_endings.end(),
                     [&](std::string_view ending) { return name.ends_with(ending); });
}

// Multiplying spreads neighbouring inodes and the shift keeps the top 6 bits, giving 0 to 63:
// inode 1 lands in shard 39, inode 2 in shard 15. first_visit uses the result directly as an
// index, so its shard array needs 64 entries.
unsigned VisitedSet::shard_of(std::uint64_t inode) {
  return static_cast<unsigned>((inode * 0x9e3779b97f4a7c15ULL) >> 58);
}

std::size_t InodeKeyHash::operator()(const InodeKey& k) const {
  // The device is mixed in because inode numbers repeat across file systems. The shifts below
  // carry high bits down, which multiplication alone doesn't do.
  std::uint64_t h = k.inode * 0xff51afd7ed558ccdULL ^ (k.device + 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  return static_cast<std::size_t>(h);
}

bool VisitedSet::first_visit(std::uint64_t device, std::uint64_t inode) {
  Shard& shard = shards_[shard_of(inode)];
  std::lock_guard lock(shard.mutex);
  // The insert tests and marks in one step under the lock, so when several threads meet links of
  // one file, exactly one gets true and counts it.
  return shard.keys.insert(InodeKey{device, inode}).second;
}

void LinkTally::met(const platform::DirEntry& e, bool counted) {
  Shard& shard = shards_[VisitedSet::shard_of(e.inode) % shards_.size()];
  std::lock_guard lock(shard.mutex);
  Entry& entry = shard.entries[InodeKey{e.device, e.inode}];
  entry.met += 1;
  // The link count can change during a walk, so the highest one seen is kept.
  entry.links = std::max(entry.links, e.links);
  entry.allocated = e.allocated;
  entry.length = e.length;
  entry.modified = e.modified.seconds;
  // Stays true once set, because threads may report the links of one file in any order.
  entry.counted = entry.counted || counted;
}

LinkTally::Summary LinkTally::summary() const {
  Summary sum;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [key, entry] : shard.entries) {
      // The walk met this file first outside the measured folder and counted it there.
      // walk_measured adds these sums to the folder's own totals only, so the walk's total doesn't
      // count the file twice.
      if (!entry.counted) {
        sum.uncounted_bytes += entry.allocated;
        sum.uncounted_data_bytes += entry.length;
        sum.uncounted_files += 1;
        sum.uncounted_newest = std::max(sum.uncounted_newest, entry.modified);
      }
      // Fewer links met than the file has means another lies outside. With 3 links and 2 met, its
      // bytes are shared; with 2 of 2 they are not. This holds whether or not the file was counted
      // here.
      if (entry.met < entry.links) sum.shared_bytes += entry.allocated;
    }
  }
  return sum;
}

void ErrorList::record(ScanToken& token, const fs::path& path, const std::error_code& error) {
  token.errors.fetch_add(1, std::memory_order_relaxed);
  std::string message = io_error_text(error);
  std::lock_guard lock(mutex_);
  // Once the list is full the message is dropped, but the token's counter above still includes the
  // failure.
  if (kept_.size() < max_kept_errors) kept_.push_back(ScanError{path, std::move(message)});
}

std::vector<ScanError> ErrorList::take() {
  std::lock_guard lock(mutex_);
  // Leaves the list empty, so a second call returns only errors recorded since.
  return std::exchange(kept_, {});
}

WalkTotals& WalkTotals::operator+=(const WalkTotals& other) {
  bytes += other.bytes;
  data_bytes += other.data_bytes;
  linked_bytes += other.linked_bytes;
  shared_bytes += other.shared_bytes;
  files += other.files;
  folders += other.folders;
  // The newest time is a maximum, not a sum. Like the sums, it doesn't depend on how the parallel
  // reduction splits and joins its ranges.
  newest = std::max(newest, other.newest);
  return *this;
}

}  // namespace kestu::scanner
