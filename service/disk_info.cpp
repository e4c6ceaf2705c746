#include "service/disk_info.h"

#include "core/paths.h"
#include "platform/platform_word.h"
#include "platform/volume_stats.h"

#include <system_error>

namespace kestu::service {

namespace fs = std::filesystem;

namespace {

std::string volume_name(const fs::path& root, const fs::path& volumes) {
  std::error_code ec;
  for (fs::directory_iterator it(volumes, ec), end; !ec && it != end; it.increment(ec)) {
    // Only the link's own text counts: nothing behind it is visited, so a link
    // into a mount that hangs costs nothing.
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && core::path_equal(target, root)) {
      if (auto name = core::component_text(it->path().filename())) return *name;
    }
  }
  if (auto label = platform::volume_label(root)) return *label;
  return platform::platform_word() == "macos" ? "Macintosh HD" : "Computer";
}

}  // namespace

void disk_sizes(const platform::VolumeStats& stats, DiskInfo& disk) {
  // Sizes beyond 64 bits are not real volumes; the products saturate rather than wrap.
  auto mul = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
  };
  disk.totalBytes = mul(stats.block_size, stats.blocks);
  std::uint64_t available = mul(stats.block_size, stats.available_blocks);
  disk.usedBytes = available > disk.totalBytes ? 0 : disk.totalBytes - available;
}

DiskInfo read_disk_info_at(const fs::path& root, const fs::path& volumes) {
  DiskInfo disk;
  if (auto stats = platform::volume_stats(root)) disk_sizes(*stats, disk);
  disk.name = volume_name(root, volumes);
  return disk;
}

DiskInfo read_disk_info() { return read_disk_info_at("/", "/Volumes"); }

void disk_info_serialize(const DiskInfo& disk, core::JsonWriter& out) {
  out.begin_object();
  out.key("name").string(disk.name);
  out.key("totalBytes").number(disk.totalBytes);
  out.key("usedBytes").number(disk.usedBytes);
  out.end_object();
}

}  // namespace kestu::service
