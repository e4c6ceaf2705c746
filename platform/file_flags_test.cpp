#include "platform/file_flags.h"

#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;

// Sets or clears one flag; false when the file system or our rights refuse.
bool change_flag(const fs::path& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(FileFlags, ReadsTheLockingFlagsAndNeverFollowsALink) {
  testing::TempDir dir;
  const fs::path file = dir.write("f", "x");
  fs::create_symlink(file, dir / "link");
  const auto plain = read_file_flags(file);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->locked());
  EXPECT_FALSE(read_file_flags(dir.path())->locked());
  EXPECT_EQ(read_file_flags(dir / "link").error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_file_flags(dir / "missing").error(), std::errc::no_such_file_or_directory);

  if (!change_flag(file, FS_APPEND_FL, true)) GTEST_SKIP() << "this file system or user cannot set file flags";
  const auto append = read_file_flags(file);
  ASSERT_TRUE(change_flag(file, FS_APPEND_FL, false));
  ASSERT_TRUE(append.has_value());
  EXPECT_TRUE(append->append_only);
  EXPECT_FALSE(append->immutable);
  EXPECT_TRUE(append->locked());
}

}  // namespace
}  // namespace kestu::platform
