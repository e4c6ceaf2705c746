#include "platform/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/testing.h"

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, AnExistingFolderIsMadePrivate) {
  testing::TempDir dir;
  const fs::path data = dir.mkdir("data");
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(keep_folder_private(data));
  EXPECT_EQ(fs::status(data).permissions(), fs::perms(0700));
  ASSERT_TRUE(keep_folder_private(data));

  // A link is not followed, and a missing folder is not made.
  const fs::path other = dir.mkdir("other");
  fs::permissions(other, fs::perms(0755));
  fs::create_directory_symlink(other, dir / "link");
  EXPECT_FALSE(keep_folder_private(dir / "link"));
  EXPECT_EQ(fs::status(other).permissions(), fs::perms(0755));
  EXPECT_FALSE(keep_folder_private(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace kestu::platform
