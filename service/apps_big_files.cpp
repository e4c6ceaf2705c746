/*
 * Big files are filtered by size, path and age and grouped by kind, and application findings are
 * then requested from the engine. apps_and_big_files runs both steps on one findings list, and
 * their order matters: each step leaves out the sub-item paths already in that list, so the big
 * files must be appended before the applications engine is asked. Both steps use the same settings
 * snapshot and the same clock reading. The remaining passes work on a list already filled, giving
 * findings a developer application's icon or taking out what lies under excluded folders and
 * resizing the groups that shrank.
 */
#include "service/apps_big_files.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/trace.h"
#include "engines/files.h"
#include "engines/output.h"
#include "engines/parallel.h"
#include "engines/texts.h"
#include "scanner/pool.h"
#include "service/scan_engines.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

namespace kestu::service {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

struct DeveloperAppIcon {
  std::string_view stack;
  std::string_view bundle;
};

// Names match exactly, so each spelling needs its own row, and several rows may share a bundle, as
// "Android" and "Android Studio" do. The views point at string literals, so a bundle handed out by
// developer_app_icon stays valid for the whole run.
constexpr std::array<DeveloperAppIcon, 11> kDeveloperAppIcons{{
    {"UTM", "/Applications/UTM.app"},
    {"VirtualBox", "/Applications/VirtualBox.app"},
    {"Xcode", "/Applications/Xcode.app"},
    {"Unity", "/Applications/Unity Hub.app"},
    {"Android Studio", "/Applications/Android Studio.app"},
    {"Android", "/Applications/Android Studio.app"},
    {"Docker", "/Applications/Docker.app"},
    {"VMware", "/Applications/VMware Fusion.app"},
    {"Simulator", "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app"},
    {"Parallels", "/Applications/Parallels Desktop.app"},
    {"JetBrains", "/Applications/JetBrains Toolbox.app"},
}};

}  // namespace

const BigFileKindRow& big_file_kind(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  // Position 0 means a hidden file such as ".mov", which has no extension. "backup.tar.gz" is cut
  // at its last dot and looked up as "gz".
  if (dot != std::string::npos && dot != 0) {
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (core::is_utf8(extension)) {
      const std::string lower = core::ascii_lower(extension);
      for (const auto& row : BIG_FILE_KINDS) {
        for (auto known : row.extensions) {
          // Rows with fewer than ten extensions are padded with empty views. Without the empty
          // check, a name ending in a dot, such as "notes.", would match the padding of the first
          // row and count as a video.
          if (!known.empty() && known == lower) return row;
        }
      }
    }
  }
  // The last row lists no extensions, so the loop cannot return it. It has to stay last in the
  // table for this fallback to work.
  return BIG_FILE_KINDS.back();
}

std::vector<fs::path> offered_paths(std::span<const scanner::ScanItem> items) {
  std::vector<fs::path> paths;
  for (const auto& item : items) {
    // Only sub-item ids count as offered; a finding without sub-items adds nothing, and its own id
    // is not used.
    for (const auto& sub : item.items) paths.emplace_back(sub.id);
  }
  return paths;
}

std::vector<scanner::ScanItem> big_file_groups(
    std::span<const engines::BigFileCandidate> candidates, std::span<const fs::path> offered, const BigFileRules& rules,
    const std::function<std::optional<std::int64_t>(const fs::path&)>& last_used) {
  std::vector<engines::BigFileCandidate> kept;
  std::set<fs::path, core::PathLess> seen;
  for (const auto& candidate : candidates) {
    // The size test comes before the path is recorded as seen, so an entry that is too small does
    // not block a later, larger entry for the same path.
    if (candidate.allocated < rules.threshold_bytes) continue;
    if (!seen.insert(candidate.path).second) continue;
    if (engines::under_any_root(offered, candidate.path)) continue;
    if (rules.installed.contains(candidate.path)) continue;
    kept.push_back(candidate);
  }
  // The lookups run only for files that passed the filters above. The loop below pairs used[i]
  // with kept[i], so kept must not be reordered or changed after this call.
  const auto used = engines::parallel_map(std::span<const engines::BigFileCandidate>(kept),
                                          [&](const engines::BigFileCandidate& c) { return last_used(c.path); });

  engines::BigFileTable table;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& candidate = kept[i];
    const std::int64_t reference = used[i].value_or(candidate.modified);
    // A date in the future gives age 0 instead of a negative one. The division below drops part
    // days: 90 days less one hour is 89 days, which a limit of 90 rejects.
    const std::int64_t age_secs = rules.now > reference ? rules.now - reference : 0;
    const std::int64_t days = age_secs / kSecondsPerDay;
    if (days < static_cast<std::int64_t>(rules.days)) continue;
    // The count is capped before it is narrowed, because a value beyond 32 bits would wrap to a
    // small number of days.
    const auto shown_days =
        static_cast<std::uint32_t>(std::min<std::int64_t>(days, std::numeric_limits<std::uint32_t>::max()));
    const std::string age = engines::age_text(shown_days);
    const auto& kind = big_file_kind(candidate.path);
    auto& group = table[std::string(kind.kind)];
    group.label = std::string(kind.label);
    // The first reason names the date that decided the age: "Not opened" when the lookup gave one,
    // "Not changed" when the modification time stood in for it.
    group.files.push_back(scanner::ScanSubItem{
        .id = core::path_text(candidate.path),
        .path = engines::home_relative_text(rules.home, candidate.path),
        .bytes = candidate.allocated,
        .risk = rules::Risk::YourCall,
        .reasons = {(used[i] ? "Not opened " : "Not changed ") + age, "Only you know if you still need it"},
        .restore = std::nullopt,
    });
  }
  return big_file_items(std::move(table), rules);
}

