#include "platform/volume_stats.h"

#include <sys/statvfs.h>

namespace kestu::platform {

std::optional<VolumeStats> volume_stats(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return VolumeStats{.block_size = st.f_frsize, .blocks = st.f_blocks, .available_blocks = st.f_bavail};
}

}  // namespace kestu::platform
