#include "platform/app_places.h"

#include "platform/user_dirs.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace kestu::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::array<LeftoverPlace, 8> linux_leftovers{{
    {".cache/{}", true, false, "Its cache"},
    {".cache/{}", true, true, "Its cache"},
    {".local/state/{}", true, true, "Its logs"},
    {".config/{}", true, false, "Your settings for this app"},
    {".config/{}", true, true, "Your settings for this app"},
    {".local/share/{}", true, false, "May contain documents or databases"},
    {".local/share/{}", true, true, "May contain documents or databases"},
    {".var/app/{}", true, false, sandbox_data_reason},
}};

// What the desktop and the session keep in the XDG folders for everybody:
// the menu, icons, fonts, file types and themes, the keyrings and wallets, the
// trash, recent files and file metadata, Flatpak's installations, the shells'
// own data, the startup applications, the settings database, sound and the
// user's folders.
constexpr std::string_view linux_desktop_places[] = {
    ".local/share/applications",
    ".local/share/desktop-directories",
    ".local/share/icons",
    ".local/share/fonts",
    ".local/share/mime",
    ".local/share/themes",
    ".local/share/sounds",
    ".local/share/backgrounds",
    ".local/share/keyrings",
    ".local/share/kwalletd",
    ".local/share/Trash",
    ".local/share/recently-used.xbel",
    ".local/share/gvfs-metadata",
    ".local/share/flatpak",
    ".local/share/gnome-shell",
    ".local/share/gnome-settings-daemon",
    ".local/share/evolution",
    ".local/share/tracker",
    ".local/share/xorg",
    ".local/share/sessions",
    ".local/share/kactivitymanagerd",
    ".local/share/baloo",
    ".local/share/user-places.xbel",
    ".local/share/RecentDocuments",
    ".local/share/dbus-1",
    ".local/share/systemd",
    ".config/autostart",
    ".config/dconf",
    ".config/pulse",
    ".config/pipewire",
    ".config/systemd",
    ".config/environment.d",
    ".config/user-dirs.dirs",
    ".config/user-dirs.locale",
    ".config/mimeapps.list",
    ".config/menus",
    ".config/gtk-2.0",
    ".config/gtk-3.0",
    ".config/gtk-4.0",
    ".config/fontconfig",
    ".config/gnome-session",
    ".config/goa-1.0",
    ".config/ibus",
    ".config/evolution",
    ".config/monitors.xml",
    ".config/kdeglobals",
    ".cache/thumbnails",
    ".cache/fontconfig",
};

// Caches and logs per product version, then plugins per product version.
constexpr std::array<std::string_view, 2> linux_jetbrains{".cache/JetBrains", ".local/share/JetBrains"};

}  // namespace

AppPlaces this_system_app_places(const fs::path& home) {
  return AppPlaces{
      .leftovers = linux_leftovers,
      .jetbrains_folders = linux_jetbrains,
      .jetbrains_newest_anywhere = true,
      .editor_data_parent = ".config",
      .caches_folder = user_cache_folder(home),
      .caches_reason = "Apps recreate what they keep in their cache folder",
      .caches_need_identifier = false,
      .sandbox_note = std::nullopt,
      .desktop_places = linux_desktop_places,
  };
}

namespace {

// The folder an environment variable names, when it is an absolute path,
// without a trailing "/".
std::optional<fs::path> absolute_env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  fs::path folder = fs::path(value).lexically_normal();
  if (folder.filename().empty() && folder.has_parent_path()) folder = folder.parent_path();  // a trailing "/"
  return folder;
}

void add_once(std::vector<fs::path>& folders, fs::path folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

}  // namespace

std::vector<fs::path> android_sdk_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
    if (auto folder = absolute_env_folder(name)) add_once(folders, std::move(*folder));
  add_once(folders, home / "Android/Sdk");
  return folders;
}

std::vector<fs::path> android_avd_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  if (auto folder = absolute_env_folder("ANDROID_AVD_HOME")) add_once(folders, std::move(*folder));
  for (const char* name : {"ANDROID_USER_HOME", "ANDROID_EMULATOR_HOME"})
    if (auto folder = absolute_env_folder(name)) add_once(folders, *folder / "avd");
  if (auto folder = absolute_env_folder("ANDROID_SDK_HOME")) add_once(folders, *folder / ".android/avd");
  add_once(folders, home / ".android/avd");
  return folders;
}

}  // namespace kestu::platform
