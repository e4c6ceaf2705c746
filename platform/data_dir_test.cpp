#include "platform/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/testing.h"

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

TEST(DataFolder, AnExistingFolderIsMadePrivate) {
  testing::TempDir dir;
  const fs::path data = dir.mkdir("data");
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(keep_folder_private(data));
  EXPECT_EQ(mode_of(data), fs::perms(0700));
  ASSERT_TRUE(keep_folder_private(data));

  // A missing folder is not made; a file is left to the writers.
  EXPECT_TRUE(keep_folder_private(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  const fs::path file = dir.write("file", "x");
  fs::permissions(file, fs::perms(0644));
  EXPECT_TRUE(keep_folder_private(file));
  EXPECT_EQ(mode_of(file), fs::perms(0644));
}

// The folder a link names is the data folder: it is tightened as the folder
// itself would be, wherever the link is; a link to nothing makes nothing.
TEST(DataFolder, TheFolderALinkNamesIsMadePrivate) {
  testing::TempDir dir;
  const fs::path target = dir.mkdir("elsewhere/kestu");
  fs::permissions(target, fs::perms(0777));
  dir.write("elsewhere/kestu/index.bin", "old");
  fs::create_directory_symlink(target, dir / "data");
  ASSERT_TRUE(keep_folder_private(dir / "data"));
  EXPECT_EQ(mode_of(target), fs::perms(0700));
  EXPECT_EQ(fs::symlink_status(dir / "data").type(), fs::file_type::symlink);

  fs::create_directory_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(keep_folder_private(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A folder of another user, open to all: as root one is made; otherwise the
// root folder, which belongs to root, serves.
std::optional<fs::path> foreign_folder(const testing::TempDir& dir) {
  if (::geteuid() == 0) {
    const fs::path folder = dir.mkdir("theirs");
    if (::chown(folder.c_str(), 65534, 65534) != 0) return std::nullopt;
    fs::permissions(folder, fs::perms(0777));
    return folder;
  }
  struct stat st {};
  if (::stat("/", &st) != 0 || st.st_uid == ::geteuid()) return std::nullopt;
  return fs::path("/");
}

TEST(DataFolder, AFolderOfAnotherUserIsRefusedAndLeftAsItIs) {
  testing::TempDir dir;
  const auto folder = foreign_folder(dir);
  if (!folder) GTEST_SKIP() << "no folder of another user to try: running as root without chown, or owning /";
  const fs::perms before = mode_of(*folder);
  fs::create_directory_symlink(*folder, dir / "link");
  for (const fs::path& data : {*folder, dir / "link"}) {
    const auto kept = keep_folder_private(data);
    ASSERT_FALSE(kept) << data;
    EXPECT_EQ(kept.error(), "Kestu can't use its data folder " + data.string() + ": it belongs to another user.");
    EXPECT_EQ(mode_of(*folder), before);
  }
}

}  // namespace
}  // namespace kestu::platform
