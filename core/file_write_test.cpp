#include "core/file_write.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

using kestu::testing::read_file;
using kestu::testing::TempDir;

TEST(FileWrite, ReplacesTheTargetThroughTheTemporaryFile) {
  for (Flush flush : {Flush::No, Flush::Full}) {
    TempDir dir;
    fs::path target = dir / "a/b/settings.json";  // missing folders are made
    fs::path temp = dir / "a/b/settings.json.tmp";
    ASSERT_TRUE(write_file_replacing(target, temp, "first", flush));
    ASSERT_TRUE(write_file_replacing(target, temp, "second", flush));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_FALSE(fs::exists(temp));
  }
}

TEST(FileWrite, FailureLeavesTheOldFileAndNamesTheSystemError) {
  TempDir dir;
  fs::path target = dir.write("index.bin", "old");
  dir.mkdir("index.tmp/inside");  // a folder where the temporary file must go
  auto r = write_file_replacing(target, dir / "index.tmp", "new", Flush::Full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(read_file(target), "old");

  dir.write("file");
  auto under_file = write_file_replacing(dir / "file/x.json", dir / "file/x.json.tmp", "{}", Flush::No);
  EXPECT_FALSE(under_file);
}

TEST(FileWrite, FreshTemporaryFilesAreNeverLeftBehind) {
  TempDir dir;
  fs::path target = dir / "agents/item.plist";
  ASSERT_TRUE(write_file_replacing_fresh(target, "first", Flush::Full, 0644));
  ASSERT_TRUE(write_file_replacing_fresh(target, "second", Flush::No, 0644));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "agents"), fs::directory_iterator()), 1);

  // A folder in the target's place makes the rename fail: the temporary file goes again.
  dir.mkdir("taken/item.plist/inside");
  auto r = write_file_replacing_fresh(dir / "taken/item.plist", "x", Flush::No, 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "taken"), fs::directory_iterator()), 1);
}

TEST(FileWrite, AppendsWholeLines) {
  TempDir dir;
  fs::path log = dir / "logs/scan-history.jsonl";
  ASSERT_TRUE(append_whole_line(log, "{\"a\":1}\n"));
  ASSERT_TRUE(append_whole_line(log, "{\"a\":2}\n"));
  EXPECT_EQ(read_file(log), "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_FALSE(append_whole_line(dir.mkdir("folder"), "x\n"));
}

}  // namespace
}  // namespace kestu::core
