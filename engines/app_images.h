// The AppImage files that are installed applications: on Linux an AppImage is
// the program itself, not its installer. Those a desktop entry starts and the
// one this program runs from are judged by the applications engine alone; the
// installers' and big files' groups and the organizer leave them be.
#pragma once

#include "platform/installed_apps.h"

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

class InstalledAppImages {
 public:
  // None.
  InstalledAppImages() = default;
  // The files at `paths`, known by their identity (device and inode, links
  // followed), so that any name or link leading to one is one; a path with
  // nothing at it is left out. Reads each path's status; any thread.
  explicit InstalledAppImages(std::span<const fs::path> paths);

  // True when the file at `path` (links followed) is one of them. Reads the
  // path's status only when there are any; any thread.
  bool contains(const fs::path& path) const;
  // The same for a file whose status the caller holds.
  bool contains(dev_t device, ino_t inode) const;

 private:
  std::vector<std::pair<dev_t, ino_t>> files_;  // sorted, each once
};

// The AppImages the desktop entries of `places` start
// (`platform::entry_app_images`) and the one this program runs from
// (`core::started_app_image`, as the updater finds it). Reads the entries, the
// environment and file status; any thread.
InstalledAppImages installed_app_images(const platform::DesktopPlaces& places);

}  // namespace kestu::engines
