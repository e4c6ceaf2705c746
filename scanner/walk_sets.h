// What keeps a walk correct and bounded, and what it gives back.
//
// SkipSet     folders a walk never enters (system areas, private home areas,
//             the user's excluded folders, media libraries)
// VisitedSet  (device, inode) pairs of hard-linked files already counted
// LinkTally   links of each hard-linked file met inside one measured folder
// ErrorList   failed paths: every failure counted, the first 200 kept
// WalkTotals, RootTotals, WalkResult: the sums a walk returns
#pragma once

#include "platform/dir_listing.h"
#include "scanner/token.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/paths.h"

namespace kestu::scanner {

namespace fs = std::filesystem;

// Replaces the whole process-wide list of the user's excluded folders (under
// its write lock). Called by the scan service when it loads or saves the
// settings. Never fails. Any thread.
void set_excluded_folders(std::vector<fs::path> folders);

// True when `path` equals or lies below (component-wise) one of the excluded
// folders. Takes the list's read lock. Any thread.
bool is_excluded(const fs::path& path);

struct SkipSet {
  // A copy of the excluded folders, taken when the set was made.
  std::vector<fs::path> excluded;
  // The fixed system paths and, with HOME set, the fixed home-relative paths.
  std::set<fs::path, core::PathLess> fixed;
  // The last names of `fixed`: a folder whose name is not here cannot be in it.
  std::unordered_set<std::string> fixed_names;
};

// A fresh skip set: the 11 system paths, the 10 home-relative paths when HOME
// is set, and a copy of the excluded folders. Any thread.
SkipSet default_skip_set();

// True when a walk must not enter the folder: its path is one of `fixed`, it
// equals or lies below an excluded folder, or its name ends with a media
// library ending (case-sensitive). Reads only `skip`. Any thread.
bool must_not_enter(const SkipSet& skip, const fs::path& path, std::string_view name);

// True when `path` equals or lies below one of `folders` (component-wise).
bool below_any(const std::vector<fs::path>& folders, const fs::path& path);

// One file of a file system.
struct InodeKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const InodeKey&) const = default;
};
struct InodeKeyHash {
  std::size_t operator()(const InodeKey& k) const;
};

// The (device, inode) pairs already counted in one walk: 64 shards, each a
// mutex and a hash set; the shard is chosen by the inode alone.
class VisitedSet {
 public:
  // True the first time a pair is offered, false after. Locks one shard. Any thread.
  bool first_visit(std::uint64_t device, std::uint64_t inode);

  // The shard of an inode: the top 6 bits of inode * 0x9e3779b97f4a7c15. Pure.
  static unsigned shard_of(std::uint64_t inode);

 private:
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_set<InodeKey, InodeKeyHash> keys;
  };
  std::array<Shard, 64> shards_;
};

// The hard-linked files met inside one measured folder (a root of the
// engines' walk, or an artefact folder of the scan walk) and how many of each
// file's links lie inside it. A file whose links all lie inside goes with the
// folder when the folder is moved away; one with a link outside stays on the
// disk through that link. 16 shards, each a mutex and a hash map.
class LinkTally {
 public:
  // Notes one link, met inside the folder, of a file with `links` links (2 or
  // more); `counted` when the walk counted the file at this link (its first
  // sighting in the walk). Locks one shard. Any thread.
  void met(const platform::DirEntry& entry, bool counted);

  // What the tally adds to the walk's own totals of the folder, once its walk
  // has ended. Any thread.
  struct Summary {
    // The linked files met inside that the walk counted elsewhere first (a
    // sibling branch reached another of their links sooner): their sizes,
    // lengths, count and newest time, so the folder's own measure does not
    // depend on which branch came first.
    std::uint64_t uncounted_bytes = 0;
    std::uint64_t uncounted_data_bytes = 0;
    std::uint64_t uncounted_files = 0;
    std::int64_t uncounted_newest = 0;
    // The allocated sizes of the linked files met inside of which fewer links
    // were met than they have: the part of the folder that moving it does not
    // free.
    std::uint64_t shared_bytes = 0;
  };
  Summary summary() const;

 private:
  struct Entry {
    std::uint32_t met = 0;
    std::uint32_t links = 0;
    std::uint64_t allocated = 0;
    std::uint64_t length = 0;
    std::int64_t modified = 0;
    bool counted = false;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<InodeKey, Entry, InodeKeyHash> entries;
  };
  std::array<Shard, 16> shards_;
};

// One kept walk error.
struct ScanError {
  fs::path path;
  std::string message;  // "{description} (os error {number})"
};

inline constexpr std::size_t max_kept_errors = 200;

// A walk's errors: all counted on the token, the first 200 kept.
class ErrorList {
 public:
  // Adds 1 to the token's `errors`, then keeps the path and the error's text
  // when fewer than 200 are kept. Never fails. Any thread.
  void record(ScanToken& token, const fs::path& path, const std::error_code& error);
  // The kept errors, leaving the list empty.
  std::vector<ScanError> take();

 private:
  std::mutex mutex_;
  std::vector<ScanError> kept_;
};

// The totals of a walk below one folder, the folder itself included. All zero
// means not walked (not entered, failed, or reached after cancellation).
struct WalkTotals {
  std::uint64_t bytes = 0;         // allocated sizes of the non-folder entries counted
  std::uint64_t data_bytes = 0;    // their logical lengths
  std::uint64_t linked_bytes = 0;  // allocated sizes of those with 2 or more links
  std::uint64_t files = 0;         // non-folder entries counted
  std::uint64_t folders = 0;       // folders listed, this one included
  std::int64_t newest = 0;         // largest modification time in seconds; 0 when none
  // Of `linked_bytes`, the files with a link outside the measured folder, which
  // moving it does not free. Set on the totals of a measured folder (a root of
  // the engines' walk, an artefact folder of the scan walk); elsewhere the sum
  // over the measured folders below.
  std::uint64_t shared_bytes = 0;

  WalkTotals& operator+=(const WalkTotals& other);
  bool operator==(const WalkTotals&) const = default;
};

struct RootTotals {
  fs::path root;  // as given
  WalkTotals totals;
};

struct WalkResult {
  std::vector<RootTotals> roots;  // one per root, in the order given
  std::vector<ScanError> errors;  // at most 200
  std::chrono::nanoseconds elapsed{0};
  bool cancelled = false;  // the token's flag as read after the walk
};

}  // namespace kestu::scanner
