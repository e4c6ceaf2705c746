/*
 * Tests the small reading helpers that discovery is built on, one at a time and without running a
 * walk. Tables of cases cover the helpers that work on text, while the others read files laid out
 * in a temporary folder. The reflog tests write lines of one fixed width, so the byte where the
 * tail begins can be worked out and the first surviving entry named exactly. The last group uses
 * repositories made by the installed git, and edits or deletes parts of them to reach the broken
 * states.
 */
#include "engines/projects_discovery.h"

#include "engines/git_test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using testing::TempDir;

struct ResolveCase {
  const char* base;
  const char* text;
  const char* want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type; without it a failing case is printed as raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.base << " + " << c.text; }

class ResolvePath : public ::testing::TestWithParam<ResolveCase> {};

// The native strings are compared because path equality ignores doubled separators and would let
// them through.
TEST_P(ResolvePath, Normalises) { EXPECT_EQ(resolve_path(GetParam().base, GetParam().text).native(), GetParam().want); }

// In the second case ".." removes "wt", so the result starts at "/r/main". The fourth has more
// ".." than components: the surplus ones stop at the root and "x" lands directly below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePath,
    ::testing::Values(ResolveCase{"/r/wt", "/abs/x", "/abs/x"},
                      ResolveCase{"/r/wt", "../main/.git/worktrees/wt", "/r/main/.git/worktrees/wt"},
                      ResolveCase{"/r/wt", "./a/./b/", "/r/wt/a/b"}, ResolveCase{"/r", "../../../x", "/x"},
                      ResolveCase{"/r/.git/worktrees/wt", "../..", "/r/.git"}));

TEST(FileNameText, LastComponent) {
  EXPECT_EQ(file_name_text("/a/main.git"), "main.git");
  // The standard filename() of a path with a trailing slash is empty, so the helper has to handle
  // this form itself.
  EXPECT_EQ(file_name_text("/a/b/"), "b");
  // A lone 0xE9 byte is not valid UTF-8 and comes back as the three bytes of the replacement
  // character U+FFFD.
  EXPECT_EQ(file_name_text("/a/caf\xe9"), "caf\xef\xbf\xbd");
  EXPECT_EQ(file_name_text("/"), "");
}

TEST(ReadSmallText, OnlySmallRegularUtf8Files) {
  TempDir dir;
  EXPECT_EQ(read_small_text(dir.write("ok", "hello")), "hello");
  // 4,096 bytes is the largest size accepted; the next case is one byte over and gives none, not a
  // shortened text.
  EXPECT_EQ(read_small_text(dir.write("full", std::string(4096, 'a'))), std::string(4096, 'a'));
  EXPECT_EQ(read_small_text(dir.write("big", std::string(4097, 'a'))), std::nullopt);
  EXPECT_EQ(read_small_text(dir.write("bytes", "\xff\xfe")), std::nullopt);
  EXPECT_EQ(read_small_text(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_small_text(dir.mkdir("folder")), std::nullopt);
  // The link's target was read successfully above, so a refusal here can only come from the link
  // itself.
  fs::create_symlink(dir / "ok", dir / "link");
  EXPECT_EQ(read_small_text(dir / "link"), std::nullopt);
}

// A named pipe where a small git file is expected must not block the walk.
TEST(ReadSmallText, NamedPipeIsNotWaitedFor) {
  TempDir dir;
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A regression
  // would therefore show as a test that hangs, not as a failed expectation.
  ASSERT_EQ(::mkfifo((dir / "HEAD").c_str(), 0644), 0);
  EXPECT_EQ(read_small_text(dir / "HEAD"), std::nullopt);
  EXPECT_EQ(branch_of(dir.path()), std::nullopt);
  dir.mkdir("logs");
  ASSERT_EQ(::mkfifo((dir / "logs/HEAD").c_str(), 0644), 0);
  const GitActivity activity = read_git_activity(dir.path());
  EXPECT_TRUE(activity.reflog_days.empty());
}

struct BranchCase {
  const char* head;
  std::optional<std::string> want;
};

void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.head; }

class BranchOf : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchOf, ReadsHead) {
  TempDir dir;
  dir.write("HEAD", GetParam().head);
  EXPECT_EQ(branch_of(dir.path()), GetParam().want);
}

