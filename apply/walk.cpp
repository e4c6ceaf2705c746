/*
 * Measures a folder tree for a plan and takes fingerprints of single paths. walk_folder starts
 * walk_dir on the plan pool; visit_folder reads one folder at a time, sub-folders are walked in
 * parallel near the root and one after the other deep down, and merge joins the partial summaries.
 * Sums, maxima and the smallest marker path do not depend on which thread ends first.
 * remeasure_item puts the rules for one plan item on top and turns a mounted disk into an error.
 * The pool and the bulk switch are shared by the whole process.
 */
#include "apply/walk.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/dir_listing.h"
#include "rules/names.h"
#include "scanner/list.h"

#include <oneapi/tbb/parallel_for.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestu::apply {

namespace {

std::unexpected<std::string> io_failure(const std::error_code& error) {
  return std::unexpected(scanner::io_error_text(error));
}

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// ---- the pool ----

struct PoolSlot {
  // Guards the other fields; plan_pool and the reset for tests both take it.
  std::mutex mutex;
  int workers = 0;
  // Null makes the next plan_pool call build a pool with `workers`.
  scanner::ScanPool* pool = nullptr;
  std::vector<std::unique_ptr<scanner::ScanPool>> built;  // never torn down
};

PoolSlot& pool_slot() {
  // Allocated and not deleted, so no destructor runs at exit while worker threads might still use
  // the pools.
  static PoolSlot* slot = new PoolSlot;
  return *slot;
}

// Set only by the test hook; a volume's real lack of support is found folder by folder in
// list_folder. Relaxed order is enough because no other data is published with it.
std::atomic<bool> bulk_unsupported{false};

// ---- the walk ----

using WalkResult = std::expected<WalkSummary, std::string>;

// Shared by all threads of one walk. It only refers to the markers and the token, so both have to
// outlive the walk.
struct Walk {
  std::uint64_t root_dev;
  std::span<const std::string> markers;
  PlanToken& token;
};

// Tests the bare name, a path of one component, so a pattern like a/b, which needs two, does not
// match here.
bool is_marker(const Walk& walk, std::string_view name) {
  for (const auto& pattern : walk.markers)
    if (pattern_matches(pattern, fs::path(name))) return true;
  return false;
}

// Keeps in `into` the marker whose relative path is smaller, byte by byte.
void keep_smaller_marker(std::optional<Marker>& into, const std::optional<Marker>& other) {
  if (other && (!into || other->rel < into->rel)) into = other;
}
void keep_smaller_marker(std::optional<Marker>& into, Marker other) {
  if (!into || other.rel < into->rel) into = std::move(other);
}

// The entries of a folder, or the walk's error text. Sets `other_disk` instead
// (and lists nothing) when a folder below the root is not on the root's device
// or has another file system mounted on it.
std::expected<scanner::Listing, std::string> list_folder(const Walk& walk, const fs::path& folder, bool is_root,
                                                         bool& other_disk) {
  const std::string& native = folder.native();
  // c_str() would end at the NUL byte and another folder would be opened.
  if (native.find('\0') != std::string::npos) return io_failure(std::make_error_code(std::errc::invalid_argument));
  // Facts and listing both come from this descriptor, so they describe the same folder even if the
  // path is renamed meanwhile. Each way out below has to close it.
  auto fd = scanner::open_dir_limited(native.c_str());
  if (!fd) return io_failure(fd.error());
  const auto facts = platform::open_folder_facts(*fd);
  if (!facts) {
    ::close(*fd);
    return io_failure(facts.error());
  }
  // The root may itself be a mount point. Below it the parent's listing was already checked, but
  // the folder can have changed since, so the opened one is checked again.
  if (!is_root && (facts->device != walk.root_dev || facts->mount_point)) {
    ::close(*fd);
    other_disk = true;
    return scanner::Listing{};
  }
  // The test switch yields the same kind of error as a volume without bulk listing, so both take
  // the fallback below.
  auto listing = bulk_unsupported.load(std::memory_order_relaxed)
                     ? std::expected<scanner::Listing, std::error_code>(
                           std::unexpected(std::make_error_code(std::errc::operation_not_supported)))
                     : scanner::list_dir_bulk(*fd, true);
  ::close(*fd);
  if (!listing && scanner::is_unsupported(listing.error())) {
    // The volume cannot be listed in bulk: the standard reader, one status per entry.
    struct stat st;
    // The fallback goes by path again, so a link or file that has taken the folder's place must be
    // turned away first.
    if (::lstat(native.c_str(), &st) != 0) return io_failure(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected("not a folder");
    listing = scanner::list_dir_std(folder);
  }
  if (!listing) return io_failure(listing.error());
  return std::move(*listing);
}

// The root's relative path is empty, so its entries get "a" and not "/a".
std::string joined(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// Lists one folder and counts its entries into `summary`; the names of the
// sub-folders to walk on go to `subfolders`, in listing order. Returns the
// walk's error text, or none.
std::optional<std::string> visit_folder(const Walk& walk, const fs::path& folder, const std::string& rel, bool is_root,
                                        WalkSummary& summary, std::vector<std::string>& subfolders) {
  // Looked at once per folder: after a cancel, a listing under way is still finished and the next
  // folder gives the error.
  if (walk.token.cancelled.load(std::memory_order_relaxed)) return "stopped";
  bool other_disk = false;
  auto listing = list_folder(walk, folder, is_root, other_disk);
  if (!listing) return std::move(listing.error());
  if (other_disk) {
    summary.another_disk = true;
    return std::nullopt;
  }
  for (platform::DirEntry& e : *listing) {
    summary.entries += 1;
    // Folders and links count as entries but add no bytes.
    if (e.kind == platform::EntryKind::file) summary.inside_bytes += e.allocated;
    summary.newest = std::max(summary.newest, TimeStamp{e.modified.seconds, e.modified.nanoseconds});
    // Each change time is added as one count of nanoseconds: 2 s and 5 ns give 2000000005. The
    // 128-bit product has room for any 64-bit number of seconds.
    summary.change_sum +=
        static_cast<u128>(static_cast<__int128>(e.changed.seconds) * 1'000'000'000 + e.changed.nanoseconds);
    if (is_marker(walk, e.name))
      keep_smaller_marker(summary.marker, Marker{core::lossy_utf8(e.name), core::lossy_utf8(joined(rel, e.name))});
    // Has to follow the marker test, because the name is moved out of the entry here.
    if (e.kind == platform::EntryKind::folder) {
      if (e.device != walk.root_dev || e.mount_point)
        summary.another_disk = true;
      else
        subfolders.push_back(std::move(e.name));
    }
  }
  // Moving names out leaves the number of entries as it was, so the size is still right.
  walk.token.inside.fetch_add(listing->size(), std::memory_order_relaxed);
  return std::nullopt;
}

// Below this depth a tree is walked on the thread that reached it, one folder
// after the other, with a list of its own instead of the thread's stack:
// a tree as deep as the longest path allows then never runs out of stack.
constexpr unsigned parallel_depth = 96;

// The tree below `folder` (not the root) in listing order, depth first.
WalkResult walk_sequential(const Walk& walk, const fs::path& folder, const std::string& rel) {
  struct Pending {
    fs::path folder;
    std::string rel;
  };
  std::vector<Pending> pending{{folder, rel}};
  WalkSummary total;
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    WalkSummary one;
    subfolders.clear();
    if (auto error = visit_folder(walk, next.folder, next.rel, false, one, subfolders))
      return std::unexpected(std::move(*error));
    total = merge(total, one);
    // Pushed in reverse because the list is taken from its end: for a and b, b goes in first, then
    // a comes out and its whole subtree is walked before b.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
      pending.push_back({next.folder / *it, joined(next.rel, *it)});
  }
  return total;
}

// An error in this folder itself returns before any sub-folder is started.
WalkResult walk_dir(const Walk& walk, const fs::path& folder, const std::string& rel, bool is_root, unsigned depth) {
  WalkSummary summary;
  std::vector<std::string> subfolders;
  if (auto error = visit_folder(walk, folder, rel, is_root, summary, subfolders))
    return std::unexpected(std::move(*error));

  auto walk_child = [&](std::size_t k) {
    const fs::path child = folder / subfolders[k];
    const std::string child_rel = joined(rel, subfolders[k]);
    // The root has depth 0. A folder at depth 94 still walks its children here, at depth 95; one
    // at depth 95 hands its children to walk_sequential.
    return depth + 1 >= parallel_depth ? walk_sequential(walk, child, child_rel)
                                       : walk_dir(walk, child, child_rel, false, depth + 1);
  };
  // One result per child, so the threads write to different elements and need no lock.
  std::vector<WalkResult> children(subfolders.size());
  if (subfolders.size() == 1) {
    children[0] = walk_child(0);
  } else if (!subfolders.empty()) {
    // Children are split among the pool's workers; a worker waiting for the
    // loop to end takes part of it, so no worker blocks on another's result.
    tbb::parallel_for(std::size_t{0}, subfolders.size(), [&](std::size_t k) { children[k] = walk_child(k); });
  }
  // The first failing sub-folder in listing order gives the walk's error.
  for (auto& child : children) {
    if (!child) return std::unexpected(std::move(child.error()));
    summary = merge(summary, *child);
  }
  return summary;
}

}  // namespace

// Builds the pool on first use, under the lock, so two first callers share one. The reference
// stays valid after a reset, since `built` keeps the old pool.
scanner::ScanPool& plan_pool() {
  PoolSlot& slot = pool_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.pool == nullptr) {
    slot.built.push_back(scanner::build_scan_pool("kestu-plan", false, slot.workers, "plan thread pool"));
    slot.pool = slot.built.back().get();
  }
  return *slot.pool;
}

// Takes effect at the next plan_pool call; a walk already running keeps its pool.
void reset_plan_pool_for_testing(int workers) {
  PoolSlot& slot = pool_slot();
  std::lock_guard lock(slot.mutex);
  slot.workers = workers;
  slot.pool = nullptr;
}

std::expected<Fingerprint, std::string> item_fingerprint(const fs::path& path) {
  struct stat st;
  if (path.native().find('\0') != std::string::npos)
    return io_failure(std::make_error_code(std::errc::invalid_argument));
  if (::lstat(path.c_str(), &st) != 0) return io_failure(last_error());
  // lstat describes the link itself, so a link is refused and not followed.
  if (S_ISLNK(st.st_mode)) return std::unexpected("is a link");
  return fingerprint_of(st);
}

Fingerprint fingerprint_of(const struct ::stat& st) {
  Fingerprint fp;
  fp.file_id = st.st_ino;
  fp.dev = st.st_dev;
  fp.mtime_sec = st.st_mtim.tv_sec;
  fp.mtime_nsec = st.st_mtim.tv_nsec;
  // The change time moves even when a program sets the modification time back, so both are kept.
  fp.ctime_sec = st.st_ctim.tv_sec;
  fp.ctime_nsec = st.st_ctim.tv_nsec;
  fp.is_dir = S_ISDIR(st.st_mode);
  return fp;
}

bool pattern_matches(std::string_view pattern, const fs::path& rel) {
  std::vector<std::string> components;
  for (const auto& part : rel)
    if (auto text = core::component_text(part)) components.push_back(std::move(*text));

  // Remembered before the slashes are cut off, or "build/" could not be told from "build" below.
  const bool had_trailing_slash = !pattern.empty() && pattern.back() == '/';
  while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);

