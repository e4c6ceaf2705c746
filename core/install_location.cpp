/*
 * Judges from the path text alone whether a copy sits somewhere lasting, and finds the AppImage
 * file the running process came from. started_app_image gathers two environment variables and the
 * executable's path, and app_image_of accepts them only after checking them against the file
 * system. File system errors end in none.
 */
#include "core/install_location.h"

#include <cstdlib>

#include "core/paths.h"

namespace kestu::core {

bool is_stable_location(const std::filesystem::path& path) {
  if (path_starts_with(path, "/Volumes") || path_starts_with(path, "/tmp/.mount_")) return false;
  for (std::string_view component : path_components(path.native())) {
    if (component == "AppTranslocation") return false;
  }
  return true;
}

std::optional<std::filesystem::path> app_image_of(const AppImageFacts& facts) {
  namespace fs = std::filesystem;
  if (facts.appimage == nullptr || facts.appdir == nullptr) return std::nullopt;
  fs::path image(facts.appimage);
  fs::path appdir(facts.appdir);
  if (image.empty() || !image.is_absolute() || appdir.empty() || !appdir.is_absolute()) return std::nullopt;
  if (facts.exe.empty() || !facts.exe.is_absolute()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return std::nullopt;
  // facts.exe has its links resolved, so appdir must be resolved too: a path spelled "mount-link"
  // is never a prefix of "mount/usr/bin/kestu".
  const fs::path mount = fs::canonical(appdir, ec);
  if (ec || !fs::is_directory(mount, ec)) return std::nullopt;
  if (path_equal(facts.exe, mount) || !path_starts_with(facts.exe, mount)) return std::nullopt;
  return image;
}

std::optional<std::filesystem::path> started_app_image() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return app_image_of({.appimage = std::getenv("APPIMAGE"), .appdir = std::getenv("APPDIR"), .exe = exe});
}

}  // namespace kestu::core
