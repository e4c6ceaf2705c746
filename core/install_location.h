// Whether the running copy of the program lives somewhere that stays put.
#pragma once

#include <filesystem>

namespace kestu::core {

// False when `path` lies under "/Volumes" (a mounted disk image) or under
// "/tmp/.mount_", both compared whole component by whole component, or when
// any of its components is exactly "AppTranslocation" (a quarantined download
// run from a random read-only place); true otherwise. Such a copy neither
// registers itself as the login item nor updates itself in place. Pure.
bool is_stable_location(const std::filesystem::path& path);

}  // namespace kestu::core
