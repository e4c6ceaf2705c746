/*
 * Runs one pass over the home folder's caches and the installed applications, and turns what it
 * finds into sized, sorted scan items. The state that ties the steps together is the covered set:
 * a step adds the paths it claims, and later steps leave those alone, so their order decides which
 * group gets a folder. Sizes come from a shared walk made before any application is judged. Work
 * per record or group is spread over workers that write only to their own slot, while claiming and
 * joining stay on the calling thread in a fixed order.
 */
#include "engines/apps.h"

#include "engines/apps_util.h"
#include "engines/output.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/tools.h"
#include "platform/installed_apps.h"
#include "rules/catalogue.h"
#include "scanner/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kestu::engines {

namespace {

using rules::Risk;

// Applies to each folder of the other-caches group, not to their sum: 99,999,999 bytes is dropped,
// 100,000,000 stays.
constexpr std::uint64_t other_cache_min_bytes = 100'000'000;
constexpr std::string_view other_caches_id = "apps:cache-other";

std::uint64_t allocated_bytes(const fs::path& path) {
  struct stat st {};
  // lstat sizes a link itself, not its target. A path that cannot be read counts as 0, which later
  // drops it from its group.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are 4096
  // bytes. A sparse file thus counts what it occupies, not its length.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace

bool has_protected_prefix(std::string_view bundle_id) {
  return std::any_of(protected_bundle_prefixes.begin(), protected_bundle_prefixes.end(),
                     [&](std::string_view prefix) { return bundle_id.starts_with(prefix); });
}

bool under_any_root(std::span<const fs::path> roots, const fs::path& path) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    return root.native() == path.native() || core::path_starts_with(path, root);
  });
}

bool holds_any(const CoveredPaths& set, const fs::path& folder) {
  // The first member not before the folder is the only one to test: if it is not inside, no later
  // one is.
  const auto it = set.lower_bound(folder);
  return it != set.end() && core::path_starts_with(*it, folder);
}

bool lies_in_any(const CoveredPaths& set, const fs::path& path) {
  // A folder sorts right before everything it holds, so a folder of the set
  // holding `path` is the greatest member not after it, or holds that one
  // too: then it also holds the folder the two have in common, and the search
  // goes on from there, each time from a shorter path.
  fs::path shorter;
  // Points at the argument first and at `shorter` afterwards, so the usual single look-up copies
  // no path.
  const fs::path* at = &path;
  for (;;) {
    auto it = set.upper_bound(*at);
    if (it == set.begin()) return false;
    --it;
    if (core::path_starts_with(*at, *it)) return true;
    // With /a and /a/b in the set and /a/c asked for, the first look-up finds /a/b, which does not
    // hold it. The common folder is /a, and the second look-up finds /a itself: true. The common
    // part is always shorter than the path just tried, so the loop ends.
    const auto mine = core::path_components(at->native());
    const auto theirs = core::path_components(it->native());
    std::size_t common = 0;
    while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common]) ++common;
    if (common == 0) return false;
    fs::path folder;
    for (std::size_t i = 0; i < common; ++i) folder /= fs::path(std::string(mine[i]));
    shorter = std::move(folder);
    at = &shorter;
  }
}

namespace {

// The part of a home-relative place before its first wildcard component.
fs::path fixed_part(const fs::path& home, std::string_view pattern) {
  fs::path out = home;
  for (const auto& component : fs::path(std::string(pattern))) {
    const std::string& text = component.native();
    // Appending "/" with /= would replace the path built so far and lose the home folder.
    if (text.empty() || text == "." || text == "/") continue;
    if (text == ".." || text.find_first_of("*?[{") != std::string::npos) break;
    out /= component;
  }
  return out;
}

}  // namespace

CoveredPaths shared_tool_folders(const fs::path& home) {
  CoveredPaths folders;
  for (auto& folder : platform::package_manager_folders(home)) folders.insert(std::move(folder));
  auto add = [&](fs::path folder) {
    // A place reduced to the home folder itself would hold everything.
    if (!core::path_equal(folder, home)) folders.insert(std::move(folder));
  };
  for (const auto& rule : rules::cache_rules())
    for (const auto& pattern : rule.paths) add(fixed_part(home, pattern));
  for (const auto& rule : rules::system_rules()) add(fixed_part(home, rule.path));
  for (auto& dir : core::tool_dirs(home)) {
    // The parent is taken before the folder is moved from on the next line. For a "bin" directly
    // in the home folder the parent is the home folder, which `add` refuses.
    if (dir.filename() == "bin") add(dir.parent_path());
    add(std::move(dir));
  }
  return folders;
}

