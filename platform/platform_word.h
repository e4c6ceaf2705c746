// The word that names the system this build runs on.
#pragma once

#include <string_view>

namespace kestu::platform {

// The system this build is for, as the catalogues' `platforms` lists and the
// page's start-up globals write it: "linux" on this build, "macos" on the
// target's. Constant for the life of the process. Pure; any thread.
std::string_view platform_word();

}  // namespace kestu::platform
