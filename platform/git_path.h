// Where the git program may be installed on this system.
#pragma once

#include <filesystem>
#include <vector>

namespace kestu::platform {

// The places to look for the git program, in search order: the Homebrew,
// /usr/local, command-line-tools and Xcode copies, then the system's own
// place where it has one. None is checked for existence. Pure; any thread.
std::vector<std::filesystem::path> git_program_candidates();

}  // namespace kestu::platform
