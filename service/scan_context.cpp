/*
 * Works out which folders a scan covers and gathers what the projects engine needs. scan_roots
 * turns the settings, or the override, into roots, and in_scan_area and the two protected-folder
 * functions build on it. build_project_context joins given roots with the stale limit and the
 * times read from the IDEs' recent-project files; project_name_for_path answers from a context
 * already in the cache. Settings are read anew in the calls that use them, so two calls may see
 * different ones.
 */
#include "service/scan_context.h"

#include "activity/activity.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "engines/apps.h"
#include "platform/user_dirs.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace kestu::service {

namespace {

std::vector<fs::path> as_paths(const std::vector<std::string>& texts) {
  return std::vector<fs::path>(texts.begin(), texts.end());
}

// recentProjects.xml files are small; a larger one is not read.
constexpr std::uint64_t kMaxRecentProjectsBytes = 16ull * 1024 * 1024;

// A .NET solution or project file, which names its folder's project.
bool names_solution_file(const fs::path& path) {
  // Lowering the extension makes "App.SLN" match too. A bare "App.sln" is refused because its
  // parent_path would be empty and leave the caller without a folder.
  const std::string ext = core::ascii_lower(path.extension().string());
  return path.has_parent_path() && (ext == ".sln" || ext == ".slnx" || ext == ".slnf" || ext == ".csproj" ||
                                    ext == ".fsproj" || ext == ".vbproj");
}

}  // namespace

std::vector<fs::path> scan_roots(ScanService& svc) {
  // The override is returned as it is: neither the folder check nor the exclusions below apply to
  // it.
  if (svc.roots_override) return *svc.roots_override;
  const Settings s = settings_snapshot(svc);
  std::vector<fs::path> candidates;
  if (s.scan.mode == ScanMode::everything) {
    candidates.push_back(svc.home);
  } else {
    for (const auto& folder : s.scan.folders) {
      std::error_code ec;
      // A folder that is gone or cannot be examined is left out without an error, so the list of
      // roots may end up empty.
      if (fs::is_directory(fs::path(folder), ec)) candidates.emplace_back(folder);
    }
  }
  const auto excluded = as_paths(s.exclude);
  std::erase_if(candidates, [&](const fs::path& root) { return engines::under_any_root(excluded, root); });
  return candidates;
}

bool in_scan_area(ScanService& svc, const fs::path& path) {
  // The path needs its own exclusion test, since scan_roots drops just whole roots: with home as
  // the root and "Movies" in it excluded, the root stays but a file in "Movies" is outside the
  // area. The copy is made under the lock, which is released before scan_roots reads the settings
  // again.
  const auto excluded = svc.settings.with_locked([](const Settings& s) { return as_paths(s.exclude); });
  if (engines::under_any_root(excluded, path)) return false;
  return engines::under_any_root(scan_roots(svc), path);
}

