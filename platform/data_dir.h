// Where the program keeps its data, and the user's home folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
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

// Takes every other user's access away from the data folder `folder` (mode
// 0700, the set-id and sticky bits kept) when it is a folder of this user's
// own, or a link to one: then the folder the link names is tightened. A
// missing folder (or a link leading nowhere) is not made, and anything that is
// not a folder is left alone: both answer success. Fails, changing nothing,
// with a sentence naming the folder when it belongs to another user ("Kestu
// can't use its data folder {}: it belongs to another user."), and when
// other users can still write in it because its mode could not be changed.
// Blocks on the file system; any thread.
std::expected<void, std::string> keep_folder_private(const std::filesystem::path& folder);

}  // namespace kestu::platform
