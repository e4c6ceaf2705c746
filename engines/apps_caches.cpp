// Application cache groups: one per app rule, the old JetBrains IDE versions,
// and the other big caches of the caches folder; plus the workspace data code
// editors keep for folders that are gone.
#include "engines/apps.h"

#include "engines/apps_util.h"
#include "engines/artefacts.h"
#include "engines/caches.h"

#include "core/paths.h"
#include "core/text.h"
#include "rules/catalogue.h"
#include "rules/names.h"
#include "rules/version.h"
#include "scanner/walk.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <cerrno>

#include <algorithm>
#include <array>
#include <utility>

namespace kestu::engines {

namespace {

using rules::Risk;

// Code editors that keep per-workspace data, by rule id: their folder in the
// editor data folder (~/Library/Application Support, ~/.config).
std::optional<std::string_view> editor_data_folder(std::string_view rule_id) {
  if (rule_id == "vscode") return "Code";
  if (rule_id == "cursor") return "Cursor";
  if (rule_id == "windsurf") return "Windsurf";
  return std::nullopt;
}

// Folders on removable or mounted volumes may simply be absent now.
constexpr std::array<std::string_view, 4> removable_prefixes{"/Volumes/", "/media/", "/run/media/", "/mnt/"};

// workspace.json is a few hundred bytes; anything far larger is not one.
constexpr std::size_t workspace_file_limit = 1 << 20;

void drop_excluded(std::vector<AppCandidate>& candidates, std::span<const fs::path> excluded) {
  std::erase_if(candidates, [&](const AppCandidate& c) { return under_any_root(excluded, c.path); });
}

std::vector<std::string> split_at_slash(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    out.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

// The places every app rule names, whether the rule is on or off: a rule the
// user turned off keeps its folders out of every group.
std::vector<fs::path> app_rule_places(const AppsContext& context, std::span<const rules::AppRule> app_rules) {
  std::vector<fs::path> places;
  for (const auto& rule : app_rules)
    for (const auto* list : {&rule.safe, &rule.your_call, &rule.keep_newest})
      for (const auto& pattern : *list)
        for (auto& path : expand_path_pattern(context.home, pattern)) places.push_back(std::move(path));
  return places;
}

// The places the other caches must leave whole besides what the rule and IDE
// groups claimed (looked up in their set): what the catalogue's app, cache and
// system records name, the IDE folders themselves, and the findings of other
// engines.
std::vector<fs::path> named_places(const AppsContext& context, const platform::AppPlaces& places,
                                   std::vector<fs::path> rule_places) {
  std::vector<fs::path> named = std::move(rule_places);
  for (const auto& rule : rules::cache_rules())
    for (const auto& pattern : rule.paths)
      for (auto& path : expand_path_pattern(context.home, pattern)) named.push_back(std::move(path));
  for (const auto& rule : rules::system_rules())
    for (auto& path : expand_path_pattern(context.home, rule.path)) named.push_back(std::move(path));
  for (std::string_view folder : places.jetbrains_folders)
    named.push_back(context.home / fs::path(std::string(folder)));
  named.insert(named.end(), context.excluded_roots.begin(), context.excluded_roots.end());
  return named;
}

// One IDE version folder ("PyCharm2024.2"): its name and path.
struct IdeVersion {
  std::string name;
  fs::path path;
};

// Adds every real folder of `base` to its product's list, in listing order;
// the product key is the name's characters before the first ASCII digit.
void list_ide_versions(const fs::path& base, std::map<std::string, std::vector<IdeVersion>>& products) {
  for (const auto& raw : list_names(base)) {
    fs::path path = base / raw;
    if (!is_real_dir(path)) continue;
    std::string name = core::lossy_utf8(raw);
    const auto digit = std::find_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::string key(name.begin(), digit);
    products[std::move(key)].push_back({std::move(name), std::move(path)});
  }
}

}  // namespace

std::vector<fs::path> older_versions(std::vector<fs::path> paths) {
  std::vector<std::pair<ModTime, fs::path>> dated;
  dated.reserve(paths.size());
  for (auto& path : paths) dated.emplace_back(lstat_mod_time(path), std::move(path));
  std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return core::path_compare(a.second, b.second) < 0;
  });
  std::vector<fs::path> older;
  if (dated.size() < 2) return older;
  const ModTime newest = dated.back().first;
  for (auto& [time, path] : dated)
    if (time != newest) older.push_back(std::move(path));
  return older;
}

