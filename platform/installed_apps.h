// The applications the desktop knows: its desktop entries (the XDG desktop
// entry and menu conventions), with what removing each one means and when it
// was last started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestu::platform {

namespace fs = std::filesystem;

// Who put an application on the system.
enum class AppInstaller : std::uint8_t {
  user,             // the user: an AppImage or a folder of its own in the home folder
  package_manager,  // the distribution's package manager (or Snap)
  flatpak,          // Flatpak, system-wide or for this user
};

struct InstalledApp {
  // The desktop-file id without ".desktop" ("org.gnome.Maps", "code"); for
  // an AppImage no entry names, its file name.
  std::string id;
  // The entry's Name (untranslated); may be empty.
  std::string name;
  // The desktop entry file; empty for an AppImage no entry names.
  fs::path entry;
  // What the entry starts, links resolved; none for Flatpak and Snap entries,
  // whose command is the installer's launcher.
  std::optional<fs::path> executable;
  // What removing uninstalls: for the user's own applications the AppImage
  // file or the application's folder; for the others the installation shown
  // beside their data (Flatpak's app folder, Snap's folder, a package's folder
  // in /opt, else the executable).
  fs::path bundle;
  AppInstaller installer = AppInstaller::user;
  // Unix seconds of 00:00 UTC of the day the executable was last used
  // (`last_opened_day`); none where the system does not keep access times or
  // for Flatpak and Snap entries.
  std::optional<std::int64_t> last_used;
  // Unix seconds of 00:00 UTC of the day the executable was made (its birth
  // time, else its change time); none when unknown.
  std::optional<std::int64_t> date_added;
  // The user's own application only: its desktop entry when it lies in the
  // user's "applications" folder (a plain file), and the icon files in the
  // user's "icons" folder that its Icon= names when no other entry names
  // that icon. What removing the application leaves in the menu.
  std::optional<fs::path> own_entry;
  std::vector<fs::path> own_icons;
};

// Where the entries are read from, and the one probe that asks the system.
struct DesktopPlaces {
  fs::path home;
  // $XDG_DATA_HOME (else ~/.local/share), searched first.
  fs::path data_home;
  // $XDG_DATA_DIRS (else /usr/local/share and /usr/share), in order.
  std::vector<fs::path> data_dirs;
  // Folders searched for an entry's bare command name ($PATH).
  std::vector<fs::path> program_folders;
  // True when the system's package manager installed this file.
  std::function<bool(const fs::path&)> package_owns;
  // $XDG_CONFIG_HOME (else ~/.config), whose "autostart" folder holds the
  // user's login entries; empty: none.
  fs::path config_home{};
  // $XDG_CONFIG_DIRS (else /etc/xdg), in order, each with its "autostart"
  // folder.
  std::vector<fs::path> config_dirs{};
};

// The places of the user whose home folder is given, from the environment,
// with `package_owns` = `dpkg_owns_in_opt()` (the package lists read at most
// once for these places). Any thread.
DesktopPlaces desktop_places(const fs::path& home);

// The desktop entries of `places`' "applications" folders (data_home first,
// then each data dir; sub-folders give ids joined with "-", each real folder
// read once however many links lead to it), one per id, the first found
// winning. An entry counts when its [Desktop Entry] group says
// Type=Application and neither NoDisplay nor Hidden is true; a hidden entry
// still takes its id. An application is listed only when its installer and
// bundle are known: a Flatpak export (X-Flatpak or an entry in Flatpak's
// exports), a Snap entry (X-SnapInstanceName or snapd's entries), an
// executable under /usr, /bin, /sbin or /lib or a packaged one in /opt, an
// AppImage in the home folder, or an executable in an application's own
// folder in the home folder (~/Applications/<app>, ~/opt/<app>,
// ~/.local/opt/<app>, or below ~/.local/share), where a folder for which
// `is_shared_install_folder` holds is nobody's own. Then every AppImage
// directly in ~/Applications, ~/opt and ~/.local/opt that no entry names, in
// that order, each under its file name as id. Reads folders, small files and
// file status, the entries on the workers of the task arena it runs in (a
// scan pool's, when its `run` calls this); calls `package_owns` from them.
// Any thread.
std::vector<InstalledApp> installed_apps(const DesktopPlaces& places);

// The AppImage files that desktop entries start: the entries of `places`'
// "applications" folders (found as `installed_apps` finds them) and those
// directly in the "autostart" folder of `config_home` and of each of
// `config_dirs`, whatever their Type, NoDisplay or Hidden say: an entry naming
// the file is the sign that it is an installed program. An entry names the
// program of its TryExec and the program its Exec starts (`exec_program`:
// field codes expanded, env's words stepped over, a relative path taken from
// the working folder): an absolute path, or a bare name found in
// `program_folders`. Each such program that is a regular file (links
// followed) whose name, or its target's name, ends in ".AppImage" in any case
// counts, with every link resolved. Sorted, each once. Reads folders, the
// entries (a file above 1 MiB is not one) and file status; any thread.
std::vector<fs::path> entry_app_images(const DesktopPlaces& places);

// Home-relative folders where package managers and tools install what they
// manage, or keep a whole library of other programs: pnpm's and npm's
// prefixes, the version managers, Flatpak's and Toolbox's installations,
// Steam's library. Not checked for existence. Pure.
std::vector<fs::path> package_manager_folders(const fs::path& home);

// True when `folder` cannot be one application's own folder: it is named
// "bin", it is or holds one of `package_manager_folders`, or it is laid out as
// a package manager's prefix (it holds lib/node_modules). Reads file status;
// any thread.
bool is_shared_install_folder(const fs::path& home, const fs::path& folder);

// True when a Debian package lists `path` among its files (the lists in
// /var/lib/dpkg/info). Reads every list on each call; any thread.
bool dpkg_owns(const fs::path& path);

// The same question for many programs under /opt: the lists are read once,
// on the first call, and only their paths under /opt are kept. The callable
// may be copied and called from any thread.
std::function<bool(const fs::path&)> dpkg_owns_in_opt();

// Unix seconds of 00:00 UTC of the day the file was last used: the later of
// its last read (access time) and its last change of content (modification
// time), links followed, since a write does not move the access time on most
// mounts. None when it cannot be read, lies before 1970, or its file system
// does not keep access times (mounted noatime): the modification time alone
// does not say when a file was last opened. Any thread.
std::optional<std::int64_t> last_opened_day(const fs::path& path);

}  // namespace kestu::platform
