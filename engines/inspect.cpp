/*
 * Turns the tables of a ProjectsContext into one finding row per project group. Control goes from
 * candidates, which decide the groups there are, to a copy of each group's records, times, git
 * facts, checkout and languages in a GroupFacts; activity, risks, reasons and stacks are then
 * worked out from those copies. The tables are read one at a time, so two of them may show
 * slightly different moments of a running walk. The logo search reads the disk, and its answer,
 * found or not, is kept in the context's icon cache.
 */
#include "engines/inspect.h"

#include "activity/activity.h"
#include "core/paths.h"
#include "core/text.h"
#include "engines/activity_levels.h"
#include "engines/artefacts.h"
#include "engines/projects.h"
#include "engines/stack_summary.h"
#include "rules/stacks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace kestu::engines {

namespace {

// Where projects usually keep their logo, most telling first.
constexpr std::array<std::string_view, 39> logo_places = {
    "logo.svg",
    "logo.png",
    "public/logo.svg",
    "public/logo.png",
    "public/favicon.svg",
    "public/apple-touch-icon.png",
    "public/favicon.png",
    "app/icon.svg",
    "app/icon.png",
    "src/app/icon.svg",
    "src/app/icon.png",
    "app/apple-icon.png",
    "public/favicon.ico",
    "app/favicon.ico",
    "src/app/favicon.ico",
    "static/favicon.svg",
    "static/favicon.png",
    "static/logo.png",
    "static/favicon.ico",
    "assets/logo.svg",
    "assets/logo.png",
    "assets/icon.png",
    "assets/images/logo.png",
    "src/assets/logo.svg",
    "src/assets/logo.png",
    "resources/images/logo.svg",
    "resources/images/logo.png",
    "src-tauri/icons/128x128@2x.png",
    "src-tauri/icons/128x128.png",
    "build/icon.png",
    "resources/icon.png",
    "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
    "app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
    ".github/logo.svg",
    ".github/logo.png",
    "docs/logo.svg",
    "docs/logo.png",
    "icon.png",
    "Icon.png",
};

// Lower case and without the dot, the form is_logo_file brings an extension to before comparing.
constexpr std::array<std::string_view, 7> logo_extensions = {"svg", "png", "jpg", "jpeg", "ico", "icns", "webp"};

// Entries of a folder looked at for an app icon set.
constexpr std::size_t icon_set_entries = 64;

// The largest PNG logo of an app icon set folder; none when it cannot be listed.
std::optional<fs::path> largest_icon_of(const fs::path& set) {
  std::error_code ec;
  fs::directory_iterator it(set, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::uintmax_t best_size = 0;
  // A failed step ends the listing, and the best file found up to then is still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // The extension is compared as written here, so only a lower-case ".png" counts. is_logo_file
    // then adds its checks on file type and size.
    if (path.extension() != ".png" || !is_logo_file(path)) continue;
    std::error_code size_ec;
    const std::uintmax_t size = fs::file_size(path, size_ec);
    if (size_ec) continue;
    // Size means bytes, not pixels. With equal sizes the file listed first stays, and a directory
    // listing has no set order.
    if (!best || size > best_size) {
      best = path;
      best_size = size;
    }
  }
  return best;
}

// Looks exactly one level down, as in ios/Runner/Assets.xcassets/AppIcon.appiconset. An entry that
// is a plain file or has no icon set just fails to list and is passed over. The first entry with a
// usable PNG wins, even if a later one holds a larger icon.
std::optional<fs::path> icon_set_icon(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::size_t seen = 0;
  for (; it != fs::directory_iterator() && seen < icon_set_entries; it.increment(ec)) {
    if (ec) break;
    ++seen;
    if (auto icon = largest_icon_of(it->path() / "Assets.xcassets" / "AppIcon.appiconset")) return icon;
  }
  return std::nullopt;
}

// One group's share of the context's tables, copied out under each lock.
struct GroupFacts {
  std::vector<ArtefactCandidate> candidates;
  // The same records as in `records`: this list is put in order for the stack summary, the map
  // serves lookups by path.
  std::vector<ProjectRecordPtr> members;
  PathMap<ProjectRecordPtr> records;
  std::optional<std::int64_t> newest_change;
  std::optional<GitActivity> git;
  std::optional<scanner::Checkout> checkout;
  std::map<std::size_t, std::uint64_t> languages;
};

// The lock is not held during the disk search, so a slow folder does not block other users of the
// cache. Two callers may then search the same group at once; the later one overwrites the entry.
std::optional<std::string> cached_icon(ProjectsContext& context, const fs::path& group) {
  // The outer optional says whether the group was looked up before, the inner one is the answer.
  // Without the two levels a cached "no logo" would look like a miss and be searched again.
  auto cached = context.icon_cache.with_locked([&](const auto& cache) -> std::optional<std::optional<std::string>> {
    if (auto it = cache.find(group); it != cache.end()) return it->second;
    return std::nullopt;
  });
  if (cached) return *cached;
  std::optional<std::string> icon;
  if (auto found = find_project_icon(group)) icon = core::path_text(*found);
  context.icon_cache.with_locked([&](auto& cache) { cache.insert_or_assign(group, icon); });
  return icon;
}

}  // namespace