// Space around the line and a missing space after "ref:" are accepted, and a branch name keeps its
// own slashes. A ref with nothing after "refs/heads/" gives no branch instead of an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, BranchOf,
                         ::testing::Values(BranchCase{"ref: refs/heads/main\n", "main"},
                                           BranchCase{"  ref:refs/heads/feature/x  ", "feature/x"},
                                           BranchCase{"ref: refs/heads/", std::nullopt},
                                           BranchCase{"ref: refs/remotes/origin/main", std::nullopt},
                                           BranchCase{"0123456789abcdef0123456789abcdef01234567\n", std::nullopt}));

// The components run from the project folder down to the file, without the project's own name.
struct NeverCase {
  const char* pattern;
  std::vector<std::string> components;
  bool want;
};

void PrintTo(const NeverCase& c, std::ostream* os) { *os << c.pattern; }

class NeverPattern : public ::testing::TestWithParam<NeverCase> {};

TEST_P(NeverPattern, Matches) {
  EXPECT_EQ(never_pattern_matches(GetParam().pattern, GetParam().components), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeverPattern,
                         ::testing::Values(NeverCase{"*.blend", {"scenes", "city.blend"}, true},
                                           NeverCase{"*.blend", {"scenes", "city.blend1"}, false},
                                           NeverCase{"textures/", {"textures", "a.png"}, true},
                                           NeverCase{"textures/", {"art", "textures", "a.png"}, false},
                                           NeverCase{"**/Content", {"Game", "Content", "a.uasset"}, true},
                                           NeverCase{"Saved/Config", {"Saved", "Config", "x.ini"}, true},
                                           NeverCase{"Saved/Config", {"Saved", "Logs", "x.ini"}, false},
                                           NeverCase{"Saved/Config", {"Saved"}, false},
                                           NeverCase{"Assets", {"Assets", "x"}, true}));

// Reflog lines of exactly 128 bytes with times base + index.
constexpr std::int64_t kBase = 1700000000;

// The tests' byte arithmetic depends on this width. The ids, identity, ten-digit time and zone up
// to and including the tab take 111 bytes, and the message brings the line to 126.
std::string reflog_line(int index) {
  std::string line = std::string(40, '0') + " " + std::string(40, '1') + " Ada <a@b.c> " +
                     std::to_string(kBase + index) + " +0000\tcommit: change ";
  // Pads to 127 so that the newline makes 128. The times must keep ten digits for this to hold,
  // which they do up to index 2,399.
  line.resize(127, 'x');
  return line + "\n";
}

class ReflogTail : public ::testing::Test {
 protected:
  // 2,400 lines (307,200 bytes) and then `trailer`.
  GitActivity read_with_trailer(const std::string& trailer) {
    std::string log;
    for (int i = 0; i < 2400; ++i) log += reflog_line(i);
    log += trailer;
    dir.write("git/logs/HEAD", log);
    return read_git_activity(dir / "git");
  }
  TempDir dir;
};

TEST_F(ReflogTail, OnlyTheLast256KiBAreRead) {
  // The tail starts exactly at line 352 (307,200 - 262,144 = 352 * 128).
  const GitActivity activity = read_with_trailer("");
  // 262,144 / 128 = 2,048 whole lines, which are the indexes 352 to 2,399.
  ASSERT_EQ(activity.reflog_days.size(), 2048u);
  EXPECT_EQ(activity.reflog_times.front(), kBase + 352);
  EXPECT_EQ(activity.newest_reflog, kBase + 2399);
  EXPECT_EQ(activity.reflog_times.size(), activity.reflog_days.size());
  EXPECT_EQ(activity.index_time, std::nullopt);
}

TEST_F(ReflogTail, ACutLineCountsWhenItStillParses) {
  // A 64-byte trailer moves the cut 64 bytes into line 352, inside its second
  // id: the rest still holds the identity and the time.
  const GitActivity activity = read_with_trailer(std::string(63, '#') + "\n");
  ASSERT_EQ(activity.reflog_days.size(), 2048u);
  EXPECT_EQ(activity.reflog_times.front(), kBase + 352);
}

TEST_F(ReflogTail, ACutLineThatNoLongerParsesIsSkipped) {
  // 110 bytes: the cut falls in line 352's message, after its tab.
  const GitActivity activity = read_with_trailer(std::string(109, '#') + "\r\n");
  ASSERT_EQ(activity.reflog_days.size(), 2047u);
  EXPECT_EQ(activity.reflog_times.front(), kBase + 353);
}

// Real repositories: worktrees, a detached HEAD, git files.
class GitEvidence : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test sees an empty `main`.
    if (!fx.git()) GTEST_SKIP() << "git is not installed";
    main = fx.init("main");
    fx.dir().write("main/a.txt", "a");
    // This one commit creates the index and the single reflog entry that the activity test
    // expects.
    fx.commit_all(main, "first");
  }
  test::GitFixture fx;
  fs::path main;
};

