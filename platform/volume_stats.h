// Size facts of a mounted volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestu::platform {

struct VolumeStats {
  std::uint64_t block_size = 0;        // the fragment size the block counts are in
  std::uint64_t blocks = 0;            // all blocks of the volume
  std::uint64_t available_blocks = 0;  // blocks an unprivileged user may still fill
};

// The statistics of the volume holding `path`; none when they cannot be read.
// Blocks on the file system; any thread.
std::optional<VolumeStats> volume_stats(const std::filesystem::path& path);

}  // namespace kestu::platform