std::optional<scanner::ScanItem> app_group_item(const fs::path& home, const AppGroup& group,
                                                const MeasureIndex& measures,
                                                std::map<std::string, std::vector<fs::path>>& quit_first) {
  std::vector<scanner::ScanSubItem> subs;
  const bool other_caches = group.id == other_caches_id;
  for (const auto& candidate : group.candidates) {
    scanner::ScanSubItem sub;
    sub.id = core::path_text(candidate.path);
    sub.path = home_relative_text(home, candidate.path);
    sub.reasons = candidate.reasons;
    sub.risk = candidate.risk;
    if (candidate.measured) {
      if (auto it = measures.find(candidate.path); it != measures.end()) sub.bytes = freed_bytes(it->second);
    } else {
      sub.bytes = candidate.status ? candidate.status->bytes : allocated_bytes(candidate.path);
    }
    // Outside the other-caches group only empty sub-items go here, including unmeasured paths
    // whose lstat failed.
    if (other_caches ? sub.bytes < other_cache_min_bytes : sub.bytes == 0) continue;
    // Cache groups drop each small folder, while an application keeps its small leftovers, which
    // count towards its total.
    if (group.kind == AppGroupKind::cache && sub.bytes < min_group_bytes) continue;
    subs.push_back(std::move(sub));
  }
  std::uint64_t total = 0;
  for (const auto& sub : subs) total += sub.bytes;
  // The total is taken after the filters above, so many small cache folders cannot add up to a
  // group.
  if (subs.empty() || total < min_group_bytes) return std::nullopt;

  std::stable_sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  // Filled only once the group is certain to become an item, so a dropped group leaves no entries
  // behind.
  if (!group.app_paths.empty())
    for (const auto& sub : subs) quit_first[sub.id] = group.app_paths;

  // The item takes the mildest risk among its sub-items: one Safe and two Careful give Safe. It
  // stays Protected only when no sub-item has one of the three levels below.
  Risk risk = Risk::Protected;
  for (Risk level : {Risk::Safe, Risk::YourCall, Risk::Careful}) {
    if (std::any_of(subs.begin(), subs.end(), [&](const auto& s) { return s.risk == level; })) {
      risk = level;
      break;
    }
  }

  scanner::ScanItem item;
  if (!group.app_paths.empty()) {
    item.icon = core::path_text(group.app_paths.front());
  } else if (group.icon) {
    item.icon = group.icon;
  } else {
    // Sub-items are already sorted by size, so this picks the largest bundle.
    auto bundle = std::find_if(subs.begin(), subs.end(), [](const auto& s) { return s.id.ends_with(".app"); });
    if (bundle != subs.end()) item.icon = bundle->id;
  }
  item.id = group.id;
  item.engine = scanner::Engine::apps;
  item.name = group.name;
  item.stacks = {group.tool};
  if (group.kind == AppGroupKind::app) item.lastActiveDays = group.idle_days;
  item.bytes = total;
  item.risk = risk;
  item.reasons = group.reasons;
  item.items = std::move(subs);
  name_by_first_item(item);
  return item;
}

void sort_app_items(std::vector<scanner::ScanItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const scanner::ScanItem& a, const scanner::ScanItem& b) {
    const bool a_protected = a.risk == Risk::Protected;
    const bool b_protected = b.risk == Risk::Protected;
    if (a_protected != b_protected) return !a_protected;
    return a.bytes > b.bytes;
  });
}

AppsOutput scan_apps(const AppsContext& context, std::uint32_t unused_app_days, scanner::ScanToken& token) {
  return scan_apps(context, rules::app_rules(), unused_app_days, token);
}

