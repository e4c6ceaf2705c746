// Installed applications: the bundles in the application folders, what the
// system's metadata tool says about them, the data they left in ~/Library,
// and whether each is offered for uninstall or kept.
#include "engines/apps.h"

#include "engines/apps_util.h"
#include "engines/caches.h"
#include "engines/parallel.h"
#include "engines/texts.h"

#include "activity/activity.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tools.h"
#include "rules/unicode.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kestu::engines {

namespace {

using rules::Risk;

constexpr const char* metadata_tool = "/usr/bin/mdls";
constexpr std::uint64_t metadata_limit_secs = 5;
constexpr std::string_view sandbox_reason = platform::sandbox_data_reason;

// One code point of valid UTF-8 starting at `i`, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [c, len] = decode_at(s, start);
    if (!rules::is_unicode_white_space(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    const auto [c, len] = decode_at(s, begin);
    if (!rules::is_unicode_white_space(c)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::string_view strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// The file name split at its last ".": the stem and whether the extension is
// exactly "app". A name whose only "." leads it has no extension.
struct NameParts {
  std::string_view stem;
  bool is_app = false;
};
NameParts split_name(std::string_view name) {
  if (name == "..") return {name, false};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, false};
  return {name.substr(0, dot), name.substr(dot + 1) == "app"};
}

// What is listed about one bundle before records are made.
struct BundleFacts {
  fs::path path;
  std::string file_name;  // as text
  std::string stem;       // as text
  AppMetadata metadata;
  std::optional<std::string> installed_by;  // why someone else's application is never offered
  std::optional<std::string> icon;

  bool has_name(std::string_view name) const { return stem == name || metadata.display_name == name; }
};

bool related_to_covered(const fs::path& path, const CoveredPaths& covered) {
  return std::any_of(covered.begin(), covered.end(), [&](const fs::path& c) {
    return core::path_starts_with(c, path) || core::path_starts_with(path, c);
  });
}

}  // namespace

bool is_plain_name(std::string_view text) {
  // A NUL cannot be part of a file name: the system call would stop at it.
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

std::vector<fs::path> installed_app_bundles(std::span<const fs::path> app_folders) {
  std::vector<fs::path> bundles;
  for (const auto& folder : app_folders)
    for (const auto& name : list_names(folder)) {
      if (!split_name(name).is_app) continue;
      fs::path path = folder / name;
      if (is_real_dir(path)) bundles.push_back(std::move(path));
    }
  return bundles;
}

AppMetadata parse_app_metadata(std::string_view output) {
  AppMetadata metadata;
  const std::string text = core::lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, eq));
    const std::string_view value = trim_white_space(line.substr(eq + 1));
    if (value == "(null)") continue;
    const std::string_view text_value = strip_quotes(value);
    if (key == "kMDItemCFBundleIdentifier") {
      metadata.bundle_id = std::string(text_value);
    } else if (key == "kMDItemDateAdded") {
      metadata.date_added = activity::parse_ymd_days(value);
    } else if (key == "kMDItemLastUsedDate") {
      metadata.last_used = activity::parse_ymd_days(value);
    } else if (key == "kMDItemDisplayName") {
      std::string_view name = text_value;
      while (name.ends_with(".app")) name.remove_suffix(4);
      metadata.display_name = std::string(name);
    }
  }
  return metadata;
}

AppMetadata read_app_metadata(const fs::path& bundle) {
  const auto out = core::run_tool({metadata_tool, "-name", "kMDItemCFBundleIdentifier", "-name", "kMDItemLastUsedDate",
                                   "-name", "kMDItemDateAdded", "-name", "kMDItemDisplayName", core::path_text(bundle)},
                                  metadata_limit_secs);
  if (!out || out->code != 0) return {};
  return parse_app_metadata(out->output);
}

std::optional<std::int64_t> read_last_used_date(const fs::path& path) {
  const auto out = core::run_tool({metadata_tool, "-raw", "-name", "kMDItemLastUsedDate", core::path_text(path)},
                                  metadata_limit_secs);
  if (!out || out->code != 0) return std::nullopt;
  return activity::parse_ymd_days(out->output);
}

