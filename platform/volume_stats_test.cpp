#include "platform/volume_stats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/testing.h"

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;

// The device node of the block device holding `path`, found under /dev; none
// in containers whose file systems have no device node.
std::optional<fs::path> device_node_of(const fs::path& path) {
  struct stat held {};
  if (::stat(path.c_str(), &held) != 0) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat node {};
    if (::lstat(it->path().c_str(), &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == held.st_dev) {
      return it->path();
    }
  }
  return std::nullopt;
}

TEST(VolumeLabel, TheLinkToTheHoldingDeviceNamesIt) {
  testing::TempDir dir;
  const fs::path labels = dir.mkdir("by-label");
  // Links that are no block device, or none at all, name nothing.
  fs::create_symlink(dir.write("plain-file", "x"), labels / "Plain");
  fs::create_symlink(dir / "missing", labels / "Dangling");
  EXPECT_EQ(volume_label(dir.path(), labels), std::nullopt);
  EXPECT_EQ(volume_label(dir.path(), dir / "no-such-folder"), std::nullopt);

  const auto node = device_node_of(dir.path());
  if (!node) GTEST_SKIP() << "the temp folder's file system has no device node under /dev";
  fs::create_symlink(*node, labels / "Work\\x20Disk");
  EXPECT_EQ(volume_label(dir.path(), labels), "Work Disk");
}

}  // namespace
}  // namespace kestu::platform
