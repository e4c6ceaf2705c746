/*
 * Joins one per-user folder to the given home, then appends three fixed absolute paths.
 */
#include "platform/tool_dirs.h"

namespace kestu::platform {

std::vector<std::filesystem::path> platform_tool_dirs(const std::filesystem::path& home) {
  return {home / ".local/share/pnpm", "/home/linuxbrew/.linuxbrew/bin", "/usr/bin", "/snap/bin"};
}

}  // namespace kestu::platform
