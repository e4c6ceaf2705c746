// The shared record of one scan's projects: the walk's project discovery fills
// its tables, the projects engine reads them afterwards, and the scan service
// keeps the context of the last scan as its project cache.
//
// Every table has its own lock, taken alone (never nested) for one copy,
// lookup or update, and never held while the file system is read.
#pragma once

#include "activity/activity.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "engines/git.h"
#include "engines/git_early.h"
#include "rules/kinds.h"
#include "rules/records.h"
#include "scanner/item_parts.h"
#include "scanner/walk_sets.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

using scanner::Checkout;
using scanner::WalkTotals;

template <class T>
using PathMap = std::map<fs::path, T, core::PathLess>;
using PathSet = std::set<fs::path, core::PathLess>;

// One folder recognised as a project. Shared and immutable once made.
struct ProjectRecord {
  fs::path path;
  fs::path group_key;  // its own path for a group root, else the enclosing group's key
  rules::ProjectKinds kinds;
  bool has_git = false;  // the folder holds an entry named ".git"
};
using ProjectRecordPtr = std::shared_ptr<const ProjectRecord>;

// Git evidence of one group root that has a git folder.
struct GitActivity {
  std::optional<std::int64_t> index_time;          // the git folder's "index" modification time
  std::optional<std::int64_t> newest_reflog;       // the largest time among reflog_days
  std::vector<std::int64_t> reflog_times;          // the time of every reflog_days entry
  std::vector<activity::ReflogEntry> reflog_days;  // one per parsed reflog line, in file order

  bool operator==(const GitActivity&) const = default;
};

// One file or folder that a rules.toml rule claims.
struct ArtefactCandidate {
  std::optional<WalkTotals> measured;  // a folder's totals once the walk measured it
  fs::path path;
  fs::path project_path;              // the project that holds it
  fs::path group_key;                 // that project's group key
  const rules::Rule* rule = nullptr;  // the claiming rule, in the context's rule list
  std::uint64_t file_bytes = 0;       // a file's allocated size; 0 for a folder
  bool is_file = false;
};

// A very large file found by the walk.
struct BigFileCandidate {
  fs::path path;
  std::uint64_t allocated = 0;
  std::int64_t modified = 0;

  bool operator==(const BigFileCandidate&) const = default;
};

// One row of `list_found_items`.
struct FoundItem {
  fs::path path;
  std::string_view rule_id;  // borrowed from the rule list
  bool is_file = false;
  // A file: its bytes, every other total 0. A folder: its measured totals,
  // none while not measured.
  std::optional<WalkTotals> totals;
};

// A value behind a reader-writer lock.
template <class T>
class SharedGuarded {
 public:
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

using GitVerdictMap = PathMap<std::optional<GitVerdicts>>;

// The projects state of one scan. The scan service sets the plain fields
// before the walk and leaves them alone afterwards (`stale_days` aside); the
// tables are written by the walk's discovery and the projects engine.
struct ProjectsContext {
  fs::path home;
  PathSet roots;  // a scan root is never itself a project
  // The rules of rules.toml: the catalogue's own list unless a test gives
  // another (which must then outlive the context).
  std::span<const rules::Rule> rules;
  // When an IDE last opened each project folder (Unix seconds).
  PathMap<std::int64_t> recent_opens;
  std::atomic<std::uint32_t> stale_days{30};
  std::optional<fs::path> second_home;

  SharedGuarded<PathMap<ProjectRecordPtr>> projects;
  core::Guarded<PathMap<std::optional<GitActivity>>> git_activity;  // by group key
  core::Guarded<PathMap<std::optional<Checkout>>> checkouts;        // by group root
  core::Guarded<PathMap<ArtefactCandidate>> candidates;             // by claimed path
  core::Guarded<PathMap<std::int64_t>> newest_files;                // by group key
  core::Guarded<std::vector<BigFileCandidate>> big_files;
  // Source bytes by language (its position in the stack catalogue's language
  // list), by group key.
  core::Guarded<PathMap<std::map<std::size_t, std::uint64_t>>> languages;
  core::Guarded<PathSet> changed_groups;
  // The verdicts of the last full projects pass; none before the first.
  core::Guarded<std::optional<GitVerdictMap>> git_verdicts;
  core::Guarded<PathMap<std::optional<std::string>>> icon_cache;  // by group key
  // Where git repository groups are asked about as soon as the walk has
  // finished their folder; none (the default): only by the pass after the walk.
  EarlyGitSlot early_git;
};

// Calls `f(path, value)` for each entry of a path-keyed table at or below
// `folder`, in table order: such entries sort together, from `folder` on.
// Takes no lock (the caller holds the table's).
template <class T, class F>
void for_each_below(const PathMap<T>& table, const fs::path& folder, F&& f) {
  for (auto it = table.lower_bound(folder); it != table.end() && core::path_starts_with(it->first, folder); ++it) {
    f(it->first, it->second);
  }
}

// A fresh context with the catalogue's rules and empty tables.
std::unique_ptr<ProjectsContext> new_projects_context(fs::path home, PathSet roots);

// The nearest recorded project containing `path` (the path itself included),
// looking no higher than a scan root; none when there is none. Takes the
// project table's read lock. Any thread.
ProjectRecordPtr enclosing_project(const ProjectsContext& context, const fs::path& path);

// The group key (its bytes unchanged) of the project `enclosing_project`
// finds; none when no recorded project contains the path. Any thread.
std::optional<std::string> cached_project_group(const ProjectsContext& context, const fs::path& path);

// The components of `path` below `root`, each as text (invalid UTF-8 replaced),
// joined with "/"; empty when the path equals the root or is not below it. Pure.
std::string relative_path_text(const fs::path& root, const fs::path& path);

// The same with every component's bytes unchanged: what git is asked about. Pure.
std::string relative_path_bytes(const fs::path& root, const fs::path& path);

// One row per candidate (the table is left as it is), sorted by path. Any thread.
std::vector<FoundItem> list_found_items(const ProjectsContext& context);

// Takes the whole set of changed group keys, leaving it empty. Any thread.
PathSet take_changed_groups(ProjectsContext& context);

// Puts what a walk of `folders` recorded in `fresh` in the place of what
// `kept` holds at or below those folders: its projects, git evidence,
// checkouts, claimed files, newest times, languages, big files, git verdicts
// and icons. What `kept` holds elsewhere stays. Takes one table's lock at a
// time (`fresh`'s, then `kept`'s) and reads nothing from the disk. Any thread.
void replace_facts_below(ProjectsContext& kept, const ProjectsContext& fresh, std::span<const fs::path> folders);

}  // namespace kestu::engines
