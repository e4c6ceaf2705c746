#include "scanner/walk_sets.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestu::scanner {
namespace {

struct ExcludedGuard {
  explicit ExcludedGuard(std::vector<fs::path> folders) { set_excluded_folders(std::move(folders)); }
  ~ExcludedGuard() { set_excluded_folders({}); }
};

TEST(SkipSet, FixedPathsExcludedFoldersAndMediaLibraries) {
  testing::ScopedEnv home("HOME", "/home/dev");
  ExcludedGuard excluded({"/home/dev/secret", "/data/"});
  const SkipSet skip = default_skip_set();
  EXPECT_EQ(skip.fixed.size(), 21u);
  struct Case {
    const char* path;
    bool skipped;
  };
  const Case cases[] = {
      {"/System", true},
      {"/System/", true},
      {"/System/Library", false},  // reached only through /System, which is never entered
      {"/dev", true},
      {"/private/var/vm", true},
      {"/home/dev/.Trash", true},
      {"/home/dev/Library/Containers", true},
      {"/home/dev/Library/Containers2", false},
      {"/home/dev/Library/Caches", false},
      {"/home/dev/secret", true},
      {"/home/dev/secret/inner", true},
      {"/home/dev/secret2", false},
      {"/data", true},
      {"/home/dev/Pictures/Photos.photoslibrary", true},
      {"/x/Music.musiclibrary", true},
      {"/x/TV.tvlibrary", true},
      {"/x/Old.photolibrary", true},
      {"/x/Old.aplibrary", true},
      {"/x/Photos.PHOTOSLIBRARY", false},
      {"/x/photoslibrary", false},
  };
  for (const auto& c : cases) {
    const fs::path p(c.path);
    const std::string name = (c.path[std::strlen(c.path) - 1] == '/') ? p.parent_path().filename() : p.filename();
    EXPECT_EQ(must_not_enter(skip, p, name), c.skipped) << c.path;
  }
}

TEST(SkipSet, WithoutHomeOnlySystemPaths) {
  testing::ScopedEnv home("HOME", std::nullopt);
  const SkipSet skip = default_skip_set();
  EXPECT_EQ(skip.fixed.size(), 11u);
  EXPECT_TRUE(skip.fixed.contains(fs::path("/.vol")));
}

TEST(SkipSet, TakesACopyOfTheExcludedList) {
  ExcludedGuard excluded({"/a"});
  const SkipSet skip = default_skip_set();
  set_excluded_folders({"/b"});
  EXPECT_TRUE(must_not_enter(skip, "/a/x", "x"));
  EXPECT_FALSE(must_not_enter(skip, "/b", "b"));
  EXPECT_TRUE(is_excluded("/b/c"));
  EXPECT_FALSE(is_excluded("/a"));
  EXPECT_FALSE(is_excluded("/bc"));
}

TEST(VisitedSet, EachPairOnce) {
  auto visited = std::make_unique<VisitedSet>();
  EXPECT_TRUE(visited->first_visit(1, 42));
  EXPECT_FALSE(visited->first_visit(1, 42));
  EXPECT_TRUE(visited->first_visit(2, 42));
  EXPECT_FALSE(visited->first_visit(2, 42));
}

TEST(VisitedSet, ShardFromTheInodeAlone) {
  EXPECT_EQ(VisitedSet::shard_of(0), 0u);
  EXPECT_EQ(VisitedSet::shard_of(1), 0x9e3779b97f4a7c15ULL >> 58);
  // Neighbouring inodes fall into different shards.
  EXPECT_NE(VisitedSet::shard_of(1000), VisitedSet::shard_of(1001));
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_LT(VisitedSet::shard_of(i * 7919), 64u);
}

TEST(ErrorList, CountsAllKeeps200) {
  ScanToken token;
  ErrorList errors;
  for (int i = 0; i < 250; ++i)
    errors.record(token, "/x/" + std::to_string(i), std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(token.errors.load(), 250u);
  auto kept = errors.take();
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept[0].path, "/x/0");
  EXPECT_EQ(kept[0].message, "Permission denied (os error 13)");
  EXPECT_TRUE(errors.take().empty());
}

TEST(WalkTotals, SumsAndNewestByMaximum) {
  WalkTotals a{10, 8, 4, 2, 1, 100};
  a += WalkTotals{5, 5, 0, 1, 2, 50};
  EXPECT_EQ(a, (WalkTotals{15, 13, 4, 3, 3, 100}));
}

}  // namespace
}  // namespace kestu::scanner
