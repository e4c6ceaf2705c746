// Size facts of a mounted volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestu::platform {

struct VolumeStats {
  std::uint64_t block_size = 0;        // the fragment size the block counts are in
  std::uint64_t blocks = 0;            // all blocks of the volume
  std::uint64_t available_blocks = 0;  // blocks an unprivileged user may still fill
};

// The statistics of the volume holding `path`; none when they cannot be read.
// Blocks on the file system; any thread.
std::optional<VolumeStats> volume_stats(const std::filesystem::path& path);

// The label of the block device holding `path`, as the system lists it in
// `labels` (links named by label, "\x20" for a space, pointing at the device
// nodes); none when the device has no label or is not a block device. Reads
// only the links and their device nodes; any thread.
std::optional<std::string> volume_label(const std::filesystem::path& path,
                                        const std::filesystem::path& labels = "/dev/disk/by-label");

}  // namespace kestu::platform
