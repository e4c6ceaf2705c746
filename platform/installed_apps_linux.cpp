#include "platform/installed_apps.h"

#include "platform/desktop_entry.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/user_dirs.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestu::platform {

namespace {

// The names in `folder` but "." and "..", each with its type as the listing
// gives it (DT_UNKNOWN where the file system does not say), sorted by name (a
// stable order whatever the listing gives); none when it cannot be opened.
std::optional<std::vector<std::pair<std::string, unsigned char>>> sorted_names_and_types(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name, e->d_type);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The names alone.
std::optional<std::vector<std::string>> sorted_names(const fs::path& folder) {
  auto listed = sorted_names_and_types(folder);
  if (!listed) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : *listed) names.push_back(std::move(entry.first));
  return names;
}

constexpr std::int64_t seconds_per_day = 86'400;
// Folders below "applications" that are read for entries; deeper trees are
// not a desktop's menu.
constexpr int max_entry_depth = 4;
// A desktop entry is a few kilobytes; a far larger file is not one.
constexpr std::uint64_t max_entry_bytes = 1 << 20;
// Folders below the user's "icons" folder that are read for icon files:
// theme / size / context / file.
constexpr int max_icon_depth = 3;
// The folders directly in the home folder where the user keeps applications
// of their own, each in a folder or as one AppImage file.
constexpr std::array<const char*, 3> own_app_folders{"Applications", "opt", ".local/opt"};

std::vector<std::string> split_path_list(const char* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    if (part.starts_with('/')) out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// What reading many entries asks again and again, answered once per worker
// (entries are read on several threads at once, and a shared answer would
// make them wait for each other): the real path of each folder that holds
// programs, and whether each file system keeps access times.
class Lookups {
 public:
  explicit Lookups(const fs::path& home) : package_folders_(package_manager_folders(home)) {}

  // The path with every link resolved, the caller knowing whether the name
  // itself is a link: the real folder, read once per folder, joined with the
  // name when it is not.
  std::optional<fs::path> real_given(const fs::path& path, bool is_link) {
    const fs::path name = path.filename();
    if (is_link || !path.has_parent_path() || name.empty() || name == "." || name == "..") return real_path(path);
    const std::string_view parent = parent_text(path);
    auto& folders = mine().folders;
    auto it = folders.find(parent);
    if (it == folders.end()) it = folders.emplace(std::string(parent), real_path(fs::path(parent))).first;
    if (!it->second) return std::nullopt;
    return *it->second / name;
  }
  // The package managers' and tools' folders of the home.
  const std::vector<fs::path>& package_folders() const { return package_folders_; }
  // True when the file system of a file with this device keeps access times.
  bool keeps_access_times(const fs::path& path, dev_t dev) {
    auto& access_times = mine().access_times;
    auto it = access_times.find(dev);
    if (it == access_times.end()) {
      struct statvfs vfs {};
      const bool keeps = ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME) == 0;
      it = access_times.emplace(dev, keeps).first;
    }
    return it->second;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Answers {
    std::unordered_map<std::string, std::optional<fs::path>, TextHash, std::equal_to<>> folders;
    std::map<dev_t, bool> access_times;
  };
  // The text of `path.parent_path()`, without building it.
  static std::string_view parent_text(const fs::path& path) {
    const std::string_view text = path.native();
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] != '/') --end;  // the name
    while (end > 1 && text[end - 1] == '/') --end;  // the separators before it
    return text.substr(0, end);
  }
  Answers& mine() { return answers_.local(); }

  const std::vector<fs::path> package_folders_;
  tbb::enumerable_thread_specific<Answers> answers_;
};

// A program found: its path with links resolved and, when it was read on the
// way, its status (the dates among it).
struct FoundProgram {
  fs::path path;
  std::optional<struct statx> status;
};

constexpr unsigned program_status_mask =
    STATX_TYPE | STATX_MODE | STATX_ATIME | STATX_MTIME | STATX_BTIME | STATX_CTIME;

