// The boot volume's facts, as the scan batches, the index, the status and the
// tray show them.
#pragma once

#include "core/json_writer.h"
#include "platform/volume_stats.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestu::service {

struct DiskInfo {
  std::string name;
  std::uint64_t totalBytes = 0;
  std::uint64_t usedBytes = 0;

  bool operator==(const DiskInfo&) const = default;
};

// The facts of the volume mounted at `root`: the sizes of `disk_sizes`, both 0
// when the statistics cannot be read; the name is the first entry of `volumes`
// (in listing order) that is a symbolic link whose target text equals `root`
// component by component, else the label of the device holding `root`, else
// the system's own word for an unnamed boot disk ("Macintosh HD" on macOS,
// "Computer" elsewhere, as the Linux file managers name the root file system).
// Blocks on the file system; any thread.
DiskInfo read_disk_info_at(const std::filesystem::path& root, const std::filesystem::path& volumes);

// Fills the sizes from volume statistics: total = block size x blocks, used =
// total - block size x available blocks, 0 when that would be negative. Pure.
void disk_sizes(const platform::VolumeStats& stats, DiskInfo& disk);

// The boot volume: read_disk_info_at("/", "/Volumes").
DiskInfo read_disk_info();

// Writes {"name":...,"totalBytes":...,"usedBytes":...} as the next value of the
// writer.
void disk_info_serialize(const DiskInfo& disk, core::JsonWriter& out);

}  // namespace kestu::service
