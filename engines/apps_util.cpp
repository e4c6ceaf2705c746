/*
 * Reads folders, files and times for the apps engine and turns a failure into an empty value, so
 * callers get no error to handle. It also chooses the places where an app's data may lie: the
 * fixed macOS tables below, or what the platform layer gives for the running system. Nothing here
 * keeps state between calls.
 */
#include "engines/apps_util.h"

#include "engines/apps.h"

#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <array>
#include <cstring>

namespace kestu::engines {

std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  // Once this succeeds the stream owns fd and closedir closes it; when it fails, fd is still open
  // and has to be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Copied at once, because the next readdir may overwrite the entry.
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  return core::read_regular_file(path, limit);
}

ModTime lstat_mod_time(const fs::path& path) {
  struct stat st {};
  // A time exactly at the start of 1970 also gives (0, 0), so that value can't be told from a
  // failed lstat.
  if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

namespace {

// Where a Mac application keeps data in ~/Library.
constexpr std::array<platform::LeftoverPlace, 9> mac_leftovers{{
    {"Library/Caches/{}", true, false, "Its cache"},
    {"Library/HTTPStorages/{}", true, false, "Its web cache"},
    {"Library/Saved Application State/{}.savedState", true, false, "Its window state"},
    {"Library/Logs/{}", true, true, "Its logs"},
    {"Library/Preferences/{}.plist", false, false, "Your settings for this app"},
    {"Library/Application Support/{}", true, true, "May contain documents or databases"},
    {"Library/Application Support/{}", true, false, "May contain documents or databases"},
    {"Library/WebKit/{}", true, false, "Its web data"},
    {"Library/Containers/{}", true, false, platform::sandbox_data_reason},
}};

constexpr std::array<std::string_view, 2> mac_jetbrains{"Library/Caches/JetBrains", "Library/Logs/JetBrains"};

}  // namespace

platform::AppPlaces app_places_for(const AppsContext& context) {
  // Decided by the context at run time, not by the build, so the macOS places can be asked for on
  // another system.
  if (context.platform != "macos") return platform::this_system_app_places(context.home);
  return platform::AppPlaces{
      .leftovers = mac_leftovers,
      .jetbrains_folders = mac_jetbrains,
      .editor_data_parent = "Library/Application Support",
      .caches_folder = context.home / "Library/Caches",
      .caches_reason = "macOS lets apps recreate everything in Caches",
      .caches_need_identifier = true,
      .sandbox_note = "Its sandbox data isn't fully readable: macOS asks once about other apps' data",
      .desktop_places = {},
  };
}

}  // namespace kestu::engines