// The executable file at `path`, links resolved. A name that is not a link
// is answered by one status read, which also gives the program's dates.
std::optional<FoundProgram> executable_at(const fs::path& path, Lookups& lookups) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, program_status_mask, &st) != 0) return std::nullopt;
  if (S_ISLNK(st.stx_mode)) {
    if (!is_executable_file(path)) return std::nullopt;
    auto real = real_path(path);
    if (!real) return std::nullopt;
    return FoundProgram{std::move(*real), std::nullopt};
  }
  if (!S_ISREG(st.stx_mode) || (st.stx_mode & 0111) == 0) return std::nullopt;
  auto real = lookups.real_given(path, false);
  if (!real) return std::nullopt;
  return FoundProgram{std::move(*real), st};
}

// The program a command word names: an absolute path as it stands, a bare
// name through the program folders; links resolved.
std::optional<FoundProgram> find_program(const std::string& word, const std::vector<fs::path>& folders,
                                         Lookups& lookups) {
  if (word.empty()) return std::nullopt;
  if (word.front() == '/') return executable_at(word, lookups);
  if (word.find('/') != std::string::npos) return std::nullopt;
  for (const auto& folder : folders) {
    const fs::path candidate = folder / word;
    if (is_executable_file(candidate)) return executable_at(candidate, lookups);
  }
  return std::nullopt;
}

// The shared-folder test with the package managers' folders of the home at
// hand.
bool shared_install_folder(const std::vector<fs::path>& known_folders, const fs::path& folder) {
  if (folder.filename() == "bin") return true;
  for (const auto& known : known_folders)
    if (path_starts_with(known, folder)) return true;
  struct stat st {};
  return ::lstat((folder / "lib/node_modules").c_str(), &st) == 0;
}

// `folder` joined with the first component of `path` below it.
fs::path first_below(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return folder / *rel.begin();
}

std::optional<std::int64_t> day_of(std::int64_t seconds) {
  if (seconds < 0) return std::nullopt;
  return seconds - seconds % seconds_per_day;
}

std::optional<std::int64_t> made_day(const fs::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_BTIME) != 0) return day_of(st.stx_btime.tv_sec);
  return day_of(st.stx_ctime.tv_sec);
}

// True when the file name's extension is ".AppImage" in any case (a name
// that only starts with a dot has none).
bool is_appimage_name(std::string_view name) {
  constexpr std::string_view wanted = ".appimage";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != wanted.size()) return false;
  return std::equal(wanted.begin(), wanted.end(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                    [](char w, char c) { return w == std::tolower(static_cast<unsigned char>(c)); });
}

bool has_appimage_extension(const fs::path& path) { return is_appimage_name(path.filename().native()); }

struct Entry {
  std::string id;
  fs::path path;
  bool is_link = false;         // the entry's own name is a link
  bool in_user_folder = false;  // directly in the user's own "applications" folder
};

// A folder's identity, so that links leading back to a folder already read
// (a link to "." in particular) read nothing more.
using FolderId = std::pair<dev_t, ino_t>;

void collect_entries(const fs::path& folder, const std::string& prefix, int depth, std::set<FolderId>& visited,
                     std::vector<Entry>& out, bool user_folder = false) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return;
  if (!visited.insert({self.st_dev, self.st_ino}).second) return;
  const auto names = sorted_names_and_types(folder);
  if (!names) return;
  for (const auto& [name, type] : *names) {
    const bool entry_name = name.ends_with(".desktop") && name.size() > 8;
    // The listing's type answers for most names: a plain file is an entry
    // (read later, where its size is checked), a folder is read further.
    if (type == DT_REG) {
      if (entry_name) out.push_back({prefix + name.substr(0, name.size() - 8), folder / name, false, user_folder});
      continue;
    }
    if (type != DT_LNK && type != DT_DIR && type != DT_UNKNOWN) continue;
    if (type == DT_LNK && !entry_name && depth >= max_entry_depth) continue;
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool is_link = S_ISLNK(st.st_mode);
    if (is_link && ::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < max_entry_depth) collect_entries(path, prefix + name + "-", depth + 1, visited, out);
    } else if (S_ISREG(st.st_mode) && entry_name) {
      out.push_back({prefix + name.substr(0, name.size() - 8), path, is_link, user_folder});
    }
  }
}

