// Whether the running copy of the program lives somewhere that stays put.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestu::core {

// False when `path` lies under "/Volumes" (a mounted disk image) or under
// "/tmp/.mount_", both compared whole component by whole component, or when
// any of its components is exactly "AppTranslocation" (a quarantined download
// run from a random read-only place); true otherwise. Such a copy neither
// registers itself as the login item nor updates itself in place. Pure.
bool is_stable_location(const std::filesystem::path& path);

// The AppImage file this copy was started from: the value of `appimage_env`
// (the runtime's $APPIMAGE) when it is an absolute path; none when it is unset,
// empty or relative. The running executable then lies inside the image's
// temporary mount, and the image itself is what stays put. Pure.
std::optional<std::filesystem::path> app_image_of(const char* appimage_env);

// app_image_of the environment's APPIMAGE. Reads the environment; any thread.
std::optional<std::filesystem::path> started_app_image();

}  // namespace kestu::core
