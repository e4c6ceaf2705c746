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

// What the desktop, its session and the libraries and services that many
// programs share keep in the XDG folders for all of them. A name here is
// nobody's leftover, whatever an application is called.
constexpr std::string_view linux_desktop_places[] = {
    // The menu, icons, fonts, file types, themes, sounds and backgrounds.
    ".local/share/applications",
    ".local/share/desktop-directories",
    ".config/menus",
    ".local/share/icons",
    ".local/share/fonts",
    ".config/fontconfig",
    ".cache/fontconfig",
    ".local/share/mime",
    ".config/mimeapps.list",
    ".local/share/themes",
    ".config/gtk-2.0",
    ".config/gtk-3.0",
    ".config/gtk-4.0",
    ".config/kdeglobals",
    ".local/share/sounds",
    ".local/share/backgrounds",
    // Keyrings, wallets, certificate and key stores (NSS's shared database
    // lies in pki), and the smart-card modules.
    ".local/share/keyrings",
    ".local/share/kwalletd",
    ".local/share/pki",
    ".config/pkcs11",
    // The trash, recent files, places and file metadata, and the indexers.
    ".local/share/Trash",
    ".local/share/recently-used.xbel",
    ".local/share/RecentDocuments",
    ".local/share/user-places.xbel",
    ".local/share/gvfs-metadata",
    ".local/share/tracker",
    ".cache/tracker3",
    ".local/share/baloo",
    ".cache/thumbnails",
    // The shells' and the session's own data, the startup applications, the
    // settings database, the user's folders, the screens and input methods.
    ".local/share/gnome-shell",
    ".local/share/gnome-settings-daemon",
    ".local/share/kactivitymanagerd",
    ".local/share/xorg",
    ".local/share/sessions",
    ".config/gnome-session",
    ".config/autostart",
    ".config/environment.d",
    ".config/dconf",
    ".config/user-dirs.dirs",
    ".config/user-dirs.locale",
    ".config/monitors.xml",
    ".config/ibus",
    // The session's services: the message bus and the user's service manager.
    ".local/share/dbus-1",
    ".local/share/systemd",
    ".config/systemd",
    // Sound: the sound servers and the session manager of PipeWire.
    ".config/pulse",
    ".config/pipewire",
    ".config/wireplumber",
    ".local/state/wireplumber",
    // Online accounts, and the contacts, calendars and mail the desktop's
    // data services keep for every mail, calendar and contacts program.
    ".config/goa-1.0",
    ".config/evolution",
    ".local/share/evolution",
    ".cache/evolution",
    ".config/akonadi",
    ".local/share/akonadi",
    // Flatpak's installations, and the container storage and settings that
    // Podman, Buildah, Skopeo and the toolboxes share.
    ".local/share/flatpak",
    ".config/containers",
    ".local/share/containers",
    // The web engine that many applications embed: its data and its cache.
    ".local/share/webkitgtk",
    ".cache/webkitgtk",
    // The media framework's plug-ins and registry.
    ".local/share/gstreamer-1.0",
    ".cache/gstreamer-1.0",
    // The graphics stack: the graphics drivers' shader caches (Mesa's three
    // forms, which its Vulkan drivers use too, and NVIDIA's) and the Vulkan
    // layers.
    ".cache/mesa_shader_cache",
    ".cache/mesa_shader_cache_db",
    ".cache/mesa_shader_cache_sf",
    ".cache/nvidia",
    ".local/share/vulkan",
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