  auto any_component = [&](std::string_view glob) {
    return std::any_of(components.begin(), components.end(),
                       [&](const std::string& c) { return rules::glob_match(glob, c); });
  };
  if (pattern.size() > 2 && pattern.starts_with("**/")) return any_component(pattern.substr(3));
  if (pattern.find('/') != std::string_view::npos) {
    std::size_t position = 0;
    // Compares piece by piece: "a/b" against a/b/c matches a, then b, and succeeds with c left
    // over. Against a alone, the second piece finds no component and fails.
    for (std::string_view rest = pattern;; ++position) {
      const auto slash = rest.find('/');
      if (position >= components.size() || !rules::glob_match(rest.substr(0, slash), components[position]))
        return false;
      if (slash == std::string_view::npos) return true;
      rest.remove_prefix(slash + 1);
    }
  }
  if (had_trailing_slash) return !components.empty() && rules::glob_match(pattern, components.front());
  return any_component(pattern);
}

std::expected<WalkSummary, std::string> walk_folder(const fs::path& root, std::uint64_t root_dev,
                                                    std::span<const std::string> markers, PlanToken& token) {
  const Walk walk{root_dev, markers, token};
  WalkResult result;
  // The task writes to `result` by reference, so the code relies on run() coming back only after
  // the walk has ended.
  plan_pool().run([&] { result = walk_dir(walk, root, std::string(), true, 0); });
  return result;
}

