// Tool folders that only this system has, searched after the common ones.
#pragma once

#include <filesystem>
#include <vector>

namespace kestu::platform {

// Folders where this system's installers put developer tools that the common
// list (core::tool_dirs) does not name, for the user whose home folder is
// given, in search order: pnpm's own install folder, Homebrew on Linux, then
// the distribution's own folder (docker, git and the package managers a
// distribution installs) and Snap's. The common list already holds
// ~/.local/bin. None is checked for existence. Pure; any thread.
std::vector<std::filesystem::path> platform_tool_dirs(const std::filesystem::path& home);

}  // namespace kestu::platform