bool is_logo_file(const fs::path& path) {
  const std::string ext = path.extension().native();
  // A name without an extension gives an empty text and a trailing dot gives ".", so both stop
  // here before the dot is cut off.
  if (ext.size() < 2 || !core::is_utf8(ext)) return false;
  const std::string lower = core::ascii_lower(std::string_view(ext).substr(1));
  if (std::find(logo_extensions.begin(), logo_extensions.end(), lower) == logo_extensions.end()) return false;
  struct stat st {};
  // lstat reports a symbolic link as a link, so it fails the regular-file test even when its
  // target is an image.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_size >= 1 && static_cast<std::uint64_t>(st.st_size) <= max_logo_bytes;
}

std::optional<fs::path> find_project_icon(const fs::path& folder) {
  // The order of the list decides, not the size: an accepted logo.svg wins over a larger logo.png.
  for (std::string_view place : logo_places) {
    fs::path candidate = folder / place;
    if (is_logo_file(candidate)) return candidate;
  }
  for (const fs::path& holder : {folder, folder / "ios", folder / "macos"}) {
    if (auto icon = icon_set_icon(holder)) return icon;
  }
  return std::nullopt;
}

scanner::Checkout shown_checkout(const scanner::Checkout& checkout, const fs::path& home,
                                 const std::optional<fs::path>& second_home) {
  scanner::Checkout shown = checkout;
  // The home folder is tried before the second one, so it wins when both contain the repository.
  // Only the prefix of `repoPath` counts; `repo` keeps its full path.
  if (!home.empty() && core::path_starts_with(checkout.repoPath, home)) {
    shown.repoPath = tilde_path_text(checkout.repoPath, home);
  } else if (second_home && !second_home->empty() && core::path_starts_with(checkout.repoPath, *second_home)) {
    shown.repoPath = tilde_path_text(checkout.repoPath, *second_home);
  } else {
    shown.repoPath = core::path_text(checkout.repoPath);
  }
  shown.repo = core::path_text(checkout.repo);
  return shown;
}