AppsOutput scan_apps(const AppsContext& context, std::span<const rules::AppRule> rules, std::uint32_t unused_app_days,
                     scanner::ScanToken& token) {
  CoveredPaths covered;
  std::vector<AppGroup> groups;

  // Rule groups and old IDE versions claim their folders first.
  for (const auto& rule : rules)
    if (auto group = rule_cache_group(context, rule, covered)) groups.push_back(std::move(*group));
  // Comes after the rules, so `covered` already holds their claims.
  groups.push_back(jetbrains_group(context, covered));

  const bool mac = context.platform == "macos";
  SharedPlaces shared;
  shared.excluded.insert(context.excluded_roots.begin(), context.excluded_roots.end());
  if (!mac) shared.tool_folders = shared_tool_folders(context.home);
  std::vector<AppRecord> records = app_records(context, shared.tool_folders, &token);

  // One walk over every measured candidate, each path once: in path order,
  // the first of equal paths standing for them.
  std::vector<const fs::path*> measured;
  // Collects pointers into `groups` and `records`; neither may grow or change until the paths are
  // copied into `to_measure`.
  auto collect = [&](const std::vector<AppCandidate>& candidates) {
    for (const auto& candidate : candidates)
      if (candidate.measured && !lies_in_any(shared.excluded, candidate.path)) measured.push_back(&candidate.path);
  };
  for (const auto& group : groups) collect(group.candidates);
  for (const auto& record : records) collect(record.candidates);
  std::stable_sort(measured.begin(), measured.end(),
                   [](const fs::path* a, const fs::path* b) { return core::path_compare(*a, *b) < 0; });
  measured.erase(std::unique(measured.begin(), measured.end(),
                             [](const fs::path* a, const fs::path* b) { return core::path_equal(*a, *b); }),
                 measured.end());
  std::vector<fs::path> to_measure(measured.size());
  each_index(measured.size(), [&](std::size_t i) { to_measure[i] = *measured[i]; });
  AppsOutput out;
  out.walk = scanner::walk_for_engine(to_measure, token);
  MeasureIndex measures = measure_index(out.walk);
  const std::vector<scanner::ScanError> first_errors = out.walk.errors;

  // Kept applications' paths are never offered with another application,
  // nor is a folder holding them.
  if (!mac) {
    // Bytes rather than vector<bool>, whose packed bits would make workers writing neighbouring
    // records race.
    std::vector<char> kept_now(records.size());
    each_index(records.size(),
               [&](std::size_t i) { kept_now[i] = app_is_kept(context, records[i], unused_app_days, measures); });
    std::vector<bool> kept(kept_now.begin(), kept_now.end());
    // Must run before the judging below: it can turn further records into kept ones and mark them
    // in `records`.
    shared.kept_files = kept_application_files(records, kept);
    shared.kept_relations.emplace();
    for (const auto& path : shared.kept_files) shared.kept_relations->add(path.native());
  }

  // Each record judged on its own, on the pool's workers; then, in record
  // order, what earlier offered applications claimed is left out.
  std::vector<AppJudgement> judgements(records.size());
  each_index(records.size(), [&](std::size_t i) {
    // A skipped record keeps its empty outcome, which yields neither an offered nor a kept group.
    if (token.cancelled.load(std::memory_order_relaxed)) return;
    judgements[i] = judge_app(context, records[i], unused_app_days, measures, first_errors, &shared);
  });
  std::vector<AppGroup> kept;
  auto covered_lookup = std::make_unique<CoveredLookup>(covered, context.frees);
  for (auto& judgement : judgements) {
    if (token.cancelled.load(std::memory_order_relaxed)) break;
    if (auto* offered = std::get_if<OfferedApp>(&judgement.outcome)) {
      offer_uncovered(*offered, judgement.note, *covered_lookup);
      // Moving the group hands over its candidates' buffer, so the paths stay at the addresses the
      // lookup may still hold.
      groups.push_back(std::move(offered->group));
    }
    // Set aside, because their leftovers can only be filtered once every claim is in `covered`.
    if (auto* keep = std::get_if<KeptApp>(&judgement.outcome)) kept.push_back(std::move(keep->group));
  }
  // From here on `covered` is read directly, so additions still pending in the lookup must reach
  // it first.
  covered_lookup->flush();
  free_later(context.frees, judgements, records, to_measure, covered_lookup);

  AppGroup others = other_caches_group(context, rules, covered, measures, out.walk, token);
  // Claimed too, so that a kept application does not list a cache folder this group already shows.
  for (const auto& candidate : others.candidates) covered.insert(candidate.path);
  groups.push_back(std::move(others));

  // Workers only read `covered` here, and each changes its own group.
  each_index(kept.size(), [&](std::size_t i) { drop_covered_leftovers(kept[i], covered); });
  for (auto& group : kept) groups.push_back(std::move(group));

  // Items made on the workers; the quit-first lists joined in group order,
  // a later one for the same sub-item replacing an earlier one.
  std::vector<std::optional<scanner::ScanItem>> items(groups.size());
  // One map per group, so that workers never write to a shared one.
  std::vector<std::map<std::string, std::vector<fs::path>>> quit_first(groups.size());
  each_index(groups.size(),
             [&](std::size_t i) { items[i] = app_group_item(context.home, groups[i], measures, quit_first[i]); });
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (auto& [id, paths] : quit_first[i]) out.quit_first[id] = std::move(paths);
    if (items[i]) out.groups.push_back(std::move(*items[i]));
  }
  // The sort is stable, so among equal sizes rule groups come first, then old IDE versions,
  // offered applications, other caches and kept applications.
  sort_app_items(out.groups);
  free_later(context.frees, groups, items, quit_first, covered, measures, shared.kept_files);
  return out;
}

}  // namespace kestu::engines
