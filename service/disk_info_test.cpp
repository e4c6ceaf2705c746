#include "service/disk_info.h"
#include "platform/volume_stats.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::service {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The volumes folder is a parameter, so the name search runs on a temp folder
// standing in for /Volumes and a temp folder standing in for "/".
TEST(DiskInfoName, TheLinkToTheRootNamesTheVolume) {
  TempDir root;
  TempDir volumes;
  volumes.mkdir("External");                                            // a mounted disk: a folder
  fs::create_directory_symlink("/nonexistent", volumes / "Elsewhere");  // a link, but not to the root
  fs::create_directory_symlink(root.path() / "./", volumes / "Work");   // the root, written differently
  DiskInfo disk = read_disk_info_at(root.path(), volumes.path());
  EXPECT_EQ(disk.name, "Work");
  EXPECT_GT(disk.totalBytes, 0u);
}

// The name of a disk no volumes link names: its label where the system lists
// one (none on most test machines), else the system's own word.
std::string unnamed_disk(const fs::path& root = fs::temp_directory_path()) {
  if (auto label = platform::volume_label(root)) return *label;
  return "Computer";
}

TEST(DiskInfoName, OnlyTheLinksOwnTextCounts) {
  TempDir root;
  TempDir volumes;
  TempDir other;
  fs::create_directory_symlink(root.path(), other / "hop");
  fs::create_directory_symlink(other / "hop", volumes / "Chain");  // reaches the root through another link
  // Relative text that reaches the root from the volumes folder, but is not the root's own.
  fs::create_directory_symlink(fs::path("..") / root.path().filename(), volumes / "Relative");
  EXPECT_EQ(read_disk_info_at(root.path(), volumes.path()).name, unnamed_disk());
}

TEST(DiskInfoName, WithoutTheVolumesFolderTheFallbackNameAndTheSizesStay) {
  TempDir root;
  DiskInfo missing = read_disk_info_at(root.path(), root / "no-volumes");
  EXPECT_EQ(missing.name, unnamed_disk());
  EXPECT_GT(missing.totalBytes, 0u);
  EXPECT_LE(missing.usedBytes, missing.totalBytes);

  // A volumes folder that cannot be listed (here a file in its place).
  fs::path not_a_folder = root.write("Volumes", "x");
  DiskInfo unlisted = read_disk_info_at(root.path(), not_a_folder);
  EXPECT_EQ(unlisted.name, unnamed_disk());
  EXPECT_GT(unlisted.totalBytes, 0u);
}

struct SizeCase {
  const char* name;
  platform::VolumeStats stats;
  std::uint64_t total;
  std::uint64_t used;
};

class DiskSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DiskSizes, UsedIsNeverNegative) {
  DiskInfo disk;
  disk_sizes(GetParam().stats, disk);
  EXPECT_EQ(disk.totalBytes, GetParam().total);
  EXPECT_EQ(disk.usedBytes, GetParam().used);
}

const SizeCase kSizeCases[] = {
    {"usual", {4096, 1000, 250}, 4'096'000, 3'072'000},
    {"all_free", {4096, 1000, 1000}, 4'096'000, 0},
    {"more_available_than_total", {4096, 1000, 1001}, 4'096'000, 0},
    {"no_blocks", {4096, 0, 0}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DiskSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestu::service