std::vector<scanner::ScanItem> inspect_project(ProjectsContext& context, const std::optional<GitVerdictMap>& verdicts,
                                               InspectMode mode, const std::optional<PathSet>& only_groups) {
  // The clock is read once, so every group is judged against the same moment.
  const std::uint64_t now_ms = activity::now_ms();
  const auto now = static_cast<std::int64_t>(now_ms / 1000);

  // Each group's candidates. A group's candidates and projects all lie below
  // its folder, so a few groups are looked up by their ranges of the tables.
  PathMap<GroupFacts> groups = context.candidates.with_locked([&](const auto& candidates) {
    PathMap<GroupFacts> by_group;
    if (only_groups) {
      for (const auto& key : *only_groups) {
        for_each_below(candidates, key, [&](const auto&, const ArtefactCandidate& candidate) {
          // The range below a folder can also hold candidates of another group nested in it, so
          // the group key is compared as well. A requested key without candidates gets no entry
          // and so no row.
          if (core::path_equal(candidate.group_key, key)) by_group[candidate.group_key].candidates.push_back(candidate);
        });
      }
      return by_group;
    }
    for (const auto& [path, candidate] : candidates) by_group[candidate.group_key].candidates.push_back(candidate);
    return by_group;
  });

  // While the walk runs, a group waits until every artefact folder has its size.
  if (mode == InspectMode::provisional) {
    // Candidates that are single files do not hold a group back. One unmeasured folder drops the
    // whole group from this pass, so no row appears with a partial sum.
    std::erase_if(groups, [](const auto& entry) {
      const auto& candidates = entry.second.candidates;
      return std::any_of(candidates.begin(), candidates.end(),
                         [](const ArtefactCandidate& c) { return !c.is_file && !c.measured; });
    });
  }
  if (groups.empty()) return {};

  // Snapshots, one table at a time.
  context.projects.read([&](const auto& projects) {
    auto take = [](GroupFacts& facts, const fs::path& path, const ProjectRecordPtr& record) {
      facts.members.push_back(record);
      facts.records.emplace(path, record);
    };
    if (!only_groups) {
      for (const auto& [path, record] : projects) {
        // Without a filter the whole table is passed over once, and records of groups without
        // candidates are skipped.
        if (auto it = groups.find(record->group_key); it != groups.end()) take(it->second, path, record);
      }
      return;
    }
    for (auto& [key, facts] : groups) {
      for_each_below(projects, key, [&](const fs::path& path, const ProjectRecordPtr& record) {
        if (core::path_equal(record->group_key, key)) take(facts, path, record);
      });
    }
  });
  // A group missing from this table or one of the next three keeps its empty default, which the
  // later steps take as "not known".
  context.newest_files.with_locked([&](const auto& newest) {
    for (auto& [key, facts] : groups) {
      if (auto it = newest.find(key); it != newest.end()) facts.newest_change = it->second;
    }
  });
  context.git_activity.with_locked([&](const auto& activities) {
    for (auto& [key, facts] : groups) {
      if (auto it = activities.find(key); it != activities.end()) facts.git = it->second;
    }
  });
  context.checkouts.with_locked([&](const auto& checkouts) {
    for (auto& [key, facts] : groups) {
      if (auto it = checkouts.find(key); it != checkouts.end()) facts.checkout = it->second;
    }
  });
  context.languages.with_locked([&](const auto& languages) {
    for (auto& [key, facts] : groups) {
      if (auto it = languages.find(key); it != languages.end()) facts.languages = it->second;
    }
  });

  const rules::StackCatalogue& catalogue = rules::stack_catalogue();
  const std::uint32_t stale_days = context.stale_days.load();
  std::vector<scanner::ScanItem> result;

  for (auto& [key, facts] : groups) {
    // The group's own folder must be a recorded project, since has_git and the artefact items are
    // taken from that record.
    auto root_it = facts.records.find(key);
    if (root_it == facts.records.end()) continue;
    const ProjectRecord& root = *root_it->second;
    order_members(facts.members);

    ActivityEvidence evidence;
    evidence.now = now;
    evidence.stale_days = stale_days;
    // Borrowed from `facts`, which outlives the evidence.
    evidence.git = facts.git ? &*facts.git : nullptr;
    if (auto it = context.recent_opens.find(key); it != context.recent_opens.end()) evidence.opened = it->second;
    evidence.newest_change = facts.newest_change;
    ProjectActivity activity = project_activity(evidence);

    // Two cases must stay apart. No map at all means that git has not been asked yet, so the items
    // are provisional. A map with no usable entry for this group leaves the pointer null while
    // `provisional` is false, which for a git project means that its state could not be read.
    const bool provisional = !verdicts.has_value();
    const GitVerdicts* group_verdicts = nullptr;
    if (verdicts) {
      if (auto it = verdicts->find(key); it != verdicts->end() && it->second) group_verdicts = &*it->second;
    }

    scanner::ScanItem item;
    for (const auto& candidate : facts.candidates) {
      item.items.push_back(artefact_item(candidate, root, facts.records, provisional, group_verdicts, activity.recent,
                                         activity.days.value_or(0), context.home));
    }
    std::sort(item.items.begin(), item.items.end(), [](const scanner::ScanSubItem& a, const scanner::ScanSubItem& b) {
      if (a.bytes != b.bytes) return a.bytes > b.bytes;
      return a.path < b.path;
    });

    bool offered = false;
    bool large = false;
    // Starts at the highest risk so that std::min can only lower it; this needs Protected to be
    // the greatest value of the enum. Items of 2,000,000 and 2,000,000 bytes at YourCall plus a
    // protected one of 5,000,000 give 4,000,000 bytes and YourCall.
    item.risk = rules::Risk::Protected;
    for (const auto& sub : item.items) {
      // Checked before protected items are skipped, so a protected one of 1,000,000 bytes or more
      // keeps the row, with a total of 0 bytes.
      if (sub.bytes >= 1'000'000) large = true;
      if (sub.risk == rules::Risk::Protected) continue;
      offered = true;
      item.bytes += sub.bytes;
      item.risk = std::min(item.risk, sub.risk);
    }
    // A project with only small protected artefacts is not worth a row.
    if (!offered && !large) continue;

    item.reasons = activity.reasons;
    if (!root.has_git) item.reasons.emplace_back("Not a git repo");
    if (facts.members.size() >= 2) item.reasons.push_back(fmt::format("{} packages", facts.members.size()));

    StackSummary summary = summarize_stacks(key, facts.members, facts.languages, catalogue);
    item.id = core::path_text(key);
    item.engine = scanner::Engine::projects;
    // A key without a last component, such as "/", gives an empty name.
    item.name = key.has_filename() ? core::lossy_utf8(key.filename().native()) : std::string();
    item.path = tilde_path_text(key, context.home);
    item.stacks = std::move(summary.labels);
    item.lastActiveDays = activity.days;
    item.activity = std::move(activity.activity);
    item.activityDays = std::move(activity.activity_days);
    item.stack = std::move(summary.stack);
    // Asked only for rows that are kept, so dropped groups cost no disk search.
    item.icon = cached_icon(context, key);
    if (facts.checkout) item.checkout = shown_checkout(*facts.checkout, context.home, context.second_home);
    result.push_back(std::move(item));
  }

  std::sort(result.begin(), result.end(), [](const scanner::ScanItem& a, const scanner::ScanItem& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  return result;
}

}  // namespace kestu::engines
