// Where the program keeps its data, and the user's home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestu::platform {

// The user's home folder: $HOME when it is an absolute path, else the home
// folder of the user database entry; none when neither gives one. Any thread.
std::optional<std::filesystem::path> home_folder();

// The application data folder named `identifier` as this system places it:
// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/<identifier>; none without a home folder. The folder is
// not created. Reads the environment at every call; any thread.
std::optional<std::filesystem::path> app_data_folder(std::string_view identifier);

// Takes every other user's access away from `folder` (mode 0700) when it is a
// folder of this user's own; a missing folder, a link or anything else is left
// alone. Answers whether the folder is private now. Blocks on the file system;
// any thread.
bool keep_folder_private(const std::filesystem::path& folder);

}  // namespace kestu::platform
