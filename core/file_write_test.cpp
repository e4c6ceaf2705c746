/*
 * Runs write_file_replacing and append_whole_line against real folders and judges them by what is
 * left on disk: content, permission bits, links and the number of entries in a folder. Each test
 * works in a TempDir of its own, so no state passes between tests. Success is read as a boolean,
 * and a failed write also carries an error text.
 */
#include "core/file_write.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

using kestu::testing::read_file;
using kestu::testing::TempDir;

TEST(FileWrite, ReplacesTheTargetThroughTheTemporaryFile) {
  // A fresh TempDir for each mode means both start without the folders a/b. The first write
  // creates the target and the second replaces it.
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
  // The target's folder exists, so the failure can only come from the temporary file's side. The
  // old content must survive it.
  auto r = write_file_replacing(target, dir / "gone/index.tmp", "new", Flush::Full);  // no folder for the temp
  ASSERT_FALSE(r);
  // This is the system's wording for ENOENT, compared letter for letter.
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_EQ(read_file(target), "old");

  dir.write("file");
  // A plain file stands where a folder is needed, so the folder cannot be made. Only the failure
  // is checked, not its wording.
  auto under_file = write_file_replacing(dir / "file/x.json", dir / "file/x.json.tmp", "{}", Flush::No);
  EXPECT_FALSE(under_file);
}

TEST(FileWrite, NothingAtTheTemporaryNameIsWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir.write("outside/secret", "theirs");
  fs::path target = dir.write("data/journal.json", "old");
  // The link leads to an existing file, so opening this name and following the link would
  // overwrite "theirs".
  fs::create_symlink(outside, dir / "data/journal.tmp");  // a link where the temporary file used to go
  // A folder cannot be opened for writing, and one with something in it cannot simply be removed,
  // yet the write has to succeed.
  dir.mkdir("data/index.tmp/inside");                     // and a folder
  ASSERT_TRUE(write_file_replacing(target, dir / "data/journal.tmp", "new", Flush::Full));
  ASSERT_TRUE(write_file_replacing(dir / "data/index.bin", dir / "data/index.tmp", "index", Flush::Full));
  EXPECT_EQ(read_file(outside), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir / "data/journal.tmp"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(dir / "data/index.bin"), "index");
  // Renaming the link itself over the target would leave a link here.
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST(FileWrite, FilesAndNewFoldersAreTheUsersAlone) {
  TempDir dir;
  fs::path target = dir / "data/sub/settings.json";
  // No mode is passed here, so the 0600 expected below is the default.
  ASSERT_TRUE(write_file_replacing(target, dir / "data/sub/settings.json.tmp", "{}", Flush::No));
  ASSERT_TRUE(append_whole_line(dir / "data/logs/history.jsonl", "{}\n"));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "data/logs/history.jsonl").permissions(), fs::perms(0600));
  for (const char* folder : {"data", "data/sub", "data/logs"}) {
    EXPECT_EQ(fs::status(dir / folder).permissions(), fs::perms(0700)) << folder;
  }
  // An existing folder is left as it is.
  fs::permissions(dir / "data/sub", fs::perms(0750));
  ASSERT_TRUE(write_file_replacing(target, dir / "data/sub/settings.json.tmp", "{}", Flush::No));
  // 0750 differs from the 0700 given to new folders, so a reset of the mode would show.
  EXPECT_EQ(fs::status(dir / "data/sub").permissions(), fs::perms(0750));
}

TEST(FileWrite, FreshTemporaryFilesAreNeverLeftBehind) {
  TempDir dir;
  fs::path target = dir / "agents/item.plist";
  ASSERT_TRUE(write_file_replacing(target, dir / "agents/.item.plist", "first", Flush::Full, 0644));
  ASSERT_TRUE(write_file_replacing(target, dir / "agents/.item.plist", "second", Flush::No, 0644));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
  // Counting entries finds a leftover temporary file under whatever name it was given.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "agents"), fs::directory_iterator()), 1);

  // A folder in the target's place makes the rename fail: the temporary file goes again.
  dir.mkdir("taken/item.plist/inside");
  auto r = write_file_replacing(dir / "taken/item.plist", dir / "taken/.item.plist", "x", Flush::No, 0644);
  ASSERT_FALSE(r);
  // The one entry is the folder item.plist itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "taken"), fs::directory_iterator()), 1);
}

TEST(FileWrite, AppendsWholeLines) {
  TempDir dir;
  fs::path log = dir / "logs/scan-history.jsonl";
  // The first call also has to create the folder and the file; the second must add to the file,
  // not start it again.
  ASSERT_TRUE(append_whole_line(log, "{\"a\":1}\n"));
  ASSERT_TRUE(append_whole_line(log, "{\"a\":2}\n"));
  EXPECT_EQ(read_file(log), "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_FALSE(append_whole_line(dir.mkdir("folder"), "x\n"));
}

}  // namespace
}  // namespace kestu::core
