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

std::optional<std::filesystem::path> app_image_of(const char* appimage_env) {
  if (appimage_env == nullptr) return std::nullopt;
  std::filesystem::path path(appimage_env);
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> started_app_image() { return app_image_of(std::getenv("APPIMAGE")); }

}  // namespace kestu::core
