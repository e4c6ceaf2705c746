// Tool folders that only this system has, searched after the common ones.
#pragma once

#include <filesystem>
#include <vector>

namespace kestu::platform {

// Folders where this system's installers put developer tools that the common
// list (core::tool_dirs) does not name, for the user whose home folder is
// given: on Linux pnpm's own install folder and Homebrew on Linux. None is
// checked for existence. Pure; any thread.
std::vector<std::filesystem::path> platform_tool_dirs(const std::filesystem::path& home);

}  // namespace kestu::platform
