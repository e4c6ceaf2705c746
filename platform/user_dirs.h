// The user's own folders on this system: the base folders where applications
// keep caches, settings and data, and the named folders (Desktop, Downloads,
// Documents) a desktop may call by other, localised names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform {

// The folder where applications keep caches that can be recreated:
// $XDG_CACHE_HOME when it is an absolute path, else `home`/".cache". Reads the
// environment; any thread.
std::filesystem::path user_cache_folder(const std::filesystem::path& home);

// The folder where applications keep their data: $XDG_DATA_HOME when it is an
// absolute path, else `home`/".local/share". Reads the environment; any thread.
std::filesystem::path user_data_folder(const std::filesystem::path& home);

// The folder where applications keep their settings: $XDG_CONFIG_HOME when it
// is an absolute path, else `home`/".config". Reads the environment; any
// thread.
std::filesystem::path user_config_folder(const std::filesystem::path& home);

// The system-wide data folders, in order: the absolute entries of
// $XDG_DATA_DIRS, else /usr/local/share and /usr/share. Reads the environment;
// any thread.
std::vector<std::filesystem::path> system_data_folders();

// The system-wide settings folders, in order: the absolute entries of
// $XDG_CONFIG_DIRS, else /etc/xdg. Reads the environment; any thread.
std::vector<std::filesystem::path> system_config_folders();

// The folder the user's desktop calls by `english` ("Desktop", "Downloads",
// "Documents"): the matching line of the user's folder list
// ($XDG_CONFIG_HOME, else `home`/".config", then "user-dirs.dirs";
// XDG_DESKTOP_DIR, XDG_DOWNLOAD_DIR, XDG_DOCUMENTS_DIR) when it names a folder
// inside `home` ("$HOME/Schreibtisch") or an absolute one; `home`/`english`
// when the list or the line is missing or unreadable. A line naming the home
// folder itself, under any spelling ("$HOME/.", "/home/alice/"), means the
// desktop has no such folder: none. A folder that is the home folder through a
// link ("~/Desktop" leading to "~") is none too: the home folder is never taken
// for the desktop's, downloads' or documents' folder. Other names give none.
// Whether the folder exists is not checked otherwise. Reads the environment,
// one small file and the status of the folder and the home folder; any thread.
std::optional<std::filesystem::path> user_folder(const std::filesystem::path& home, std::string_view english);

}  // namespace kestu::platform