std::vector<scanner::ScanItem> big_file_items(engines::BigFileTable table, const BigFileRules& rules) {
  std::vector<scanner::ScanItem> groups;
  // The loop ends when no group is returned, so it relies on each call using up part of the table.
  // The table is this function's own copy, which is why it can be consumed.
  while (auto group = engines::next_big_file_group(table, rules.threshold_bytes, rules.days)) {
    groups.push_back(std::move(*group));
  }
  engines::sort_groups(groups);
  return groups;
}

std::function<bool(const fs::path&)> inside_any(std::vector<fs::path> paths) {
  // The closure owns the list, so it stays usable after the caller's vector is gone; app_groups
  // stores it in the engine's context.
  return [paths = std::move(paths)](const fs::path& folder) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const fs::path& path) { return core::path_starts_with(path, folder); });
  };
}

double gigabytes(std::span<const scanner::ScanItem> items) {
  std::uint64_t bytes = 0;
  // Sizes are added as integers and converted once at the end, so rounding does not build up over
  // the items.
  for (const auto& item : items) bytes = engines::add_bytes(bytes, item.bytes);
  return static_cast<double>(bytes) / 1e9;
}

BigFileRules big_file_rules(ScanService& svc, const Thresholds& thresholds) {
  // The setting is widened before the multiplication: 5,000 MB is 5,000,000,000 bytes, more than
  // 32 bits hold. The clock gives milliseconds, cut here to whole seconds.
  return BigFileRules{.threshold_bytes = std::uint64_t{thresholds.bigFileMb} * 1'000'000,
                      .days = thresholds.bigFileDays,
                      .now = static_cast<std::int64_t>(svc.seams.wall_ms() / 1000),
                      .home = svc.home,
                      .installed = installed_app_images(svc)};
}

platform::DesktopPlaces desktop_places(ScanService& svc) {
  platform::DesktopPlaces places = platform::desktop_places(svc.home);
  if (svc.roots_override) {
    places.data_dirs.clear();
    places.config_dirs.clear();
  }
  return places;
}

engines::InstalledAppImages installed_app_images(ScanService& svc) {
  return engines::installed_app_images(desktop_places(svc));
}

engines::AppsOutput app_groups(ScanService& svc, std::span<const scanner::ScanItem> so_far,
                               std::uint32_t unused_app_days, std::int64_t now, scanner::ScanToken& token,
                               engines::LaterFrees* frees) {
  ScanEngines& engines = *svc.seams.engines;
  platform::DesktopPlaces desktop = desktop_places(svc);
  // The two lambdas that call the engines hold a plain reference and do not keep the object alive.
  // The running executables are read once, here, so an application started later is not noticed,
  // while the desktop entries are read only when the engine asks for them.
  engines::AppsContext context{
      .home = svc.home,
      .app_folders = {"/Applications", svc.home / "Applications"},
      .excluded_roots = offered_paths(so_far),
      .read_metadata = [&engines](const fs::path& bundle) { return engines.app_metadata(bundle); },
      .is_running = inside_any(engines.running_executables()),
      .now = now,
      .desktop_apps = [&engines, desktop = std::move(desktop)] { return engines.desktop_apps(desktop); },
      .frees = frees,
  };
  // What the engine does in parallel (reading the entries, looking at each
  // application's places) stays on the scan's own pool.
  engines::AppsOutput out;
  // The result comes back through the captured variable, so the call must have finished before the
  // return below.
  scanner::scan_pool(token.waitedFor).run([&] { out = engines.apps(context, unused_app_days, token); });
  return out;
}

