#include "platform/app_places.h"

#include "platform/user_dirs.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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

// Caches and logs per product version, then plugins per product version.
constexpr std::array<std::string_view, 2> linux_jetbrains{".cache/JetBrains", ".local/share/JetBrains"};

}  // namespace

AppPlaces this_system_app_places(const fs::path& home) {
  return AppPlaces{
      .leftovers = linux_leftovers,
      .jetbrains_folders = linux_jetbrains,
      .editor_data_parent = ".config",
      .caches_folder = user_cache_folder(home),
      .caches_reason = "Apps recreate what they keep in their cache folder",
      .caches_need_identifier = false,
      .sandbox_note = std::nullopt,
  };
}

std::vector<fs::path> android_sdk_folders(const fs::path& home) {
  std::vector<fs::path> folders;
  auto add = [&](fs::path folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') continue;
    fs::path folder = fs::path(value).lexically_normal();
    if (folder.filename().empty() && folder.has_parent_path()) folder = folder.parent_path();  // a trailing "/"
    add(std::move(folder));
  }
  add(home / "Android/Sdk");
  return folders;
}

}  // namespace kestu::platform
