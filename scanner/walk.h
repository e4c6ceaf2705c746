// The scanner: parallel walks that measure folders.
//
// token.h      ScanToken: a scan's progress counters and its cancelled flag
// items.h      ScanItem, ScanSubItem, Engine: the finding groups engines make
// pool.h       the two scanner pools ("kestu-scan", "kestu-scan-bg")
// list.h       folder listing: bulk fast path, standard path, the open limit
// walk_sets.h  SkipSet, VisitedSet, ErrorList and the totals records
// walk.h       the walks (this file)
//
// Data flows: walk_scan_roots / walk_for_engine pick a pool from the token,
// map every root through the walk in parallel on that pool; each folder is
// listed (list.h), handed to the visitor, its entries counted (hard links once,
// through the VisitedSet, and tallied per measured folder, through a
// LinkTally, to tell the bytes other folders share), the token's counters
// advanced, and its sub-folders walked in parallel, each first checked against
// the SkipSet and, in the scan walk, by the visitor's descent decision.
#pragma once

#include "scanner/list.h"
#include "scanner/token.h"
#include "scanner/walk_sets.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kestu::scanner {

namespace fs = std::filesystem;

// What the scan walk hands to its visitor for each entry of a folder.
struct EntrySummary {
  std::string_view name;  // bytes, valid only during the call
  std::uint64_t allocated = 0;
  std::int64_t modified = 0;  // whole seconds
  bool is_folder = false;
  bool is_file = false;
};

// The visitor's answer for one sub-folder.
enum class Descent {
  skip,      // not entered; zero totals
  enter,     // walked, visiting on
  artefact,  // measured with visiting off; its totals are handed back
};

// Project discovery's seam into the scan walk. Called from all walk threads at
// once; implementations guard their own state.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;

  // A folder listed with visiting on, with all its entries in listing order,
  // before any of them is counted and before any of its sub-folders is walked
  // (so a parent is always visited before its children).
  virtual void visit_folder_entries(const fs::path& folder, std::span<const EntrySummary> entries) = 0;

  // The decision for a sub-folder `child` (named `name`) of `folder`, listed
  // with visiting on, after the skip set let it through. `child_depth` is the
  // child's depth below the root (the root is 0, its sub-folders 1).
  virtual Descent descend(const fs::path& folder, const fs::path& child, std::string_view name,
                          unsigned child_depth) = 0;

  // The totals of a sub-folder answered `artefact`, once measured (with its
  // `shared_bytes`); called only when the scan was not cancelled by the time
  // the measure ended.
  virtual void artefact_measured(const fs::path& child, const WalkTotals& totals) = 0;

  // A folder listed with visiting on, once it and everything below it have
  // been walked (artefacts measured too); not called once the scan is
  // cancelled. Called from the walk thread that walked the folder.
  virtual void folder_walked(const fs::path& folder) { (void)folder; }
};

// The scan walk: measures every root (in parallel, on the pool the token
// chooses) with `visitor` deciding descent below them. Blocks the calling
// thread until done; the caller owns the result. Must not be called from a
// scanner pool worker of a different pool than the token's. Any thread.
WalkResult walk_scan_roots(WalkVisitor& visitor, const std::vector<fs::path>& roots, ScanToken& token);

// The engines' walk: measures everything below each root except what the skip
// set and the disk boundary exclude, with no depth limit. Each root's totals
// carry its `shared_bytes`. Blocks; any thread.
WalkResult walk_for_engine(const std::vector<fs::path>& roots, ScanToken& token);

// Whether a listed folder entry is walked as a sub-folder of a folder on
// `device`: not when another file system is mounted there (a different
// device, or a mount point, such as a bind mount), nor when it is dataless. Pure.
bool keeps_as_subfolder(const DirEntry& entry, std::uint64_t device);

}  // namespace kestu::scanner
