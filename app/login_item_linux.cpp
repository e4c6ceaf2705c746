/*
 * Picks the autostart backend, resolving its folder from the home and the environment.
 */
#include "app/login_item.h"

#include <cstdlib>

namespace kestu::app {

std::shared_ptr<FileLoginItemBackend> native_login_item_backend(const fs::path& home, std::string_view identifier) {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // A null pointer must not reach std::string, so unset becomes nullopt.
  AutostartFolder folder = autostart_folder(home, config_home ? std::optional<std::string>(config_home) : std::nullopt);
  return std::make_shared<AutostartBackend>(std::move(folder.path), identifier, std::move(folder.shown));
}

}  // namespace kestu::app
