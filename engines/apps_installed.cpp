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
#include <oneapi/tbb/parallel_sort.h>

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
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
  // Linux: what the entry starts; the user's own entry and icons; whether
  // the user's own application has no date of use.
  std::optional<fs::path> program;
  std::optional<fs::path> own_entry;
  std::vector<fs::path> own_icons;
  bool no_use_date = false;
};

// What deciding and sizing a file that is not walked need of its lstat.
AppCandidate::Status status_of(const struct stat& st) {
  return {st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint64_t>(st.st_blocks) * 512};
}

AppCandidate::Status status_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return status_of(st);
}

bool related_to_covered(const fs::path& path, const CoveredPaths& covered) {
  return holds_any(covered, path) || lies_in_any(covered, path);
}

// The bundles and programs of the listed applications, sorted by path, each
// with the program that makes its application (two entries starting one
// program are one application).
class AppPaths {
 public:
  void add(const fs::path& path, const std::string& program) { paths_.emplace_back(path, program); }
  void finish() {
    tbb::parallel_sort(paths_.begin(), paths_.end(), [](const auto& a, const auto& b) {
      const auto order = core::path_compare(a.first, b.first);
      return order != 0 ? order < 0 : a.second < b.second;
    });
    paths_.erase(std::unique(paths_.begin(), paths_.end(),
                             [](const auto& a, const auto& b) {
                               return core::path_equal(a.first, b.first) && a.second == b.second;
                             }),
                 paths_.end());
  }
  // True when a path of another application equals `folder` or lies inside
  // it. The paths of one program inside one folder are few (its bundle and
  // program), so the scan stops after a handful of steps.
  bool holds_other(const fs::path& folder, const std::string& program) const {
    auto it = std::lower_bound(paths_.begin(), paths_.end(), folder, [](const auto& entry, const fs::path& p) {
      return core::path_compare(entry.first, p) < 0;
    });
    for (; it != paths_.end() && core::path_starts_with(it->first, folder); ++it)
      if (it->second != program) return true;
    return false;
  }

 private:
  std::vector<std::pair<fs::path, std::string>> paths_;
};

// The names in each folder where leftovers may be, listed once (links
// followed, as lstat of a path inside does), so that a place whose name is
// not there costs no status call.
class FolderNames {
 public:
  struct Listing {
    std::unordered_set<std::string> names;
    bool absent = false;
    bool unlistable = false;
    // False when `name` cannot be in the folder.
    bool may_hold(const std::string& name) const {
      if (absent) return false;
      return unlistable || names.contains(name);  // an unlistable folder: ask the place itself
    }
  };

  // The folder's listing, read on the first call; it stays valid.
  const Listing& of(const fs::path& folder) {
    auto it = names_.find(folder.native());
    if (it != names_.end()) return it->second;
    Listing listing;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(dir)) listing.names.emplace(e->d_name);
      ::closedir(dir);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      listing.absent = true;  // nothing can be inside
    } else {
      listing.unlistable = true;
    }
    return names_.emplace(folder.native(), std::move(listing)).first->second;
  }

 private:
  std::unordered_map<std::string, Listing> names_;
};

// The bundle's id when it can make a record: present, one plain name, and
// not Kestu's own; else null.
const std::string* usable_id(const BundleFacts& facts) {
  const auto& id = facts.metadata.bundle_id;
  if (!id || !is_plain_name(*id) || id->starts_with("app.kestu.")) return nullptr;
  return &*id;
}

// What makes an application one: its program, else its bundle.
std::string program_identity(const BundleFacts& facts) {
  return facts.program ? facts.program->native() : facts.path.native();
}

