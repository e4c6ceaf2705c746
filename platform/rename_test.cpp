/*
 * Runs both renames on real files and folders, each test in its own TempDir. Besides the error
 * code, the tests look at the disk: a refused rename must leave an existing source where it was,
 * and a successful one must carry the contents to the new name.
 */
#include "platform/rename.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RenameNoReplace, MovesWhenTheTargetIsFree) {
  TempDir tmp;
  const fs::path from = tmp.write("a/file", "data");
  const fs::path to = tmp / "b";
  ASSERT_TRUE(rename_no_replace(from, to).has_value());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(testing::read_file(to), "data");
}

TEST(RenameNoReplace, NeverReplacesAnExistingTarget) {
  struct Case {
    const char* what;
    void (*make_target)(const TempDir&, const fs::path&);
  };
  // Three kinds of occupied name. The dangling link matters because a check that follows links,
  // such as fs::exists, would report that name as free.
  const Case cases[] = {
      {"file", [](const TempDir& t, const fs::path& p) { t.write(p.filename(), "theirs"); }},
      {"folder", [](const TempDir&, const fs::path& p) { fs::create_directory(p); }},
      {"dangling link", [](const TempDir&, const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const auto& c : cases) {
    // Each case reuses the names "mine" and "target", so each needs a new folder.
    TempDir tmp;
    const fs::path from = tmp.write("mine", "ours");
    const fs::path to = tmp / "target";
    c.make_target(tmp, to);
    const auto result = rename_no_replace(from, to);
    ASSERT_FALSE(result.has_value()) << c.what;
    // The error_code holds the system's number; comparing it with std::errc goes through the
    // library's mapping to portable conditions.
    EXPECT_EQ(result.error(), std::errc::file_exists) << c.what;
    EXPECT_EQ(testing::read_file(from), "ours") << c.what;
    if (std::string(c.what) == "file") {
      EXPECT_EQ(testing::read_file(to), "theirs");
    }
    if (std::string(c.what) == "dangling link") {
      EXPECT_EQ(fs::read_symlink(to), "nowhere");
    }
  }
}

TEST(RenameNoReplace, APathHoldingNulFailsBeforeTheCall) {
  TempDir tmp;
  const fs::path from = tmp.write("mine", "ours");
  std::string with_nul = (tmp / "x").native();
  // The NUL is appended as a single char because a literal such as "\0y" would be taken as an
  // empty C string and add nothing.
  with_nul += '\0';
  with_nul += "y";
  // The bad path is tried first as the target, then as the source.
  for (const auto& [a, b] : {std::pair{from, fs::path(with_nul)}, std::pair{fs::path(with_nul), tmp / "z"}}) {
    const auto result = rename_no_replace(a, b);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::invalid_argument);
  }
  EXPECT_TRUE(fs::exists(from));
  // Had the name been cut at its NUL, the first call would have moved "mine" to "x".
  EXPECT_FALSE(fs::exists(tmp / "x"));
  EXPECT_FALSE(fs::exists(tmp / "z"));
}

TEST(RenameNoReplace, AMissingSourceGivesTheSystemError) {
  TempDir tmp;
  const auto result = rename_no_replace(tmp / "missing", tmp / "to");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(RenameExchange, SwapsTwoFoldersInOneStep) {
  TempDir tmp;
  tmp.write("old/marker", "old");
  tmp.write("new/marker", "new");
  ASSERT_TRUE(rename_exchange(tmp / "old", tmp / "new").has_value());
  // The markers are read through the folder names, so "old" giving "new" shows that the whole
  // folders changed places.
  EXPECT_EQ(testing::read_file(tmp / "old/marker"), "new");
  EXPECT_EQ(testing::read_file(tmp / "new/marker"), "old");
}

TEST(RenameExchange, FailsAndLeavesBothWhenOneIsMissing) {
  TempDir tmp;
  tmp.write("old/marker", "old");
  const auto result = rename_exchange(tmp / "old", tmp / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(testing::read_file(tmp / "old/marker"), "old");
}

}  // namespace
}  // namespace kestu::platform
