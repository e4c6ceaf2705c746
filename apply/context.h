// The state of plan application that the scan service owns: the quarantine
// and journal paths, the table of reviewed plans, the history lock, the
// excluded folders and the volume root. The folder's map is in apply.h.
#pragma once

#include "apply/plan_item.h"
#include "core/guarded.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// What the plan table keeps under a plan id.
struct ReviewedPlan {
  std::string hash;             // 16 lower-case hexadecimal digits
  std::vector<PlanItem> items;  // in plan order, with fingerprints and walks
  bool needsTyped = false;      // some item is careful
};

// The folders the user excluded, behind a read-write lock: many pre-checks
// read at once; the settings replace the list whole. Any thread; the lock is
// held only inside these calls.
class Exclusions {
 public:
  // Replaces the list (write lock).
  void set(std::vector<fs::path> paths) {
    std::unique_lock lock(mutex_);
    paths_ = std::move(paths);
  }
  // A copy of the list (read lock).
  std::vector<fs::path> snapshot() const {
    std::shared_lock lock(mutex_);
    return paths_;
  }
  // Runs `f` on the list under the read lock; `f` must not touch the file
  // system, run a tool or take another lock.
  template <class F>
  decltype(auto) with_read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(paths_));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<fs::path> paths_;
};

// The state of plan application, owned by the scan service for the life of
// the process. Not copyable or movable (it holds locks).
struct ApplyContext {
  fs::path quarantine_root;  // "quarantine" in the data folder
  fs::path journal_path;     // "journal.json" in the data folder
  core::Guarded<std::unordered_map<std::uint64_t, ReviewedPlan>> plans_table;
  std::atomic<std::uint64_t> next_plan_id{1};
  std::mutex history_lock;  // held for every read-modify-write of the history of cleans
  Exclusions exclusions;    // filled from the settings' exclusions

  // The context for the data folder: the quarantine and journal paths inside
  // it, empty tables, plan ids from 1, no exclusions, no volume root. Pure.
  explicit ApplyContext(const fs::path& data_dir)
      : quarantine_root(data_dir / "quarantine"), journal_path(data_dir / "journal.json") {}

  // The root of the one other volume whose items may be quarantined in a
  // quarantine folder of their own on that volume. The program never sets it,
  // so items on another disk than the quarantine are refused.
  const std::optional<fs::path>& volume_root() const { return volume_root_; }

  // Test hook: the volume root for the quarantine on another disk. Set before
  // any plan work on this context starts.
  void set_volume_root_for_testing(std::optional<fs::path> root) { volume_root_ = std::move(root); }

 private:
  std::optional<fs::path> volume_root_;
};

}  // namespace kestu::apply
