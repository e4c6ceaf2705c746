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

// What the AppImage runtime leaves in the environment of the program it
// starts, and where this process really runs from.
struct AppImageFacts {
  const char* appimage = nullptr;  // $APPIMAGE: the image file
  const char* appdir = nullptr;    // $APPDIR: where the image is mounted (or extracted)
  std::filesystem::path exe;       // this process's executable, links resolved (/proc/self/exe)
};

// The AppImage file this copy was started from: `facts.appimage` when it is an
// absolute path naming a regular file (links followed), `facts.appdir` is an
// absolute path and `facts.exe` lies inside it, compared whole component by
// whole component after resolving the links in `facts.appdir`. None otherwise:
// unset, empty or relative values, or a copy that merely inherited both
// variables from another AppImage program that started it (a terminal opened
// from that program, say), whose image must never be taken for this copy's.
// The running executable then lies inside the image's temporary mount, and
// the image itself is what stays put. Reads the file system (two stats and a
// link resolution); any thread.
std::optional<std::filesystem::path> app_image_of(const AppImageFacts& facts);

// app_image_of the environment's APPIMAGE and APPDIR and /proc/self/exe.
// Reads the environment and the file system; any thread.
std::optional<std::filesystem::path> started_app_image();

}  // namespace kestu::core
