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
  // The desktop-file id without ".desktop" ("org.gnome.Maps", "code").
  std::string id;
  // The entry's Name (untranslated); may be empty.
  std::string name;
  // The desktop entry file.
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
  // Unix seconds of 00:00 UTC of the day the executable was last read (its
  // access time); none where the system does not keep access times or for
  // Flatpak and Snap entries.
  std::optional<std::int64_t> last_used;
  // Unix seconds of 00:00 UTC of the day the executable was made (its birth
  // time, else its change time); none when unknown.
  std::optional<std::int64_t> date_added;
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
};

// The places of the user whose home folder is given, from the environment,
// with `package_owns` = `dpkg_owns`. Any thread.
DesktopPlaces desktop_places(const fs::path& home);

// The desktop entries of `places`' "applications" folders (data_home first,
// then each data dir; sub-folders give ids joined with "-"), one per id, the
// first found winning. An entry counts when its [Desktop Entry] group says
// Type=Application and neither NoDisplay nor Hidden is true; a hidden entry
// still takes its id. An application is listed only when its installer and
// bundle are known: a Flatpak export (X-Flatpak or an entry in Flatpak's
// exports), a Snap entry (X-SnapInstanceName or snapd's entries), an
// executable under /usr, /bin, /sbin or /lib or a packaged one in /opt, an
// AppImage in the home folder, or an executable in an application's own
// folder in the home folder (~/Applications/<app>, ~/opt/<app>,
// ~/.local/opt/<app>, or below ~/.local/share). Reads folders, small files
// and file status; calls `package_owns`. Any thread.
std::vector<InstalledApp> installed_apps(const DesktopPlaces& places);

// True when a Debian package lists `path` among its files (the lists in
// /var/lib/dpkg/info). Reads those lists; any thread.
bool dpkg_owns(const fs::path& path);

// Unix seconds of 00:00 UTC of the day the file was last read (its access
// time, links followed); none when it cannot be read, lies before 1970, or its
// file system does not keep access times (mounted noatime). Any thread.
std::optional<std::int64_t> last_opened_day(const fs::path& path);

}  // namespace kestu::platform
