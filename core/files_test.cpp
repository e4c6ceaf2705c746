/*
 * Tries read_regular_file on real files, folders, devices, pipes and links, where everything it
 * will not read comes back as none.
 */
#include "core/files.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestu::core {
namespace {

using kestu::testing::TempDir;

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheCap) {
  TempDir dir;
  dir.write("five", "12345");
  EXPECT_EQ(read_regular_file(dir / "five", 5), "12345");
  // The cap is inclusive, and a file over it gives none, not its first four bytes.
  EXPECT_EQ(read_regular_file(dir / "five", 4), std::nullopt);
  EXPECT_EQ(read_regular_file(dir / "missing", 5), std::nullopt);
  EXPECT_EQ(read_regular_file(dir.mkdir("folder"), 5), std::nullopt);
  // This device never runs out of bytes, so it has to be refused for its type.
  EXPECT_EQ(read_regular_file("/dev/zero", 5), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(read_regular_file(dir / "pipe", 5), std::nullopt);  // returns at once, no writer needed
  EXPECT_EQ(read_regular_file(dir / "pipe", 5, FollowLinks::Yes), std::nullopt);
}

TEST(ReadRegularFile, FollowsAFinalLinkOnlyWhenAsked) {
  TempDir dir;
  dir.write("target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  // One byte is well under the cap of 10, so only the link can be the reason for none.
  EXPECT_EQ(read_regular_file(dir / "link", 10), std::nullopt);
  EXPECT_EQ(read_regular_file(dir / "link", 10, FollowLinks::Yes), "x");
}

}  // namespace
}  // namespace kestu::core