WalkSummary merge(const WalkSummary& a, const WalkSummary& b) {
  WalkSummary out;
  out.change_sum = a.change_sum + b.change_sum;
  out.entries = a.entries + b.entries;
  out.inside_bytes = a.inside_bytes + b.inside_bytes;
  out.newest = std::max(a.newest, b.newest);
  out.another_disk = a.another_disk || b.another_disk;
  out.marker = a.marker;
  keep_smaller_marker(out.marker, b.marker);
  return out;
}

std::expected<WalkSummary, std::string> remeasure_item(const PlanItem& item, std::uint64_t dev, bool is_dir,
                                                       PlanToken& token) {
  // Only a folder that is to be moved is walked; other items get an empty summary, which is not an
  // error.
  if (action_kind(item.action) != ActionKind::Move || !is_dir) return WalkSummary{};
  // Of the item's never_touched names, only those also found in MARKER_NAMES are looked for.
  std::vector<std::string> markers;
  for (std::string_view marker : MARKER_NAMES)
    if (std::find(item.never_touched.begin(), item.never_touched.end(), marker) != item.never_touched.end())
      markers.emplace_back(marker);
  auto summary = walk_folder(item.real_path, dev, markers, token);
  if (!summary) return std::unexpected("Couldn't read inside it: " + summary.error());
  // walk_folder only reports the other disk; for a plan item it is a reason to refuse.
  if (summary->another_disk) return std::unexpected("Another disk is mounted inside");
  return summary;
}

void set_walk_bulk_unsupported_for_testing(bool unsupported) {
  bulk_unsupported.store(unsupported, std::memory_order_relaxed);
}

}  // namespace kestu::apply
