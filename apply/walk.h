// The plan pool, the fingerprint of a path, the marker pattern rule, and the
// parallel walk that measures a folder and looks for protected markers in it.
#pragma once

#include "apply/plan_item.h"
#include "scanner/pool.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct stat;

namespace kestu::apply {

namespace fs = std::filesystem;

// The one process-wide pool for all plan work: workers named "kestu-plan-{}"
// (index in the pool; the system keeps at most 15 bytes of a name), 4 MiB
// stacks, one worker per logical processor unless the pool library's
// environment says otherwise. Built on first use and kept until the process
// ends; when it cannot be built, the program ends with "plan thread pool".
// Concurrent first callers wait for the one building it. Any thread.
scanner::ScanPool& plan_pool();

// Test hook: from now on the pool is built afresh on its next use with
// `workers` workers (0: the default). A pool handed out earlier stays valid.
// Not for use while plan work runs.
void reset_plan_pool_for_testing(int workers);

// The fingerprint of an object from its status record. Pure.
Fingerprint fingerprint_of(const struct ::stat& st);

// The identity of the object at `path`, read without following a final link.
// Returns the fingerprint, or the error text: "is a link" for a symbolic link,
// else the system's error as "{description} (os error {number})". Blocks on the
// file system. Any thread.
std::expected<Fingerprint, std::string> item_fingerprint(const fs::path& path);

// The pattern rule shared by the walk's marker test and the pre-check's
// never-touched test. `rel`'s normal components are compared as texts (invalid
// UTF-8 replaced; "." and the like left out):
//   "**/x"  (longer than two characters): any component glob-matches x;
//   "a/b"   each part glob-matches the component at the same position from the
//           start (the path has at least as many components as parts);
//   "x/"    the first component glob-matches x;
//   "x"     any component glob-matches x.
// Trailing "/" characters are removed first. Glob matching is rules::glob_match.
// Pure.
bool pattern_matches(std::string_view pattern, const fs::path& rel);

// Walks the folder tree at `root` and sums what lies below it (WalkSummary).
// `root_dev` is the root's device from its Fingerprint; a folder below on
// another device, or on which another file system is mounted, sets
// `another_disk` and is not entered. Links are counted and never followed;
// hard-linked files are counted each time they appear. An entry whose name
// matches one of `markers` (pattern_matches on the name alone) is a marker;
// of several, the one whose relative path is smallest byte by byte is kept, so
// the answer never depends on thread timing. Adds the entries of each listed
// folder to `token.inside`.
//
// Returns the summary, or the error text: "stopped" when `token.cancelled` is
// set when a folder is reached, "not a folder" when the root is something
// else and the volume cannot be listed in bulk, else the system's error as
// "{description} (os error {number})" for the first failing sub-folder in
// listing order. Sub-folders are walked in parallel on the plan pool; no pool
// worker ever waits on another's result. From a worker of the plan pool it
// runs there; from any other thread it hands the walk to the pool and blocks
// until it is done. Takes no lock but the folder-open limit.
std::expected<WalkSummary, std::string> walk_folder(const fs::path& root, std::uint64_t root_dev,
                                                    std::span<const std::string> markers, PlanToken& token);

// The summary of two parts of one tree: counts and the change sum added,
// `newest` the later, `another_disk` either; of two markers the one whose
// relative path is smaller byte by byte (on equal paths `a`'s); a missing
// marker yields the other. Pure.
WalkSummary merge(const WalkSummary& a, const WalkSummary& b);

// The walk of one plan item, as plan preparation and apply measure it, with
// `dev` and `is_dir` from its Fingerprint. Not a Move, or not a folder: an
// empty summary, no walk. Otherwise walk_folder of `real_path` with the
// markers of MARKER_NAMES that the item's `never_touched` also lists. Returns
// the summary, or the refusal "Couldn't read inside it: {}" with the walk's
// error text, or "Another disk is mounted inside". Blocks; any thread.
std::expected<WalkSummary, std::string> remeasure_item(const PlanItem& item, std::uint64_t dev, bool is_dir,
                                                       PlanToken& token);

// Test hook: while set, every walk lists folders as on a volume that cannot
// be listed in bulk (the standard reader and one status call per entry).
void set_walk_bulk_unsupported_for_testing(bool unsupported);

}  // namespace kestu::apply
