/*
 * Pins the exact contents and order of the folder list for a sample home, so a folder added,
 * dropped or moved fails here.
 */
#include "platform/tool_dirs.h"

#include <gtest/gtest.h>

namespace kestu::platform {
namespace {

TEST(PlatformToolDirs, DistributionFoldersComeLast) {
  const std::filesystem::path home{"/home/me"};
  EXPECT_EQ(platform_tool_dirs(home),
            (std::vector<std::filesystem::path>{home / ".local/share/pnpm", "/home/linuxbrew/.linuxbrew/bin",
                                                "/usr/bin", "/snap/bin"}));
}

}  // namespace
}  // namespace kestu::platform