// Where Flatpak exports an installation's entries, and the installation's
// folder of that application: ".../flatpak/exports/share/applications/x"
// gives ".../flatpak/app/<id>".
std::optional<fs::path> flatpak_app_folder(const fs::path& entry, const std::string& app_id) {
  const std::string text = entry.string();
  constexpr std::string_view exports = "/exports/share/applications/";
  const std::size_t at = text.rfind(exports);
  if (at == std::string::npos) return std::nullopt;
  const fs::path root(text.substr(0, at));
  if (root.filename() != "flatpak") return std::nullopt;
  return root / "app" / app_id;
}

// A Flatpak application id: at most 255 bytes, three or more elements split by
// "."; each element made of ASCII letters, digits, "_" and (in the last one
// only) "-", and not starting with a digit. Nothing else may become a path.
bool is_flatpak_app_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view element = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    const bool last = dot == std::string_view::npos;
    if (element.empty() || (element.front() >= '0' && element.front() <= '9')) return false;
    for (char c : element) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (c == '-' && last);
      if (!ok) return false;
    }
    ++elements;
    if (last) return elements >= 3;
    start = dot + 1;
  }
}

std::optional<InstalledApp> read_app(const DesktopPlaces& places, const Entry& entry, const DesktopEntry& file,
                                     Lookups& lookups) {
  InstalledApp app;
  app.id = entry.id;
  app.entry = entry.path;
  app.name = file.string("Name").value_or(std::string());

  const auto flatpak_id = file.string("X-Flatpak");
  const auto flatpak_folder = flatpak_app_folder(entry.path, flatpak_id.value_or(entry.id));
  if (flatpak_id || flatpak_folder) {
    if (!is_flatpak_app_id(flatpak_id.value_or(entry.id))) return std::nullopt;
    app.installer = AppInstaller::flatpak;
    if (flatpak_folder) {
      app.bundle = *flatpak_folder;
    } else {
      app.bundle = places.data_home / "flatpak/app" / *flatpak_id;
      if (!is_real_folder(app.bundle)) app.bundle = fs::path("/var/lib/flatpak/app") / *flatpak_id;
    }
    app.date_added = made_day(app.bundle);
    return app;
  }

  auto snap = file.string("X-SnapInstanceName");
  if (!snap && entry.path.parent_path() == "/var/lib/snapd/desktop/applications")
    snap = entry.id.substr(0, entry.id.find('_'));
  if (snap) {
    if (snap->empty() || snap->find('/') != std::string::npos || *snap == "." || *snap == "..") return std::nullopt;
    app.installer = AppInstaller::package_manager;
    app.bundle = fs::path("/snap") / *snap;
    app.date_added = made_day(app.bundle);
    return app;
  }

  std::optional<std::string> word = file.string("TryExec");
  if (!word || word->empty()) {
    word = exec_program(file, entry.path.native());
    if (!word) return std::nullopt;
  }
  auto found = find_program(*word, places.program_folders, lookups);
  if (!found) return std::nullopt;
  const std::optional<fs::path> program = std::move(found->path);
  if (program->string().starts_with("/snap/")) {
    app.installer = AppInstaller::package_manager;
    app.bundle = first_below(*program, "/snap");
    return app;
  }
  app.executable = program;
  // One status read gives both dates.
  struct statx st {};
  if (found->status) st = *found->status;
  if (found->status ||
      ::statx(AT_FDCWD, program->c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME | STATX_CTIME, &st) == 0) {
    if (lookups.keeps_access_times(*program, makedev(st.stx_dev_major, st.stx_dev_minor)))
      app.last_used = day_of(std::max(st.stx_atime.tv_sec, st.stx_mtime.tv_sec));
    app.date_added = day_of((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec);
  }

  for (std::string_view system : {"/usr", "/bin", "/sbin", "/lib", "/lib64"}) {
    if (path_strictly_inside(*program, fs::path(system))) {
      app.installer = AppInstaller::package_manager;
      app.bundle = *program;
      return app;
    }
  }
  if (path_strictly_inside(*program, "/opt")) {
    if (!places.package_owns || !places.package_owns(*program)) return std::nullopt;
    app.installer = AppInstaller::package_manager;
    app.bundle = first_below(*program, "/opt");
    return app;
  }

  const fs::path& home = places.home;
  if (!path_strictly_inside(*program, home)) return std::nullopt;
  app.installer = AppInstaller::user;
  if (has_appimage_extension(*program)) {
    app.bundle = *program;
    return app;
  }
  // A folder of programs or a package manager's prefix is nobody's own
  // folder: removing it would take every other program in it along.
  for (const char* folder : own_app_folders) {
    if (path_strictly_inside(*program, home / folder)) {
      app.bundle = first_below(*program, home / folder);
      if (shared_install_folder(lookups.package_folders(), app.bundle)) return std::nullopt;
      return app;
    }
  }
  // Below the data folder an application's folder is the one holding its
  // program (or its "bin" folder); the data folder itself is everybody's.
  const fs::path data = home / ".local/share";
  fs::path folder = program->parent_path();
  if (folder.filename() == "bin") folder = folder.parent_path();
  if (path_strictly_inside(folder, data) && !path_strictly_inside(folder, data / "flatpak") &&
      !path_strictly_inside(folder, data / "applications") && first_below(folder, data) != data / "applications" &&
      !shared_install_folder(lookups.package_folders(), folder)) {
    app.bundle = folder;
    return app;
  }
  return std::nullopt;
}

// Where one Icon= value may be a file of the user's own icons: the name's
// files found in the user's icon themes, or an absolute path inside them.
class UserIcons {
 public:
  explicit UserIcons(fs::path root) : root_(std::move(root)) {}

  std::vector<fs::path> files_of(const std::string& icon) {
    if (icon.empty()) return {};
    if (icon.front() == '/') {
      const fs::path path(icon);
      struct stat st {};
      if (path_strictly_inside(path.lexically_normal(), root_) && path.lexically_normal() == path &&
          ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return {path};
      return {};
    }
    if (icon.find('/') != std::string::npos) return {};
    if (!indexed_) {
      indexed_ = true;
      index(root_, 0);
    }
    const auto it = by_name_.find(icon);
    return it == by_name_.end() ? std::vector<fs::path>{} : it->second;
  }

 private:
  void index(const fs::path& folder, int depth) {
    const auto names = sorted_names(folder);
    if (!names) return;
    for (const auto& name : *names) {
      const fs::path path = folder / name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;  // links are nobody's own icon
      if (S_ISDIR(st.st_mode)) {
        if (depth < max_icon_depth) index(path, depth + 1);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      const std::string_view ext = std::string_view(name).substr(dot + 1);
      if (ext != "png" && ext != "svg" && ext != "svgz" && ext != "xpm") continue;
      by_name_[name.substr(0, dot)].push_back(path);
    }
  }

  fs::path root_;
  bool indexed_ = false;
  std::map<std::string, std::vector<fs::path>> by_name_;
};

// The AppImages directly in the user's own application folders that no listed
// application starts.
void add_unlisted_appimages(const DesktopPlaces& places, Lookups& lookups, std::vector<InstalledApp>& apps) {
  // Paths as text with runs of separators made one: equal exactly when the
  // paths are equal component by component.
  auto key = [](const fs::path& path) {
    std::string text;
    text.reserve(path.native().size());
    for (char c : path.native())
      if (c != '/' || text.empty() || text.back() != '/') text.push_back(c);
    return text;
  };
  struct Listed {
    std::unordered_set<std::string> keys;
    decltype(key) make;
    void insert(const fs::path& path) { keys.insert(make(path)); }
    bool contains(const fs::path& path) const { return keys.contains(make(path)); }
  } listed{{}, key};
  listed.keys.reserve(2 * apps.size());
  for (const auto& app : apps) {
    if (app.executable) listed.insert(*app.executable);
    listed.insert(app.bundle);
  }
  for (const char* rel : own_app_folders) {
    const fs::path folder = places.home / rel;
    const auto names = sorted_names(folder);
    if (!names) continue;
    std::string folder_key = key(folder);
    if (folder_key.empty() || folder_key.back() != '/') folder_key.push_back('/');
    for (const auto& name : *names) {
      if (!is_appimage_name(name)) continue;
      // Most are started by an entry: known without a status read.
      if (listed.keys.contains(folder_key + name)) continue;
      const fs::path path = folder / name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto real = lookups.real_given(path, false);
      if (!real || listed.contains(*real)) continue;
      InstalledApp app;
      app.id = name;
      app.name = path.stem().string();
      app.executable = path;
      app.bundle = path;
      app.installer = AppInstaller::user;
      app.last_used = last_opened_day(path);
      app.date_added = made_day(path);
      listed.insert(path);
      apps.push_back(std::move(app));
    }
  }
}

// The AppImage a command word names (an absolute path, or a bare name found
// in `folders`), every link resolved: a regular file whose name or whose
// target's name ends in ".AppImage". None for anything else.
std::optional<fs::path> app_image_named(const std::string& word, const std::vector<fs::path>& folders) {
  if (word.empty()) return std::nullopt;
  auto regular = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  std::optional<fs::path> named;
  if (word.front() == '/') {
    if (regular(word)) named = fs::path(word);
  } else if (word.find('/') == std::string::npos) {
    for (const auto& folder : folders) {
      if (regular(folder / word)) {
        named = folder / word;
        break;
      }
    }
  }
  if (!named) return std::nullopt;
  auto real = real_path(*named);
  if (!real || (!has_appimage_extension(*named) && !has_appimage_extension(*real))) return std::nullopt;
  return real;
}

}  // namespace

DesktopPlaces desktop_places(const fs::path& home) {
  DesktopPlaces places;
  places.home = home;
  places.data_home = user_data_folder(home);
  places.data_dirs = system_data_folders();
  for (auto& dir : split_path_list(std::getenv("PATH"))) places.program_folders.emplace_back(std::move(dir));
  if (places.program_folders.empty()) places.program_folders = {"/usr/local/bin", "/usr/bin", "/bin"};
  places.package_owns = dpkg_owns_in_opt();
  places.config_home = user_config_folder(home);
  places.config_dirs = system_config_folders();
  return places;
}

std::vector<fs::path> entry_app_images(const DesktopPlaces& places) {
  std::vector<Entry> entries;
  std::set<FolderId> visited;
  collect_entries(places.data_home / "applications", "", 0, visited, entries);
  for (const auto& dir : places.data_dirs) collect_entries(dir / "applications", "", 0, visited, entries);
  // A login entry lies directly in its folder.
  std::vector<fs::path> autostart;
  if (!places.config_home.empty()) autostart.push_back(places.config_home / "autostart");
  for (const auto& dir : places.config_dirs) autostart.push_back(dir / "autostart");
  for (const auto& folder : autostart) collect_entries(folder, "", max_entry_depth, visited, entries);

  std::set<fs::path, PathLess> images;
  for (const Entry& entry : entries) {
    const auto text = read_regular_file(entry.path, max_entry_bytes, FollowLinks::Yes);
    if (!text) continue;
    const auto file = DesktopEntry::parse(*text);
    if (!file) continue;
    std::vector<std::string> words;
    if (auto word = file->string("TryExec")) words.push_back(std::move(*word));
    if (auto word = exec_program(*file, entry.path.native())) words.push_back(std::move(*word));
    for (const auto& word : words) {
      if (auto image = app_image_named(word, places.program_folders)) images.insert(std::move(*image));
    }
  }
  return {images.begin(), images.end()};
}

std::vector<InstalledApp> installed_apps(const DesktopPlaces& places) {
  std::vector<Entry> entries;
  std::set<FolderId> visited;
  collect_entries(places.data_home / "applications", "", 0, visited, entries, true);
  for (const auto& dir : places.data_dirs) collect_entries(dir / "applications", "", 0, visited, entries);

  // Each entry read on its own, on the workers of the pool this runs in:
  // the reading is nearly all of the cost. Which one wins an id is decided
  // afterwards, in the entries' order.
  struct Read {
    bool taken = false;               // a regular file within the cap: it takes its id
    std::optional<std::string> icon;  // when it is a well-formed entry
    std::optional<InstalledApp> app;
  };
  Lookups lookups(places.home);
  std::vector<Read> reads(entries.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 64), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const Entry& entry = entries[i];
      Read& read = reads[i];
      // Opening never waits (a pipe planted under an entry's name) and a file
      // far larger than an entry is not one; neither takes the id.
      const auto text = read_regular_file(entry.path, max_entry_bytes, FollowLinks::Yes);
      if (!text) continue;
      read.taken = true;
      const auto file = DesktopEntry::parse(*text);
      if (!file) continue;
      read.icon = file->string("Icon").value_or(std::string());
      if (file->string("Type") != "Application") continue;
      if (file->is_true("NoDisplay") || file->is_true("Hidden")) continue;
      read.app = read_app(places, entry, *file, lookups);
    }
  });

  // Ids as the entries hold them.
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  std::vector<InstalledApp> apps;
  apps.reserve(entries.size());
  // Per listed application, the Icon= of its entry; per icon, how many
  // entries name it.
  std::vector<std::string> icons;
  // Per listed application, whether its entry is a plain file (listing found
  // it one, not a link) directly in the user's "applications" folder.
  std::vector<bool> user_entry_file;
  std::unordered_map<std::string, std::size_t> icon_uses;
  icon_uses.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Read& read = reads[i];
    if (!read.taken || !seen.insert(entries[i].id).second) continue;
    if (!read.icon) continue;
    if (!read.icon->empty()) ++icon_uses[*read.icon];
    if (read.app) {
      apps.push_back(std::move(*read.app));
      icons.push_back(std::move(*read.icon));
      user_entry_file.push_back(entries[i].in_user_folder && !entries[i].is_link);
    }
  }

  UserIcons user_icons(places.data_home / "icons");
  for (std::size_t i = 0; i < apps.size(); ++i) {
    InstalledApp& app = apps[i];
    // A link is nobody's own entry.
    if (app.installer != AppInstaller::user || !user_entry_file[i]) continue;
    app.own_entry = app.entry;
    if (!icons[i].empty() && icon_uses[icons[i]] == 1) app.own_icons = user_icons.files_of(icons[i]);
  }
  add_unlisted_appimages(places, lookups, apps);
  return apps;
}

