/*
 * Builds the projects context, answers lookups on it and merges a partial walk into a kept one.
 * The path-keyed tables sort a folder's entries together, so copying or replacing a subtree is one
 * range scan per folder. Lookups climb from a path to its nearest recorded project, and the group
 * key comes from that record. Each access copies or changes one table under its own lock and lets
 * go before the next lock is taken, so two contexts can be merged without nested locks.
 */
#include "engines/projects_context.h"

#include "core/text.h"
#include "rules/catalogue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestu::engines {

namespace {

// The components of `path` after those of `root`; none when the path is not
// strictly below the root.
std::optional<std::vector<std::string_view>> components_below(const fs::path& root, const fs::path& path) {
  const auto root_parts = core::path_components(root.native());
  auto parts = core::path_components(path.native());
  // The size test comes first, so `std::equal` cannot run past the end of `parts`. It also turns
  // away the root itself, which has nothing below it.
  if (parts.size() <= root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    return std::nullopt;
  }
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  return parts;
}

// Joins what lies below the root, each component passed through `convert`: root /a and path /a/b/c
// give "b/c". A path that is not below the root gives an empty string.
template <class Convert>
std::string join_below(const fs::path& root, const fs::path& path, Convert convert) {
  const auto parts = components_below(root, path);
  if (!parts) return {};
  std::string joined;
  for (auto part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += convert(part);
  }
  return joined;
}

// Copies of the entries of `table` at or below any of `folders`.
template <class T>
PathMap<T> entries_below(const PathMap<T>& table, std::span<const fs::path> folders) {
  // Folders may overlap: an entry found through two of them is simply assigned twice.
  PathMap<T> out;
  for (const auto& folder : folders) {
    for_each_below(table, folder, [&](const fs::path& path, const T& value) { out.insert_or_assign(path, value); });
  }
  return out;
}

// Drops the entries of `table` at or below any of `folders`, then adds `fresh`.
template <class T>
void replace_below(PathMap<T>& table, PathMap<T> fresh, std::span<const fs::path> folders) {
  // All erasing is done before anything is added. With overlapping folders, a later erase would
  // otherwise remove entries just put in. A path missing from `fresh` stays gone.
  for (const auto& folder : folders) {
    auto first = table.lower_bound(folder);
    auto last = first;
    while (last != table.end() && core::path_starts_with(last->first, folder)) ++last;
    table.erase(first, last);
  }
  for (auto& [path, value] : fresh) table.insert_or_assign(path, std::move(value));
}

// The entries are copied out under the lock of `fresh`, which is released before the lock of
// `kept` is taken.
template <class T>
void replace_table_below(core::Guarded<PathMap<T>>& kept, const core::Guarded<PathMap<T>>& fresh,
                         std::span<const fs::path> folders) {
  PathMap<T> found = fresh.with_locked([&](const PathMap<T>& table) { return entries_below(table, folders); });
  kept.with_locked([&](PathMap<T>& table) { replace_below(table, std::move(found), folders); });
}

}  // namespace

std::unique_ptr<ProjectsContext> new_projects_context(fs::path home, PathSet roots) {
  auto context = std::make_unique<ProjectsContext>();
  context->home = std::move(home);
  context->roots = std::move(roots);
  context->rules = rules::project_rules();
  return context;
}

// Looks up the path, then each parent in turn, under one read lock, so the whole climb sees the
// same table. With a project at /r/app, the path /r/app/src/x misses twice and then hits.
ProjectRecordPtr enclosing_project(const ProjectsContext& context, const fs::path& path) {
  return context.projects.read([&](const PathMap<ProjectRecordPtr>& projects) -> ProjectRecordPtr {
    fs::path current = path;
    for (;;) {
      if (auto it = projects.find(current); it != projects.end()) return it->second;
      // Tested after the lookup, so the root's own entry is still consulted but nothing above it
      // is.
      if (context.roots.contains(current)) return nullptr;
      fs::path parent = current.parent_path();
      // The parent of "/" is "/" itself and a relative path runs out to an empty one; either would
      // loop forever without this test.
      if (parent.empty() || parent.native() == current.native()) return nullptr;
      current = std::move(parent);
    }
  });
}

// For a project nested in a group this is the key of the enclosing group, not the nested project's
// own path.
std::optional<std::string> cached_project_group(const ProjectsContext& context, const fs::path& path) {
  if (auto record = enclosing_project(context, path)) return record->group_key.native();
  return std::nullopt;
}