TEST_F(GitEvidence, ActivityOfARepository) {
  const auto git_folder = git_folder_of(main);
  ASSERT_EQ(git_folder, main / ".git");
  const GitActivity activity = read_git_activity(*git_folder);
  EXPECT_TRUE(activity.index_time.has_value());
  ASSERT_EQ(activity.reflog_days.size(), 1u);
  EXPECT_TRUE(activity.reflog_days[0].is_commit);
  EXPECT_EQ(activity.newest_reflog, activity.reflog_times[0]);
}

TEST_F(GitEvidence, LinkedWorktreeWithARelativeGitFile) {
  fx.run(main, {"worktree", "add", "-q", "-b", "feature", "../wt"});
  const fs::path wt = fx.dir() / "wt";
  // Point the worktree at its git folder by a relative path.
  std::ofstream(wt / ".git", std::ios::trunc) << "gitdir: ../main/.git/worktrees/wt\n";

  // The ".." is still in the path: the relative target is only joined to the worktree folder here,
  // while repoPath below comes out without it.
  EXPECT_EQ(git_folder_of(wt), wt / "../main/.git/worktrees/wt");
  const auto linked = read_checkout(wt);
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->linked);
  EXPECT_EQ(linked->repoName, "main");
  EXPECT_EQ(linked->repoPath, main);
  // The temporary folder may itself lie behind a link, so `repo` is compared with the canonical
  // form and repoPath with the plain one.
  EXPECT_EQ(linked->repo, fs::canonical(main));
  EXPECT_EQ(linked->branch, "feature");

  // The main checkout has facts only because a linked worktree exists; the same repository without
  // one gives none.
  const auto primary = read_checkout(main);
  ASSERT_TRUE(primary);
  EXPECT_FALSE(primary->linked);
  EXPECT_EQ(primary->repoName, "main");
  EXPECT_EQ(primary->branch, "main");
}

TEST_F(GitEvidence, MainCheckoutWhoseWorktreeIsGoneHasNoFacts) {
  fx.run(main, {"worktree", "add", "-q", "-b", "feature", "../wt"});
  // Deleting the folder leaves git's own record of the worktree under ".git/worktrees" until it is
  // pruned, so that record alone must not count as a linked worktree.
  fs::remove_all(fx.dir() / "wt");
  EXPECT_EQ(read_checkout(main), std::nullopt);
}

TEST_F(GitEvidence, PlainRepositoryHasNoCheckoutFacts) { EXPECT_EQ(read_checkout(main), std::nullopt); }

TEST_F(GitEvidence, DetachedHeadHasNoBranch) {
  fx.run(main, {"worktree", "add", "-q", "--detach", "../wt"});
  const auto linked = read_checkout(fx.dir() / "wt");
  // A detached HEAD loses only the branch; the other checkout facts are still reported.
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->branch, std::nullopt);
  fx.run(main, {"checkout", "-q", "--detach"});
  EXPECT_EQ(branch_of(main / ".git"), std::nullopt);
}

TEST_F(GitEvidence, GitFileThatPointsNowhere) {
  // The line is well formed but its target does not exist, which must give none just as the file
  // without a "gitdir:" line does below.
  const fs::path broken = fx.dir().write("broken/.git", "gitdir: /no/such/folder\n").parent_path();
  EXPECT_EQ(git_folder_of(broken), std::nullopt);
  EXPECT_EQ(read_checkout(broken), std::nullopt);
  fx.dir().write("junk/.git", "not a git file");
  EXPECT_EQ(git_folder_of(fx.dir() / "junk"), std::nullopt);
}

}  // namespace
}  // namespace kestu::engines
