// What keeps a walk correct and bounded, and what it gives back.
//
// SkipSet     folders a walk never enters (system areas, private home areas,
//             the user's excluded folders, media libraries)
// VisitedSet  (device, inode) pairs of hard-linked files already counted
// ErrorList   failed paths: every failure counted, the first 200 kept
// WalkTotals, RootTotals, WalkResult: the sums a walk returns
#pragma once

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

// The (device, inode) pairs already counted in one walk: 64 shards, each a
// mutex and a hash set; the shard is chosen by the inode alone.
class VisitedSet {
 public:
  // True the first time a pair is offered, false after. Locks one shard. Any thread.
  bool first_visit(std::uint64_t device, std::uint64_t inode);

  // The shard of an inode: the top 6 bits of inode * 0x9e3779b97f4a7c15. Pure.
  static unsigned shard_of(std::uint64_t inode);

 private:
  struct Key {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_set<Key, KeyHash> keys;
  };
  std::array<Shard, 64> shards_;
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
