// Where desktop applications keep their data on this system: the leftovers an
// uninstalled application leaves in the home folder, the IDE and editor data
// folders, the folder of other big caches and the Android SDK.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestu::platform {

// One place in the home folder where an application keeps data. `place` is
// home-relative with "{}" standing for the application's name (`by_name`) or
// its identifier; `is_folder` says whether the place must be a folder (else a
// plain file).
struct LeftoverPlace {
  std::string_view place;
  bool is_folder = true;
  bool by_name = false;
  std::string_view reason;
};

// The reason of the place that holds a sandboxed application's own copy of
// the user's data: such a place is shown but never offered.
inline constexpr std::string_view sandbox_data_reason = "Sandboxed app data: may hold your files";

struct AppPlaces {
  // In the order an application's leftovers are listed.
  std::span<const LeftoverPlace> leftovers;
  // Home-relative folders whose children are JetBrains IDE versions
  // ("PyCharm2024.2"), each product's older versions offered.
  std::span<const std::string_view> jetbrains_folders;
  // True: a product's newest version is the newest in any of those folders
  // (an IDE may have a cache folder for a version and no data folder yet), and
  // every older version in each folder is offered; false: each folder is
  // judged on its own.
  bool jetbrains_newest_anywhere = false;
  // Home-relative folder that holds a code editor's data folder ("Code").
  std::string_view editor_data_parent;
  // The folder of other applications' caches, and the second reason of its
  // entries.
  std::filesystem::path caches_folder;
  std::string_view caches_reason;
  // Only names shaped like an identifier ("com.example.app") count as an
  // application's cache in the caches folder.
  bool caches_need_identifier = true;
  // Said of an application whose sandbox data could not all be read; none
  // where nothing protects that data.
  std::optional<std::string_view> sandbox_note;
  // Home-relative places that the desktop and the session keep for every
  // application (the login keyrings, the trash, the menu's entries and
  // icons), and the stores of libraries and services that many programs
  // share (certificates, containers, the web engine, media and shader
  // caches, contacts and mail): never one application's leftover, whatever it
  // is called.
  std::span<const std::string_view> desktop_places;
};

// The places on this system for the user whose home folder is given: on
// Linux the XDG folders (~/.cache, ~/.config, ~/.local/share, ~/.local/state)
// and Flatpak's ~/.var/app; the caches folder honours $XDG_CACHE_HOME. Reads
// the environment; any thread.
AppPlaces this_system_app_places(const std::filesystem::path& home);

// The Android SDK folders of the user whose home folder is given, each once,
// in this order: $ANDROID_HOME, $ANDROID_SDK_ROOT (each only when it is an
// absolute path), then the place Android Studio installs the SDK
// (~/Android/Sdk on Linux). Not checked for existence. Reads the environment;
// any thread.
std::vector<std::filesystem::path> android_sdk_folders(const std::filesystem::path& home);

// The folders the Android emulator may read its virtual devices (".ini" files
// and ".avd" folders) from, each once, in this order: $ANDROID_AVD_HOME,
// $ANDROID_USER_HOME/avd, $ANDROID_EMULATOR_HOME/avd,
// $ANDROID_SDK_HOME/.android/avd (each only when the variable is an absolute
// path), then ~/.android/avd. Not checked for existence. Reads the
// environment; any thread.
std::vector<std::filesystem::path> android_avd_folders(const std::filesystem::path& home);

}  // namespace kestu::platform