void apps_and_big_files(ScanService& svc, std::vector<scanner::ScanItem>& items, scanner::ScanToken& token,
                        engines::LaterFrees* frees) {
  ScanEngines& engines = *svc.seams.engines;
  const Thresholds thresholds = settings_snapshot(svc).thresholds;
  const auto candidates = svc.big_file_candidates.snapshot();
  const BigFileRules rules = big_file_rules(svc, thresholds);
  auto big = big_file_groups(candidates, offered_paths(items), rules,
                             [&](const fs::path& path) { return engines.last_used_date(path); });
  // Traced before the groups are moved into the list, since moved-from findings no longer have
  // reliable contents.
  core::tracef("big files: {} groups, {:.1f} GB", big.size(), gigabytes(big));
  // app_groups builds its excluded roots from this list, so appending first keeps the applications
  // engine from offering the same files again.
  for (auto& group : big) items.push_back(std::move(group));

  auto apps = app_groups(svc, items, thresholds.unusedAppDays, rules.now, token, frees);
  core::tracef("apps: {} found, {:.1f} GB", apps.groups.size(), gigabytes(apps.groups));
  std::unordered_map<std::string, std::vector<fs::path>> quit_first(std::make_move_iterator(apps.quit_first.begin()),
                                                                    std::make_move_iterator(apps.quit_first.end()));
  // A pass cut short by a stopped scan leaves the table of the findings shown.
  if (!token.cancelled.load()) svc.quit_first.set(std::move(quit_first));
  // Unlike the quit-first table, the groups are appended after a cancelled pass too.
  for (auto& group : apps.groups) items.push_back(std::move(group));
}

std::optional<std::string_view> developer_app_icon(std::string_view stack) {
  for (const auto& row : kDeveloperAppIcons) {
    if (row.stack == stack) return row.bundle;
  }
  return std::nullopt;
}

void developer_app_icons(std::vector<scanner::ScanItem>& items, const std::function<bool(const fs::path&)>& is_folder) {
  for (auto& item : items) {
    // The empty test also guards the call to front() below.
    if (item.engine == scanner::Engine::projects || item.icon || item.stacks.empty()) continue;
    const auto bundle = developer_app_icon(item.stacks.front());
    if (bundle && is_folder(fs::path(*bundle))) item.icon = std::string(*bundle);
  }
}

void developer_app_icons(std::vector<scanner::ScanItem>& items) {
  developer_app_icons(items, [](const fs::path& path) {
    std::error_code ec;
    // With the error code, a missing or unreadable path counts as no folder instead of throwing.
    return fs::is_directory(path, ec);
  });
}

void drop_excluded_findings(std::span<const fs::path> excluded, std::vector<scanner::ScanItem>& items) {
  if (excluded.empty()) return;
  std::erase_if(items, [&](scanner::ScanItem& item) {
    // An id such as "cache:npm" is no absolute path, so such findings pass this test and are
    // judged by their sub-items.
    if (engines::under_any_root(excluded, fs::path(item.id))) return true;
    const std::size_t dropped = engines::drop_group_items(
        item, [&](const scanner::ScanSubItem& sub) { return engines::under_any_root(excluded, fs::path(sub.id)); });
    // This also removes a finding that had no sub-items to begin with.
    if (item.items.empty()) return true;
    // Totals are recomputed only after a removal, so an untouched finding keeps its size even if
    // that is not the sum of its parts. With a protected 10 and an unprotected 100 left, the new
    // size is 100; if both are protected, it is 110.
    if (dropped != 0) {
      const bool all_protected = std::all_of(item.items.begin(), item.items.end(), [](const scanner::ScanSubItem& sub) {
        return sub.risk == rules::Risk::Protected;
      });
      std::uint64_t bytes = 0;
      for (const auto& sub : item.items) {
        if (all_protected || sub.risk != rules::Risk::Protected) bytes = engines::add_bytes(bytes, sub.bytes);
      }
      item.bytes = bytes;
    }
    return false;
  });
}

void drop_excluded_findings(ScanService& svc, std::vector<scanner::ScanItem>& items) {
  // The folders are copied under the lock, so the filtering itself runs without holding it.
  const auto excluded = svc.settings.with_locked(
      [](const Settings& s) { return std::vector<fs::path>(s.exclude.begin(), s.exclude.end()); });
  drop_excluded_findings(excluded, items);
}

}  // namespace kestu::service