std::string relative_path_text(const fs::path& root, const fs::path& path) {
  return join_below(root, path, [](std::string_view part) { return core::lossy_utf8(part); });
}

std::string relative_path_bytes(const fs::path& root, const fs::path& path) {
  return join_below(root, path, [](std::string_view part) { return part; });
}

std::vector<FoundItem> list_found_items(const ProjectsContext& context) {
  std::vector<FoundItem> items = context.candidates.with_locked([](const PathMap<ArtefactCandidate>& candidates) {
    std::vector<FoundItem> rows;
    rows.reserve(candidates.size());
    for (const auto& [path, candidate] : candidates) {
      FoundItem row;
      row.path = candidate.path;
      // A candidate without a rule gets an empty id. Otherwise the id is a view into the rule, so
      // the rule list must outlive the rows.
      row.rule_id = candidate.rule != nullptr ? std::string_view(candidate.rule->id) : std::string_view();
      row.is_file = candidate.is_file;
      if (candidate.is_file) {
        row.totals = WalkTotals{};
        row.totals->bytes = candidate.file_bytes;
      } else {
        row.totals = candidate.measured;
      }
      rows.push_back(std::move(row));
    }
    return rows;
  });
  // Sorting works on the copied rows, after the table's lock is released.
  std::stable_sort(items.begin(), items.end(),
                   [](const FoundItem& a, const FoundItem& b) { return core::path_compare(a.path, b.path) < 0; });
  return items;
}

PathSet take_changed_groups(ProjectsContext& context) {
  // Taking and emptying happen under one lock, so a key added meanwhile lands in this set or in
  // the next one, never in neither.
  return context.changed_groups.with_locked([](PathSet& set) { return std::exchange(set, {}); });
}

// The tables are listed by hand, so a new one in the context needs its own step here. Tables keyed
// by group change only where the key itself lies at or below a folder: walking /r/app/sub leaves
// the languages of group /r/app as they were.
void replace_facts_below(ProjectsContext& kept, const ProjectsContext& fresh, std::span<const fs::path> folders) {
  if (&kept == &fresh || folders.empty()) return;
  // The project table has a reader-writer lock, which `replace_table_below` does not accept, so
  // its two steps are written out.
  auto projects = fresh.projects.read([&](const auto& table) { return entries_below(table, folders); });
  kept.projects.write([&](auto& table) { replace_below(table, std::move(projects), folders); });
  replace_table_below(kept.git_activity, fresh.git_activity, folders);
  replace_table_below(kept.checkouts, fresh.checkouts, folders);
  // Copied candidates keep their rule pointers, so the rule list used by `fresh` must outlive
  // `kept` too.
  replace_table_below(kept.candidates, fresh.candidates, folders);
  replace_table_below(kept.newest_files, fresh.newest_files, folders);
  replace_table_below(kept.languages, fresh.languages, folders);
  replace_table_below(kept.icon_cache, fresh.icon_cache, folders);

  auto below = [&](const fs::path& path) {
    return std::ranges::any_of(folders, [&](const fs::path& folder) { return core::path_starts_with(path, folder); });
  };
  // Big files are a plain list with no order to search by, so each entry is tested against the
  // folders. The new ones go at the end.
  std::vector<BigFileCandidate> big = fresh.big_files.snapshot();
  std::erase_if(big, [&](const BigFileCandidate& c) { return !below(c.path); });
  kept.big_files.with_locked([&](std::vector<BigFileCandidate>& list) {
    std::erase_if(list, [&](const BigFileCandidate& c) { return below(c.path); });
    list.insert(list.end(), std::make_move_iterator(big.begin()), std::make_move_iterator(big.end()));
  });

  // The verdicts of groups the walk found; a context whose projects were
  // never passed over keeps none.
  GitVerdictMap verdicts = fresh.git_verdicts.with_locked([&](const std::optional<GitVerdictMap>& stored) {
    // When `fresh` has no verdicts, the empty map still makes the step below drop the old ones
    // under these folders.
    return stored ? entries_below(*stored, folders) : GitVerdictMap{};
  });
  kept.git_verdicts.with_locked([&](std::optional<GitVerdictMap>& stored) {
    if (stored) replace_below(*stored, std::move(verdicts), folders);
  });
}

}  // namespace kestu::engines