std::vector<std::string> protected_folders_in_area(ScanService& svc) {
  std::vector<std::string> names;
  for (auto name : PROTECTED_FOLDERS) {
    if (in_scan_area(svc, svc.home / name)) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> unreadable_folders(ScanService& svc) {
  std::vector<std::string> refused;
  for (const auto& name : protected_folders_in_area(svc)) {
    std::error_code ec;
    // Opening the listing is the whole test. A folder that is missing or fails for another reason
    // is not reported, because only permission_denied counts as refused.
    fs::directory_iterator listing(svc.home / name, ec);
    if (ec == std::errc::permission_denied) refused.push_back("~/" + name);
  }
  return refused;
}

// Searches for fixed markers instead of parsing the XML. Results are merged into `table`, where
// the later time wins, so it can be called for one file after another. An entry with neither
// timestamp is skipped.
void read_recent_projects_text(std::string_view text, const fs::path& home, engines::PathMap<std::int64_t>& table,
                               RecentKeys keys) {
  constexpr std::string_view open = "<entry key=\"";
  constexpr std::string_view close = "</entry>";
  const std::string home_text = home.string();
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(open, at);
    if (found == std::string_view::npos) return;
    const std::size_t key_start = found + open.size();
    const std::size_t key_end = text.find('"', key_start);
    if (key_end == std::string_view::npos) return;
    std::string key(text.substr(key_start, key_end - key_start));
    // Goes on behind the inserted text, so a home path that itself held the marker could not loop
    // forever. With home "/h", "$USER_HOME$/code/app" becomes "/h/code/app"; 11 is the marker's
    // length.
    for (std::size_t p = key.find("$USER_HOME$"); p != std::string::npos; p = key.find("$USER_HOME$", p)) {
      key.replace(p, 11, home_text);
      p += home_text.size();
    }
    const std::size_t body_start = key_end;
    std::size_t body_end = text.find(close, body_start);
    // An entry without a closing tag takes the rest of the text; the next search then starts at
    // the end and finishes the loop.
    if (body_end == std::string_view::npos) body_end = text.size();
    const std::string_view body = text.substr(body_start, body_end - body_start);
    at = body_end;

    const auto activation = activity::xml_int_attribute(body, "activationTimestamp");
    const auto opened = activity::xml_int_attribute(body, "projectOpenTimestamp");
    if (!activation && !opened) continue;
    // The later of the two times when both are present, then cut to whole seconds:
    // 1,700,000,000,999 ms becomes 1,700,000,000.
    const std::int64_t ms = activation && opened ? std::max(*activation, *opened) : activation ? *activation : *opened;
    const std::int64_t secs = ms / 1000;
    fs::path project(key);
    // "/h/code/Shop/Shop.sln" counts for "/h/code/Shop", so several solutions in one folder share
    // an entry.
    if (keys == RecentKeys::SolutionFiles && names_solution_file(project)) project = project.parent_path();
    auto [slot, inserted] = table.try_emplace(std::move(project), secs);
    if (!inserted) slot->second = std::max(slot->second, secs);
  }
}

engines::PathMap<std::int64_t> recent_projects(const fs::path& home) {
  engines::PathMap<std::int64_t> table;
  // The macOS place, then the Linux one.
  const fs::path parents[] = {home / "Library/Application Support", platform::user_config_folder(home)};
  for (const fs::path& parent : parents)
    for (const char* vendor : {"JetBrains", "Google"}) {
      std::error_code ec;
      fs::directory_iterator products(parent / vendor, ec);
      if (ec) continue;
      for (const auto& product : products)
        for (const auto& [file, keys] : {std::pair{"options/recentProjects.xml", RecentKeys::Folders},
                                         std::pair{"options/recentSolutions.xml", RecentKeys::SolutionFiles}}) {
          auto text = core::read_regular_file(product.path() / file, kMaxRecentProjectsBytes, core::FollowLinks::Yes);
          // An unreadable or non-UTF-8 file is passed over whole; the remaining products still add
          // their entries.
          if (!text || !core::is_utf8(*text)) continue;
          read_recent_projects_text(*text, home, table, keys);
        }
    }
  return table;
}

std::shared_ptr<engines::ProjectsContext> build_project_context(ScanService& svc, const std::vector<fs::path>& roots) {
  const std::uint32_t stale_days = svc.settings.with_locked([](const Settings& s) { return s.thresholds.staleDays; });
  auto recent = recent_projects(svc.home);
  std::error_code ec;
  fs::path canonical_home = fs::canonical(svc.home, ec);
  std::shared_ptr<engines::ProjectsContext> context =
      engines::new_projects_context(svc.home, engines::PathSet(roots.begin(), roots.end()));
  context->stale_days.store(stale_days);
  context->recent_opens = std::move(recent);
  // When the home folder cannot be resolved, second_home keeps what new_projects_context gave it.
  if (!ec) context->second_home = std::move(canonical_home);
  // Half the hardware threads: 8 give 4. One thread would give 0, and hardware_concurrency may
  // itself return 0 when the number is unknown, so the value is raised to at least 1.
  context->early_git.queue =
      engines::EarlyGitQueue::create(std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2));
  return context;
}

std::optional<fs::path> project_name_for_path(ScanService& svc, const fs::path& path) {
  const auto context = svc.project_cache.snapshot();
  if (!context) return std::nullopt;
  // The lookup is by the containing folder. A bare name has an empty parent and "/" is its own
  // parent, so neither has a folder to look up.
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return std::nullopt;
  auto group = engines::cached_project_group(*context, parent);
  if (!group) return std::nullopt;
  return fs::path(std::move(*group));
}

// Quotes and backslashes get a backslash, other characters pass unchanged; an empty list gives [].
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace kestu::service