std::optional<std::string> installer_reason(platform::AppInstaller installer) {
  switch (installer) {
    case platform::AppInstaller::package_manager:
      return "Installed by your system's package manager: remove it there";
    case platform::AppInstaller::flatpak:
      return "Installed with Flatpak: remove it with flatpak";
    case platform::AppInstaller::user:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> never_offered_reason(std::string_view bundle_id) {
  if (bundle_id.starts_with("com.apple.")) return "Apple app: Kestu doesn't uninstall it";
  if (bundle_id.starts_with("com.adobe.")) return "Creative Cloud installs and removes Adobe apps";
  if (has_protected_prefix(bundle_id)) return "Security or device-management tool: Kestu doesn't uninstall it";
  return std::nullopt;
}

namespace {

// The bundles of the application folders with what the metadata tool says.
std::vector<BundleFacts> mac_bundles(const AppsContext& context) {
  const auto paths = installed_app_bundles(context.app_folders);
  auto metadata = parallel_map(paths, [&](const fs::path& bundle) {
    return context.read_metadata ? context.read_metadata(bundle) : read_app_metadata(bundle);
  });
  std::vector<BundleFacts> bundles;
  bundles.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string file_name = paths[i].filename().native();
    bundles.push_back({paths[i], core::lossy_utf8(file_name), core::lossy_utf8(split_name(file_name).stem),
                       std::move(metadata[i]), std::nullopt, std::nullopt});
  }
  return bundles;
}

// The applications the desktop knows, each with its bundle, its entry's id
// and name, and its dates from the access and birth times.
std::vector<BundleFacts> desktop_bundles(const AppsContext& context) {
  std::vector<BundleFacts> bundles;
  if (!context.desktop_apps) return bundles;
  for (auto& app : context.desktop_apps()) {
    const std::string file_name = app.bundle.filename().native();
    AppMetadata metadata{.last_used = app.last_used,
                         .date_added = app.date_added,
                         .bundle_id = std::move(app.id),
                         .display_name = std::nullopt};
    if (!app.name.empty()) metadata.display_name = std::move(app.name);
    bundles.push_back({std::move(app.bundle), core::lossy_utf8(file_name), core::lossy_utf8(split_name(file_name).stem),
                       std::move(metadata), installer_reason(app.installer), core::path_text(app.entry)});
  }
  return bundles;
}

}  // namespace

std::vector<AppRecord> app_records(const AppsContext& context) {
  const std::vector<BundleFacts> bundles =
      context.platform == "macos" ? mac_bundles(context) : desktop_bundles(context);
  const platform::AppPlaces places = app_places_for(context);

  std::vector<AppRecord> records;
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    const BundleFacts& self = bundles[i];
    if (!self.metadata.bundle_id) continue;
    const std::string& id = *self.metadata.bundle_id;
    if (!is_plain_name(id) || id.starts_with("app.kestu.")) continue;

    AppRecord record;
    record.bundle = self.path;
    record.last_used = self.metadata.last_used;
    const auto& display = self.metadata.display_name;
    record.name = display && is_plain_name(*display) ? *display : self.stem;

    std::optional<std::size_t> same_name, same_bundle;
    bool id_shared = false;
    for (std::size_t j = 0; j < bundles.size(); ++j) {
      if (j == i) continue;
      const BundleFacts& other = bundles[j];
      const bool has_name = other.has_name(record.name);
      if (has_name && !same_name) same_name = j;
      const bool same_id = other.metadata.bundle_id == id;
      if (same_id) id_shared = true;
      if ((same_id || (!other.metadata.bundle_id && has_name)) && !same_bundle) same_bundle = j;
    }

    // A bundle folder is measured by the walk; a single-file application (an
    // AppImage, a packaged program) counts its own size.
    struct stat bundle_st {};
    const bool bundle_is_folder = ::lstat(self.path.c_str(), &bundle_st) != 0 || S_ISDIR(bundle_st.st_mode);
    record.candidates.push_back({self.path, {}, bundle_is_folder, Risk::YourCall});
    // A name that is not one plain path component never names a folder: a
    // bundle called "...app" would otherwise claim ~/Library itself.
    const bool name_is_folder = is_plain_name(record.name);
    for (const auto& row : places.leftovers) {
      if (row.by_name && (same_name || !name_is_folder)) continue;
      if (!row.by_name && same_bundle) continue;
      fs::path place = context.home / fmt::format(fmt::runtime(row.place), row.by_name ? record.name : id);
      struct stat st {};
      if (::lstat(place.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      // A folder row needs a folder, a file row a plain file (no pipe, socket
      // or device).
      if (row.is_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
      // The same place through two rows (a display name equal to the bundle id)
      // is listed once.
      if (std::any_of(record.candidates.begin(), record.candidates.end(),
                      [&](const AppCandidate& c) { return core::path_equal(c.path, place); }))
        continue;
      const bool sandbox = row.reason == sandbox_reason;
      record.candidates.push_back({std::move(place),
                                   {std::string(row.reason), sandbox ? fmt::format("Stays with {}", record.name)
                                                                     : fmt::format("Left by {}", record.name)},
                                   row.is_folder,
                                   sandbox ? Risk::Protected : Risk::YourCall});
    }

    record.key = id_shared ? fmt::format("{}:{}", id, core::path_text(self.path)) : id;
    if (same_bundle)
      record.shares_with = bundles[*same_bundle].file_name;
    else if (same_name)
      record.shares_with = bundles[*same_name].file_name;
    record.never_reason = self.installed_by ? self.installed_by : never_offered_reason(id);
    record.icon = self.icon;
    record.running = context.is_running ? context.is_running(self.path) : false;
    records.push_back(std::move(record));
  }
  return records;
}

void drop_covered_leftovers(AppGroup& group, const CoveredPaths& covered) {
  if (group.candidates.size() < 2) return;
  std::erase_if(group.candidates, [&, first = &group.candidates.front()](const AppCandidate& c) {
    return &c != first && related_to_covered(c.path, covered);
  });
}

std::variant<std::monostate, OfferedApp, KeptApp> decide_app(const AppsContext& context, const AppRecord& record,
                                                             std::uint32_t unused_app_days,
                                                             const MeasureIndex& measures,
                                                             std::span<const scanner::ScanError> walk_errors,
                                                             CoveredPaths& covered) {
  if (under_any_root(context.excluded_roots, record.bundle)) return std::monostate{};

  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  for (const auto& candidate : record.candidates) {
    std::int64_t time = 0;
    if (candidate.measured) {
      if (auto it = measures.find(candidate.path); it != measures.end()) time = it->second.newest;
    } else {
      time = lstat_mod_time(candidate.path).seconds;
    }
    newest = std::max(newest, time);
  }
  if (record.candidates.empty()) newest = 0;

  const std::int64_t last_used = record.last_used.value_or(0);
  const std::int64_t last_active = std::max(last_used, newest);
  std::uint32_t idle_days = 0;
  if (!record.running && context.now > last_active) {
    const std::int64_t days = (context.now - last_active) / 86'400;
    idle_days = static_cast<std::uint32_t>(std::min<std::int64_t>(days, std::numeric_limits<std::uint32_t>::max()));
  }

  std::optional<std::string> note;
  const auto sandbox_note = app_places_for(context).sandbox_note;
  for (const auto& candidate : record.candidates) {
    if (!sandbox_note) break;
    if (candidate.reasons.empty() || candidate.reasons.front() != sandbox_reason) continue;
    if (std::any_of(walk_errors.begin(), walk_errors.end(),
                    [&](const scanner::ScanError& e) { return core::path_starts_with(e.path, candidate.path); }))
      note = std::string(*sandbox_note);
  }

  std::vector<AppCandidate> candidates = record.candidates;
  std::erase_if(candidates, [&](const AppCandidate& c) { return under_any_root(context.excluded_roots, c.path); });
  const AppStatusFacts facts{record.running, last_used, newest, idle_days};

  AppGroup group;
  group.name = record.name;
  group.tool = "App";
  group.kind = AppGroupKind::app;
  group.idle_days = idle_days;
  group.icon = record.icon;

  if (record.never_reason || record.running || idle_days < unused_app_days) {
    std::array<std::string, 2> lines;
    if (record.never_reason) {
      lines = {*record.never_reason, app_status_text(facts, false)};
    } else {
      lines = {app_status_text(facts, false),
               fmt::format("Listed as unused after {} days without use", unused_app_days)};
    }
    for (auto& candidate : candidates) candidate.risk = Risk::Protected;
    // The bundle is never below an excluded root here, so it is still first.
    candidates.front().reasons = {lines[0], lines[1]};
    group.id = fmt::format("apps:{}:{}", record.never_reason ? "kept" : "in-use", record.key);
    group.reasons = {lines[0], record.never_reason ? "Never offered" : "In use"};
    if (note) group.reasons.push_back(*note);
    group.candidates = std::move(candidates);
    return KeptApp{std::move(group)};
  }

  candidates.front().reasons = {app_status_text(facts, true), "Uninstall: the app moves to Kestu's quarantine"};
  if (record.shares_with)
    candidates.front().reasons.push_back(fmt::format("Data it shares with {} stays", *record.shares_with));
  std::erase_if(candidates, [&](const AppCandidate& c) { return related_to_covered(c.path, covered); });
  for (const auto& candidate : candidates)
    if (candidate.risk != Risk::Protected) covered.insert(candidate.path);
  group.id = fmt::format("apps:app:{}", record.key);
  if (!candidates.empty()) {
    group.reasons = {candidates.front().reasons.front(), "Never pre-selected"};
    if (note) group.reasons.push_back(*note);
  }
  group.candidates = std::move(candidates);
  return OfferedApp{std::move(group)};
}

}  // namespace kestu::engines