// Each key's first two bundle indices: enough to find the first one that is
// not a given bundle.
struct FirstTwoIndices {
  std::array<std::size_t, 2> at{};
  std::size_t count = 0;
};
using FirstTwo = std::unordered_map<std::string, FirstTwoIndices>;
void add_first_two(FirstTwo& map, const std::string& key, std::size_t index) {
  auto& list = map[key];
  if (list.count < 2 && (list.count == 0 || list.at[list.count - 1] != index)) list.at[list.count++] = index;
}
const FirstTwoIndices* find_list(const FirstTwo& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The first index in `list` other than `self`.
std::optional<std::size_t> first_other(const FirstTwoIndices* list, std::size_t self) {
  if (list == nullptr) return std::nullopt;
  for (std::size_t k = 0; k < list->count; ++k)
    if (list->at[k] != self) return list->at[k];
  return std::nullopt;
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
    bundles.push_back({paths[i],
                       core::lossy_utf8(file_name),
                       core::lossy_utf8(split_name(file_name).stem),
                       std::move(metadata[i]),
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       {},
                       false});
  }
  return bundles;
}

// The applications the desktop knows, each with its bundle, its entry's id
// and name, and its dates from the access and birth times.
std::vector<BundleFacts> desktop_bundles(const AppsContext& context) {
  std::vector<BundleFacts> bundles;
  if (!context.desktop_apps) return bundles;
  auto apps = context.desktop_apps();
  bundles.resize(apps.size());
  each_index(apps.size(), [&](std::size_t i) {
    auto& app = apps[i];
    const std::string file_name = app.bundle.filename().native();
    const bool no_use_date = app.installer == platform::AppInstaller::user && !app.last_used;
    AppMetadata metadata{.last_used = app.last_used,
                         .date_added = app.date_added,
                         .bundle_id = std::move(app.id),
                         .display_name = std::nullopt};
    if (!app.name.empty()) metadata.display_name = std::move(app.name);
    std::optional<std::string> icon;
    if (!app.entry.empty()) icon = core::path_text(app.entry);
    bundles[i] = {std::move(app.bundle),
                  core::lossy_utf8(file_name),
                  core::lossy_utf8(split_name(file_name).stem),
                  std::move(metadata),
                  installer_reason(app.installer),
                  std::move(icon),
                  std::move(app.executable),
                  std::move(app.own_entry),
                  std::move(app.own_icons),
                  no_use_date};
  });
  free_later(context.frees, apps);
  return bundles;
}

}  // namespace