std::vector<fs::path> package_manager_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  for (const char* rel : {".local/share/pnpm",
                          ".local/share/npm",
                          ".npm-global",
                          ".npm-packages",
                          ".npm",
                          ".local/share/fnm",
                          ".fnm",
                          ".local/share/nvm",
                          ".nvm",
                          ".volta",
                          ".bun",
                          ".deno",
                          ".local/share/mise",
                          ".asdf",
                          ".pyenv",
                          ".rbenv",
                          ".local/share/gem",
                          ".gem",
                          ".local/share/pipx",
                          ".local/pipx",
                          ".local/share/virtualenvs",
                          ".cargo",
                          ".rustup",
                          ".local/share/flatpak",
                          ".local/share/JetBrains/Toolbox/apps",
                          ".local/share/Steam/steamapps",
                          ".sdkman",
                          "go",
                          ".linuxbrew"})
    folders.push_back(home / rel);
  return folders;
}

bool is_shared_install_folder(const fs::path& home, const fs::path& folder) {
  return shared_install_folder(package_manager_folders(home), folder);
}

namespace {

// Calls `line` with each line of every package's file list in dpkg's database
// until it answers false; false when it stopped early.
bool each_dpkg_listed_path(const std::function<bool(std::string&)>& line) {
  const fs::path info = "/var/lib/dpkg/info";
  const auto names = sorted_names(info);
  if (!names) return true;
  for (const auto& name : *names) {
    if (!name.ends_with(".list")) continue;
    std::ifstream in(info / name);
    std::string text;
    while (std::getline(in, text))
      if (!line(text)) return false;
  }
  return true;
}

}  // namespace

bool dpkg_owns(const fs::path& path) {
  const std::string wanted = path.string();
  return !each_dpkg_listed_path([&](std::string& line) { return line != wanted; });
}

std::function<bool(const fs::path&)> dpkg_owns_in_opt() {
  struct Index {
    std::once_flag read;
    std::unordered_set<std::string> paths;
  };
  return [index = std::make_shared<Index>()](const fs::path& path) {
    std::call_once(index->read, [&index = *index] {
      each_dpkg_listed_path([&](std::string& line) {
        if (line.starts_with("/opt/")) index.paths.insert(std::move(line));
        return true;
      });
    });
    return index->paths.contains(path.string());
  };
}

std::optional<std::int64_t> last_opened_day(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOATIME) != 0) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return day_of(std::max(st.st_atim.tv_sec, st.st_mtim.tv_sec));
}

}  // namespace kestu::platform
