/*
 * Identifies image files by device and inode rather than by path, so a symlink or hard link to a
 * listed file matches too.
 */
#include "engines/app_images.h"

#include "core/install_location.h"

#include <sys/stat.h>

#include <algorithm>

namespace kestu::engines {

// Paths that cannot be read by stat are left out.
InstalledAppImages::InstalledAppImages(std::span<const fs::path> paths) {
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) files_.emplace_back(st.st_dev, st.st_ino);
  }
  // Sorted order is needed both by unique, which drops only adjacent duplicates, and by the binary
  // search in contains.
  std::ranges::sort(files_);
  files_.erase(std::unique(files_.begin(), files_.end()), files_.end());
}

bool InstalledAppImages::contains(const fs::path& path) const {
  // Saves a stat call when nothing can match.
  if (files_.empty()) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && contains(st.st_dev, st.st_ino);
}

bool InstalledAppImages::contains(dev_t device, ino_t inode) const {
  return std::ranges::binary_search(files_, std::pair{device, inode});
}

InstalledAppImages installed_app_images(const platform::DesktopPlaces& places) {
  std::vector<fs::path> images = platform::entry_app_images(places);
  if (auto own = core::started_app_image()) images.push_back(std::move(*own));
  return InstalledAppImages(images);
}

}  // namespace kestu::engines