std::optional<AppGroup> rule_cache_group(const AppsContext& context, const rules::AppRule& rule,
                                         CoveredPaths& covered) {
  if (rules::rule_is_off(rule.id)) return std::nullopt;
  std::vector<AppCandidate> candidates;

  for (const auto& pattern : rule.safe)
    for (auto& path : expand_path_pattern(context.home, pattern))
      candidates.push_back({std::move(path), rule.reasons, true, Risk::Safe});

  std::vector<std::string> offline{"Offline data apps and sites keep", "Downloaded again when needed"};
  if (rule.reasons.size() > 1) offline.insert(offline.end(), rule.reasons.begin() + 1, rule.reasons.end());
  for (const auto& pattern : rule.your_call)
    for (auto& path : expand_path_pattern(context.home, pattern))
      candidates.push_back({std::move(path), offline, true, Risk::YourCall});

  for (const auto& pattern : rule.keep_newest)
    for (auto& path : older_versions(expand_path_pattern(context.home, pattern)))
      candidates.push_back(
          {std::move(path), {"Cache of an older app version", "The newest one is kept"}, true, Risk::Safe});

  if (auto editor = editor_data_folder(rule.id)) {
    const fs::path parent(std::string(app_places_for(context).editor_data_parent));
    auto workspaces = editor_workspaces(
        context.home / parent / fs::path(std::string(*editor)) / "User/workspaceStorage", context.home);
    candidates.insert(candidates.end(), std::make_move_iterator(workspaces.begin()),
                      std::make_move_iterator(workspaces.end()));
  }

  drop_excluded(candidates, context.excluded_roots);
  for (const auto& candidate : candidates) covered.insert(candidate.path);
  for (const auto* list : {&rule.safe, &rule.your_call})
    for (const auto& pattern : *list)
      for (auto& path : expand_path_pattern(context.home, pattern)) covered.insert(std::move(path));

  AppGroup group;
  if (auto found = resolve_app_pattern(context, rule.app)) group.app_paths.push_back(std::move(*found));
  for (const auto& also : rule.also)
    if (auto found = resolve_app_pattern(context, also)) group.app_paths.push_back(std::move(*found));

  group.id = "apps:cache-" + rule.id;
  group.name = fmt::format("{} cache", rule.name);
  group.tool = rule.tool;
  group.reasons = rule.reasons;
  if (!group.app_paths.empty()) group.reasons.push_back(fmt::format("Quit {} before cleaning", rule.name));
  group.kind = AppGroupKind::cache;
  group.candidates = std::move(candidates);
  return group;
}

std::optional<fs::path> resolve_app_pattern(const AppsContext& context, std::string_view pattern) {
  if (pattern.starts_with('/')) {
    fs::path path{std::string(pattern)};
    if (is_real_dir(path)) return path;
    return std::nullopt;
  }
  if (pattern.find('*') != std::string_view::npos) {
    const auto segments = split_at_slash(pattern);
    std::vector<fs::path> found;
    for (const auto& folder : context.app_folders) {
      std::vector<fs::path> current{folder};
      for (const auto& segment : segments) {
        std::vector<fs::path> next;
        for (const auto& path : current)
          for (const auto& name : list_names(path))
            if (core::is_utf8(name) && rules::glob_match(segment, name)) next.push_back(path / name);
        current = std::move(next);
      }
      for (auto& path : current)
        if (is_real_dir(path)) found.push_back(std::move(path));
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end(), core::PathLess{});
    return found.back();
  }
  for (const auto& folder : context.app_folders) {
    fs::path path = folder / fs::path(std::string(pattern));
    if (is_real_dir(path)) return path;
  }
  return std::nullopt;
}

std::string decode_file_uri_path(std::string_view rest) {
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hex_value(rest[i + 1]);
      const int low = hex_value(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(rest[i]);
  }
  return core::lossy_utf8(bytes);
}

std::vector<AppCandidate> editor_workspaces(const fs::path& storage, const fs::path& home) {
  std::vector<AppCandidate> candidates;
  for (const auto& name : list_names(storage)) {
    const fs::path entry = storage / name;
    if (!is_real_dir(entry)) continue;
    const auto text = read_regular_file(entry / "workspace.json", workspace_file_limit);
    if (!text) continue;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) continue;
    const nlohmann::json* value = nullptr;
    if (json.is_object()) {
      if (auto it = json.find("folder"); it != json.end())
        value = &*it;
      else if (auto other = json.find("workspace"); other != json.end())
        value = &*other;
    }
    if (value == nullptr || !value->is_string()) continue;
    const auto& uri = value->get_ref<const std::string&>();
    if (uri.size() < 7 || !uri.starts_with("file://")) continue;
    const std::string folder = decode_file_uri_path(std::string_view(uri).substr(7));
    // Only an absolute local path can be checked here: anything else (a
    // host-qualified or relative form) would be looked up against our own
    // working folder and could make live data look abandoned.
    if (!folder.starts_with('/')) continue;
    // A decoded NUL ("%00") would cut the path short at the system call and
    // check some other folder; nothing can exist at such a path anyway.
    if (folder.find('\0') != std::string::npos) continue;
    if (std::any_of(removable_prefixes.begin(), removable_prefixes.end(),
                    [&](std::string_view prefix) { return folder.starts_with(prefix); }))
      continue;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 || errno != ENOENT) continue;
    candidates.push_back(
        {entry,
         {fmt::format("Editor data for {}", tilde_path_text(fs::path(folder), home)), "That folder no longer exists"},
         true,
         Risk::Safe});
  }
  return candidates;
}

