#include "core/install_location.h"

#include "core/paths.h"

namespace kestu::core {

bool is_stable_location(const std::filesystem::path& path) {
  if (path_starts_with(path, "/Volumes") || path_starts_with(path, "/tmp/.mount_")) return false;
  for (std::string_view component : path_components(path.native())) {
    if (component == "AppTranslocation") return false;
  }
  return true;
}

}  // namespace kestu::core