std::vector<AppRecord> app_records(const AppsContext& context, const CoveredPaths& tool_folders,
                                   const scanner::ScanToken* token) {
  const bool mac = context.platform == "macos";
  std::vector<BundleFacts> bundles = mac ? mac_bundles(context) : desktop_bundles(context);
  const platform::AppPlaces places = app_places_for(context);

  // Who has which name and identifier, so that each bundle finds the others
  // sharing them in constant time.
  FirstTwo by_name, by_name_without_id, by_id;
  by_name.reserve(2 * bundles.size());
  by_id.reserve(bundles.size());
  for (std::size_t j = 0; j < bundles.size(); ++j) {
    const BundleFacts& b = bundles[j];
    for (const std::string* name : {&b.stem, b.metadata.display_name ? &*b.metadata.display_name : nullptr}) {
      if (name == nullptr) continue;
      add_first_two(by_name, *name, j);
      if (!b.metadata.bundle_id) add_first_two(by_name_without_id, *name, j);
    }
    if (b.metadata.bundle_id) add_first_two(by_id, *b.metadata.bundle_id, j);
  }

  // Each bundle's names, and the leftover places that exist for it.
  struct Found {
    std::string name;
    std::optional<std::size_t> shares_with;
    std::vector<AppCandidate> leftovers;
  };
  std::vector<Found> found(bundles.size());
  AppPaths app_paths;
  // Each row's folder, listed once, and the pattern of the name in it (the
  // place's last component: the name or id is never more than one).
  FolderNames folder_names;
  // The names in it that the desktop keeps for everybody are nobody's
  // leftover.
  struct RowFolder {
    fs::path folder;
    std::string_view name;
    const FolderNames::Listing* listing = nullptr;
    std::vector<std::string_view> desktop_names;
  };
  std::vector<RowFolder> row_folders;
  for (const auto& row : places.leftovers) {
    const std::size_t slash = row.place.rfind('/');
    RowFolder folder{context.home, row.place, nullptr, {}};
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : row.place.substr(0, slash);
    if (slash != std::string_view::npos) {
      folder.folder /= std::string(parent);
      folder.name = row.place.substr(slash + 1);
    }
    folder.listing = &folder_names.of(folder.folder);
    for (const std::string_view place : places.desktop_places) {
      const std::size_t end = place.rfind('/');
      if (end != std::string_view::npos && place.substr(0, end) == parent)
        folder.desktop_names.push_back(place.substr(end + 1));
    }
    row_folders.push_back(std::move(folder));
  }
  auto cancelled = [token] { return token != nullptr && token->cancelled.load(std::memory_order_relaxed); };
  // Each bundle's places are looked at on its own, on the workers of the
  // task arena this runs in (the scan pool's).
  each_index(bundles.size(), [&](std::size_t i) {
    if (cancelled()) return;
    const BundleFacts& self = bundles[i];
    const std::string* usable = usable_id(self);
    if (usable == nullptr) return;
    const std::string& id = *usable;
    Found& f = found[i];
    const auto& display = self.metadata.display_name;
    f.name = display && is_plain_name(*display) ? *display : self.stem;

    const std::optional<std::size_t> same_name = first_other(find_list(by_name, f.name), i);
    const std::optional<std::size_t> same_id = first_other(find_list(by_id, id), i);
    const std::optional<std::size_t> nameless = first_other(find_list(by_name_without_id, f.name), i);
    std::optional<std::size_t> same_bundle = same_id;
    if (nameless && (!same_bundle || *nameless < *same_bundle)) same_bundle = nameless;
    f.shares_with = same_bundle ? same_bundle : same_name;

    // A name that is not one plain path component never names a folder: a
    // bundle called "...app" would otherwise claim ~/Library itself.
    const bool name_is_folder = is_plain_name(f.name);
    for (std::size_t r = 0; r < places.leftovers.size(); ++r) {
      const auto& row = places.leftovers[r];
      if (row.by_name && (same_name || !name_is_folder)) continue;
      if (!row.by_name && same_bundle) continue;
      const std::string name = fmt::format(fmt::runtime(row_folders[r].name), row.by_name ? f.name : id);
      if (!row_folders[r].listing->may_hold(name)) continue;
      const auto& desktop_names = row_folders[r].desktop_names;
      if (std::find(desktop_names.begin(), desktop_names.end(), name) != desktop_names.end()) continue;
      fs::path place = row_folders[r].folder / name;
      struct stat st {};
      if (::lstat(place.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      // A folder row needs a folder, a file row a plain file (no pipe, socket
      // or device).
      if (row.is_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
      // The same place through two rows (a display name equal to the bundle id)
      // is listed once.
      if (core::path_equal(place, self.path) ||
          std::any_of(f.leftovers.begin(), f.leftovers.end(),
                      [&](const AppCandidate& c) { return core::path_equal(c.path, place); }))
        continue;
      const bool sandbox = row.reason == sandbox_reason;
      f.leftovers.push_back({std::move(place),
                             {std::string(row.reason),
                              sandbox ? fmt::format("Stays with {}", f.name) : fmt::format("Left by {}", f.name)},
                             row.is_folder,
                             sandbox ? Risk::Protected : Risk::YourCall,
                             row.is_folder ? std::nullopt : std::optional(status_of(st))});
    }
  });
  if (cancelled()) return {};
  for (std::size_t i = 0; i < bundles.size() && !mac; ++i) {
    const BundleFacts& self = bundles[i];
    if (usable_id(self) == nullptr) continue;
    const std::string program = program_identity(self);
    app_paths.add(self.path, program);
    if (self.program && !core::path_equal(*self.program, self.path)) app_paths.add(*self.program, program);
    for (const auto& leftover : found[i].leftovers) app_paths.add(leftover.path, program);
  }
  app_paths.finish();

  std::vector<std::optional<AppRecord>> made(bundles.size());
  each_index(bundles.size(), [&](std::size_t i) {
    if (cancelled()) return;
    BundleFacts& self = bundles[i];  // its own fields are taken: nobody reads them after
    const std::string* usable = usable_id(self);
    if (usable == nullptr) return;
    const std::string& id = *usable;
    Found& f = found[i];

    AppRecord record;
    record.bundle = self.path;
    record.last_used = self.metadata.last_used;
    record.name = std::move(f.name);

    // What an application's folder holds besides itself: another
    // application or its data, or a package manager's or tool's folder.
    const std::string program = program_identity(self);
    auto shared_folder = [&](const fs::path& folder) {
      return !mac && (app_paths.holds_other(folder, program) || holds_any(tool_folders, folder));
    };

    // A bundle folder is measured by the walk; a single-file application (an
    // AppImage, a packaged program) counts its own size.
    struct stat bundle_st {};
    const bool bundle_found = ::lstat(self.path.c_str(), &bundle_st) == 0;
    const bool bundle_is_folder = !bundle_found || S_ISDIR(bundle_st.st_mode);
    record.candidates.push_back({self.path,
                                 {},
                                 bundle_is_folder,
                                 Risk::YourCall,
                                 bundle_is_folder ? std::nullopt : std::optional(status_of(bundle_st))});
    for (auto& leftover : f.leftovers)
      if (!(leftover.measured && shared_folder(leftover.path))) record.candidates.push_back(std::move(leftover));
    // What it put in the menu: its own entry and icons.
    if (self.own_entry) {
      const auto status = status_of(*self.own_entry);
      record.candidates.push_back({std::move(*self.own_entry),
                                   {"Its menu entry", fmt::format("Left by {}", record.name)},
                                   false,
                                   Risk::YourCall,
                                   status});
    }
    for (const auto& icon : self.own_icons)
      record.candidates.push_back(
          {icon, {"Its icon", fmt::format("Left by {}", record.name)}, false, Risk::YourCall, status_of(icon)});

    const bool id_shared = first_other(find_list(by_id, id), i).has_value();
    record.key = id_shared ? fmt::format("{}:{}", id, core::path_text(self.path)) : id;
    if (f.shares_with) record.shares_with = bundles[*f.shares_with].file_name;
    record.never_reason = self.installed_by ? self.installed_by : never_offered_reason(id);
    if (!record.never_reason && bundle_is_folder && shared_folder(self.path))
      record.never_reason = std::string(shared_folder_reason);
    if (!record.never_reason && self.no_use_date) record.never_reason = std::string(no_use_date_reason);
    record.icon = std::move(self.icon);
    record.program = std::move(self.program);
    made[i] = std::move(record);
  });

  std::vector<AppRecord> records;
  records.reserve(bundles.size());
  for (auto& record : made) {
    if (!record) continue;
    record->running = context.is_running ? context.is_running(record->bundle) : false;
    records.push_back(std::move(*record));
  }
  free_later(context.frees, made, found, bundles, by_name, by_name_without_id, by_id, app_paths, folder_names);
  return records;
}

void drop_covered_leftovers(AppGroup& group, const CoveredPaths& covered) {
  if (group.candidates.size() < 2) return;
  std::erase_if(group.candidates, [&, first = &group.candidates.front()](const AppCandidate& c) {
    return &c != first && related_to_covered(c.path, covered);
  });
}

namespace {

// When the record's application was last active, and its idle days.
struct AppActivity {
  std::int64_t last_used = 0;
  std::int64_t newest = 0;
  std::uint32_t idle_days = 0;
};

AppActivity app_activity(const AppsContext& context, const AppRecord& record, const MeasureIndex& measures) {
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  for (const auto& candidate : record.candidates) {
    std::int64_t time = 0;
    if (candidate.measured) {
      if (auto it = measures.find(candidate.path); it != measures.end()) time = it->second.newest;
    } else {
      time = candidate.status ? candidate.status->mod_seconds : lstat_mod_time(candidate.path).seconds;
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
  return {last_used, newest, idle_days};
}

}  // namespace

bool app_is_kept(const AppsContext& context, const AppRecord& record, std::uint32_t unused_app_days,
                 const MeasureIndex& measures) {
  if (record.never_reason || record.running) return true;
  return app_activity(context, record, measures).idle_days < unused_app_days;
}

CoveredPaths kept_application_files(std::vector<AppRecord>& records, std::vector<bool>& kept) {
  CoveredPaths files;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (kept[i])
      for (const auto& candidate : records[i].candidates) files.insert(candidate.path);
  // A folder that becomes kept adds its own paths, which may lie in another
  // application's folder: go round until nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (kept[i] || !holds_any(files, records[i].bundle)) continue;
      kept[i] = true;
      changed = true;
      records[i].never_reason = std::string(shared_folder_reason);
      for (const auto& candidate : records[i].candidates) files.insert(candidate.path);
    }
  }
  return files;
}

AppJudgement judge_app(const AppsContext& context, const AppRecord& record, std::uint32_t unused_app_days,
                       const MeasureIndex& measures, std::span<const scanner::ScanError> walk_errors,
                       const SharedPlaces* shared) {
  auto excluded = [&](const fs::path& path) {
    return shared != nullptr ? lies_in_any(shared->excluded, path) : under_any_root(context.excluded_roots, path);
  };
  auto kept_related = [&](const fs::path& path) {
    if (shared->kept_relations)
      if (const auto answer = shared->kept_relations->related(path.native())) return *answer;
    return related_to_covered(path, shared->kept_files);
  };
  AppJudgement judgement;
  if (excluded(record.bundle)) return judgement;

  const auto [last_used, newest, idle_days] = app_activity(context, record, measures);

  std::optional<std::string>& note = judgement.note;
  for (const auto& candidate : record.candidates) {
    if (candidate.reasons.empty() || candidate.reasons.front() != sandbox_reason) continue;
    const auto sandbox_note = app_places_for(context).sandbox_note;
    if (!sandbox_note) break;
    if (std::any_of(walk_errors.begin(), walk_errors.end(),
                    [&](const scanner::ScanError& e) { return core::path_starts_with(e.path, candidate.path); }))
      note = std::string(*sandbox_note);
  }

  std::vector<AppCandidate> candidates = record.candidates;
  std::erase_if(candidates, [&](const AppCandidate& c) { return excluded(c.path); });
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
    judgement.outcome = KeptApp{std::move(group)};
    return judgement;
  }

  candidates.front().reasons = {app_status_text(facts, true), "Uninstall: the app moves to Kestu's quarantine"};
  if (record.shares_with)
    candidates.front().reasons.push_back(fmt::format("Data it shares with {} stays", *record.shares_with));
  if (shared != nullptr) {
    std::erase_if(candidates, [&](const AppCandidate& c) {
      return !core::path_equal(c.path, record.bundle) &&
             (kept_related(c.path) || holds_any(shared->tool_folders, c.path));
    });
  }
  group.id = fmt::format("apps:app:{}", record.key);
  group.candidates = std::move(candidates);
  judgement.outcome = OfferedApp{std::move(group)};
  return judgement;
}

namespace {

// Plain text: absolute, no empty, "." or ".." component, no trailing "/".
bool is_plain_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '/' || text.back() == '/') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view name = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

template <class Related, class Insert>
void offer_uncovered_with(OfferedApp& offered, const std::optional<std::string>& note, Related&& related,
                          Insert&& insert) {
  AppGroup& group = offered.group;
  auto& candidates = group.candidates;
  std::erase_if(candidates, [&](const AppCandidate& c) { return related(c.path); });
  for (const auto& candidate : candidates)
    if (candidate.risk != Risk::Protected) insert(candidate.path);
  if (!candidates.empty()) {
    group.reasons = {candidates.front().reasons.front(), "Never pre-selected"};
    if (note) group.reasons.push_back(*note);
  }
}

}  // namespace

void PathRelations::add(std::string_view text) {
  if (!all_plain_) return;
  if (!is_plain_path(text)) {
    all_plain_ = false;
    members_.clear();
    holders_.clear();
    return;
  }
  if (members_.contains(text)) return;
  members_.emplace(text);
  for (std::size_t slash = text.rfind('/'); slash != 0 && slash != std::string_view::npos;
       slash = text.rfind('/', slash - 1)) {
    const std::string_view folder = text.substr(0, slash);
    if (holders_.contains(folder)) break;  // and the folders above it too
    holders_.emplace(folder);
  }
}

std::optional<bool> PathRelations::related(std::string_view text) const {
  if (!all_plain_ || !is_plain_path(text)) return std::nullopt;
  if (members_.contains(text) || holders_.contains(text)) return true;
  for (std::size_t slash = text.rfind('/'); slash != 0 && slash != std::string_view::npos;
       slash = text.rfind('/', slash - 1))
    if (members_.contains(text.substr(0, slash))) return true;
  return false;
}

CoveredLookup::CoveredLookup(CoveredPaths& covered, LaterFrees* frees) : covered_(covered), frees_(frees) {
  for (const auto& member : covered_) relations_.add(member.native());
}

CoveredLookup::~CoveredLookup() { flush(); }

bool CoveredLookup::related(const fs::path& path) {
  if (const auto answer = relations_.related(path.native())) return *answer;
  flush();
  return related_to_covered(path, covered_);
}

void CoveredLookup::insert(const fs::path& path) {
  relations_.add(path.native());
  pending_.push_back(&path);
}

void CoveredLookup::flush() {
  if (pending_.empty()) return;
  // Copied and sorted on the workers, so that the set takes them in order.
  std::vector<fs::path> paths(pending_.size());
  each_index(pending_.size(), [&](std::size_t i) { paths[i] = *pending_[i]; });
  pending_.clear();
  tbb::parallel_sort(paths.begin(), paths.end(), core::PathLess{});
  covered_.insert(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  free_later(frees_, paths);
}

void offer_uncovered(OfferedApp& offered, const std::optional<std::string>& note, CoveredPaths& covered) {
  offer_uncovered_with(
      offered, note, [&](const fs::path& path) { return related_to_covered(path, covered); },
      [&](const fs::path& path) { covered.insert(path); });
}

void offer_uncovered(OfferedApp& offered, const std::optional<std::string>& note, CoveredLookup& covered) {
  offer_uncovered_with(
      offered, note, [&](const fs::path& path) { return covered.related(path); },
      [&](const fs::path& path) { covered.insert(path); });
}

std::variant<std::monostate, OfferedApp, KeptApp> decide_app(const AppsContext& context, const AppRecord& record,
                                                             std::uint32_t unused_app_days,
                                                             const MeasureIndex& measures,
                                                             std::span<const scanner::ScanError> walk_errors,
                                                             CoveredPaths& covered, const SharedPlaces* shared) {
  AppJudgement judgement = judge_app(context, record, unused_app_days, measures, walk_errors, shared);
  if (auto* offered = std::get_if<OfferedApp>(&judgement.outcome)) offer_uncovered(*offered, judgement.note, covered);
  return std::move(judgement.outcome);
}

}  // namespace kestu::engines