AppGroup jetbrains_group(const AppsContext& context, CoveredPaths& covered) {
  const platform::AppPlaces places = app_places_for(context);
  std::vector<AppCandidate> candidates;
  // One table per folder, or one for all of them.
  std::vector<std::map<std::string, std::vector<IdeVersion>>> tables;
  for (std::string_view folder : places.jetbrains_folders) {
    if (tables.empty() || !places.jetbrains_newest_anywhere) tables.emplace_back();
    list_ide_versions(context.home / fs::path(std::string(folder)), tables.back());
  }
  for (auto& products : tables)
    for (auto& [key, versions] : products) {
      std::stable_sort(versions.begin(), versions.end(),
                       [](const auto& a, const auto& b) { return rules::compare_version_names(a.name, b.name) < 0; });
      if (versions.size() < 2) continue;
      const std::string& newest = versions.back().name;
      for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
        // Across folders the newest version may be there more than once, and
        // a name without a version (Toolbox) in two folders is no older one.
        if (places.jetbrains_newest_anywhere &&
            (key.size() == versions[i].name.size() || rules::compare_version_names(versions[i].name, newest) >= 0))
          continue;
        candidates.push_back({versions[i].path,
                              {fmt::format("{} version you replaced", key), fmt::format("{} is kept", newest)},
                              true,
                              Risk::Safe});
      }
    }
  drop_excluded(candidates, context.excluded_roots);
  for (const auto& candidate : candidates) covered.insert(candidate.path);

  AppGroup group;
  group.id = "apps:cache-jetbrains";
  group.name = "Old JetBrains IDE caches";
  group.tool = "JetBrains";
  group.reasons = {"Caches of IDE versions you replaced"};
  group.kind = AppGroupKind::cache;
  group.candidates = std::move(candidates);
  return group;
}

AppGroup other_caches_group(const AppsContext& context, std::span<const rules::AppRule> app_rules,
                            const CoveredPaths& covered, MeasureIndex& measures, scanner::WalkResult& walk,
                            scanner::ScanToken& token) {
  const platform::AppPlaces places = app_places_for(context);
  const fs::path& caches = places.caches_folder;
  std::vector<fs::path> rule_places = app_rule_places(context, app_rules);
  // Where any folder counts, one that holds or lies in a place somebody names
  // stays with that place: nothing is offered twice. Where only identifiers
  // count, a rule's own folder is left out as a covered one is.
  std::vector<fs::path> named;
  CoveredPaths ruled;
  if (places.caches_need_identifier)
    ruled.insert(std::make_move_iterator(rule_places.begin()), std::make_move_iterator(rule_places.end()));
  else
    named = named_places(context, places, std::move(rule_places));
  std::vector<AppCandidate> candidates;
  for (const auto& name : list_names(caches)) {
    // A name that is not UTF-8 would be shown and moved under a repaired
    // name, which is another folder (or none): such folders are left alone.
    if (!core::is_utf8(name)) continue;
    if (places.caches_need_identifier && name.find('.') == std::string::npos) continue;
    if (name.starts_with('.')) continue;
    if (has_protected_prefix(name)) continue;
    fs::path path = caches / name;
    if (!is_real_dir(path)) continue;
    if (covered.contains(path) || ruled.contains(path)) continue;
    if (!places.caches_need_identifier && (holds_any(covered, path) || lies_in_any(covered, path))) continue;
    if (std::any_of(named.begin(), named.end(), [&](const fs::path& place) {
          return core::path_starts_with(place, path) || core::path_starts_with(path, place);
        }))
      continue;
    candidates.push_back({std::move(path), {"App cache", std::string(places.caches_reason)}, true, Risk::Safe});
  }
  drop_excluded(candidates, context.excluded_roots);

  std::vector<fs::path> unmeasured;
  for (const auto& candidate : candidates)
    if (!measures.contains(candidate.path)) unmeasured.push_back(candidate.path);
  if (!unmeasured.empty()) {
    scanner::WalkResult second = scanner::walk_for_engine(unmeasured, token);
    for (const auto& root : second.roots) measures.try_emplace(root.root, root.totals);
    walk.roots.insert(walk.roots.end(), std::make_move_iterator(second.roots.begin()),
                      std::make_move_iterator(second.roots.end()));
    walk.errors.insert(walk.errors.end(), std::make_move_iterator(second.errors.begin()),
                       std::make_move_iterator(second.errors.end()));
    walk.elapsed += second.elapsed;
    walk.cancelled = walk.cancelled || second.cancelled;
  }

  AppGroup group;
  group.id = "apps:cache-other";
  group.name = "Other app caches";
  group.tool = "App";
  group.reasons = {"Big app caches no other rule covers"};
  group.kind = AppGroupKind::cache;
  group.candidates = std::move(candidates);
  return group;
}

}  // namespace kestu::engines
