/*
 * Checks the git runner and the verdicts built on it from two sides. GitTest asks a real git about
 * repositories made on disk and is skipped where there is none. FakeGitTest mostly puts a shell
 * script in git's place, to see which arguments, environment and input reach it and how exit
 * codes, signals and hangs come back. The program `git_binary` answers is shared by the whole
 * process, so tests that replace it put the installed one back, in TearDown or as their last step.
 */
#include "engines/git.h"

#include "engines/git_test_support.h"
#include "scanner/pool.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using test::GitFixture;

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fx.git()) GTEST_SKIP() << "git is not installed";
    set_git_binary_for_testing(fx.git());
  }
  // Runs after a skipped SetUp too; GoogleTest leaves out only the test body then.
  void TearDown() override { set_git_binary_for_testing(test::installed_git()); }

  // A repository with every kind of candidate:
  //   build/      ignored by "build/"
  //   logs/       contents ignored by "logs/*" (only the probe is ignored)
  //   dist/       tracked
  //   keep/       tracked only through keep/.gitkeep
  //   tmp/        neither tracked nor ignored
  //   notes.log   ignored by "*.log"
  fs::path make_repo() {
    const fs::path repo = fx.init("repo");
    fx.dir().write("repo/.gitignore", "build/\nlogs/*\n*.log\n");
    fx.dir().write("repo/build/out.o", "o");
    fx.dir().write("repo/logs/a.txt", "a");
    fx.dir().write("repo/dist/bundle.js", "js");
    fx.dir().write("repo/keep/.gitkeep", "");
    fx.dir().write("repo/notes.log", "log");
    fx.commit_all(repo);
    // Written after the commit, so tmp/ stays untracked.
    fx.dir().write("repo/tmp/x", "x");
    return repo;
  }

  GitFixture fx;
};

TEST_F(GitTest, TrackedAndIgnoredCandidates) {
  const fs::path repo = make_repo();
  // logs is named only as logs/.kestu-probe, and cutting off the probe name gives the candidate
  // back. keep holds nothing but .gitkeep, which is_placeholder drops, so it is in neither list.
  const auto verdicts = git_verdicts(repo, {"build", "logs", "dist", "keep", "tmp", "notes.log"});
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"dist"}));
  EXPECT_EQ(verdicts->ignored, (std::vector<std::string>{"build", "logs", "notes.log"}));
}

TEST_F(GitTest, AnyOtherTrackedFileMakesTheFolderTracked) {
  const fs::path repo = make_repo();
  fx.dir().write("repo/keep/readme.txt", "r");
  fx.commit_all(repo);
  const auto verdicts = git_verdicts(repo, {"keep"});
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"keep"}));
}

// check-ignore settles the candidates it names as untracked; tracked paths
// that an ignore pattern also matches must still come out tracked.
TEST_F(GitTest, TrackedPathsUnderIgnorePatternsStayTracked) {
  const fs::path repo = fx.init("repo");
  // out, kept.tmp, stub and [ab]x match a pattern here and also have entries in the index; cache
  // and ax match one and have none; skipped matches none.
  fx.dir().write("repo/.gitignore", "out/\n*.tmp\ncache/\nstub/\n*x\n");
  fx.dir().write("repo/out/forced.o", "o");
  fx.dir().write("repo/kept.tmp", "t");
  fx.dir().write("repo/stub/.gitkeep", "");
  fx.dir().write("repo/[ab]x/file", "f");
  fx.dir().write("repo/skipped/file", "s");
  // Without -f git refuses to add ignored paths, and without --literal-pathspecs it would read
  // [ab]x/file as a glob.
  fx.run(repo, {"--literal-pathspecs", "add", "-f", "--", ".gitignore", "out/forced.o", "kept.tmp", "stub/.gitkeep",
                "[ab]x/file", "skipped/file"});
  fx.run(repo, {"commit", "-q", "-m", "forced"});
  // The entry stays in the index with this flag set, so ls-files still has to report it.
  fx.run(repo, {"update-index", "--skip-worktree", "skipped/file"});
  fx.dir().write("repo/cache/x", "x");
  const auto verdicts = git_verdicts(repo, {"out", "kept.tmp", "cache", "stub", "[ab]x", "skipped", "ax"});
  ASSERT_TRUE(verdicts);
  // In the order asked. stub is missing because its one tracked file is a placeholder; [ab]x has
  // glob characters, so it is listed whatever check-ignore said about it.
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"out", "kept.tmp", "[ab]x", "skipped"}));
  // Sorted by bytes, not in the order asked: '[' (0x5b) comes before 'a' (0x61).
  EXPECT_EQ(verdicts->ignored, (std::vector<std::string>{"[ab]x", "ax", "cache", "kept.tmp", "out", "stub"}));
}

TEST_F(GitTest, IgnoredCandidatesNeedNoListing) {
  const fs::path repo = make_repo();
  const fs::path real_git = *fx.git();
  // A git whose ls-files fails: the verdicts come from check-ignore alone.
  const fs::path git =
      testing::write_script(fx.dir() / "git", "case \" $* \" in *\" ls-files \"*) exit 128;; esac\nexec '" +
                                                  real_git.string() + "' \"$@\"\n");
  set_git_binary_for_testing(git);
  // check-ignore names both candidates themselves, so no argument is left for ls-files and it
  // never runs.
  const auto verdicts = git_verdicts(repo, {"build", "notes.log"});
  ASSERT_TRUE(verdicts);
  EXPECT_TRUE(verdicts->tracked.empty());
  EXPECT_EQ(verdicts->ignored, (std::vector<std::string>{"build", "notes.log"}));
  // A candidate check-ignore leaves open is listed, and the failure shows.
  EXPECT_EQ(git_verdicts(repo, {"build", "logs"}), std::nullopt);
}

TEST_F(GitTest, NothingIgnoredIsStillAnAnswer) {
  const fs::path repo = make_repo();
  // check-ignore exits with 1 when it ignores none of the paths, which counts as an answer and not
  // as a failure.
  const auto verdicts = git_verdicts(repo, {"tmp", "dist"});
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"dist"}));
  EXPECT_TRUE(verdicts->ignored.empty());
}

TEST_F(GitTest, NoCandidatesNeedsNoGit) {
  set_git_binary_for_testing(std::nullopt);
  // With no git set, empty verdicts can come only from the early return for an empty list, ahead
  // of the lookup of git.
  EXPECT_EQ(git_verdicts(fx.dir().path(), {}), GitVerdicts{});
}

TEST_F(GitTest, NoGitGivesNoAnswer) {
  const fs::path repo = make_repo();
  set_git_binary_for_testing(std::nullopt);
  EXPECT_EQ(git_verdicts(repo, {"build"}), std::nullopt);
}

TEST_F(GitTest, NotARepositoryGivesNoAnswer) {
  const fs::path plain = fx.dir().mkdir("plain");
  // Outside a repository check-ignore exits with 128, neither 0 nor 1, so there is no answer.
  EXPECT_EQ(git_verdicts(plain, {"build"}), std::nullopt);
}

// A GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE in the program's environment must
// not make git read another repository or index.
TEST_F(GitTest, GitVariablesOfTheEnvironmentAreNotPassedOn) {
  const fs::path repo = make_repo();
  const fs::path other = fx.init("other");
  // The test gives `other` neither ignore rules nor a dist/, so a git led there by these variables
  // could not produce the verdicts expected below.
  testing::ScopedEnv dir("GIT_DIR", (other / ".git").string());
  testing::ScopedEnv tree("GIT_WORK_TREE", other.string());
  testing::ScopedEnv index("GIT_INDEX_FILE", (other / ".git/index").string());
  const auto verdicts = git_verdicts(repo, {"build", "dist"});
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"dist"}));
  EXPECT_EQ(verdicts->ignored, (std::vector<std::string>{"build"}));
}

TEST_F(GitTest, NamesThatAreNotUtf8AreAskedAsBytes) {
  const fs::path repo = fx.init("repo");
  fx.dir().write("repo/d\xff/kept.txt", "k");
  fx.commit_all(repo);
  const auto verdicts = git_verdicts(repo, {"d\xff"});
  ASSERT_TRUE(verdicts);
  // The byte 0xff never occurs in UTF-8. Git and the search for tracked paths work on the raw
  // bytes; only the returned text has U+FFFD (ef bf bd) in its place.
  EXPECT_EQ(verdicts->tracked, (std::vector<std::string>{"d\xef\xbf\xbd"}));
}

TEST_F(GitTest, StatusJobRunsOnlyGitRootsAndKeepsOrder) {
  const fs::path repo = make_repo();
  const fs::path second = fx.init("second");
  fx.dir().write("second/.gitignore", "target/\n");
  fx.commit_all(second);
  const fs::path stranger = fx.dir().mkdir("stranger");
  // stranger is not among the roots and is dropped. second/sub is a root without candidates, so it
  // gets empty verdicts without a git run, though the folder is never made.
  const std::vector<GitJobItem> items = {
      {repo, {"build", "dist"}}, {stranger, {"x"}}, {second, {"target"}}, {second / "sub", {}}};
  // In an arena of 1 thread the three kept items form one piece (grain (3+1-1)/1 = 3), in one of 4
  // three pieces (grain (3+4-1)/4 = 1). The results must be the same.
  for (int workers : {1, 4}) {
    // The process's own foreground pool: pools live as long as the process.
    scanner::reset_scan_pools_for_testing(workers);
    scanner::ScanPool& pool = scanner::scan_pool(true);
    std::vector<GitJobResult> results;
    pool.run([&] { results = git_status_job({repo, second, second / "sub"}, items); });
    ASSERT_EQ(results.size(), 3u) << workers;
    EXPECT_EQ(results[0].first, repo);
    // The first list is `tracked`, the second `ignored`.
    EXPECT_EQ(results[0].second, (GitVerdicts{{"dist"}, {"build"}}));
    EXPECT_EQ(results[1].first, second);
    EXPECT_EQ(results[1].second, (GitVerdicts{{}, {"target"}}));
    EXPECT_EQ(results[2].second, GitVerdicts{});
  }
}

// Fake gits show what the runner passes and how it treats a git that misbehaves.
class FakeGitTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(FakeGitTest, ArgumentsAndEnvironment) {
  // Prints one argument per line, so "a b" on a single line shows that no shell split it, then the
  // variables of interest in sorted order.
  const fs::path git = testing::write_script(dir / "git", R"(for a in "$@"; do printf '%s\n' "$a"; done
echo ---
env | grep -E '^(GIT_|LC_ALL=|KESTU_PROBE_VAR=)' | sort
)");
  testing::ScopedEnv probe("KESTU_PROBE_VAR", "kept");
  testing::ScopedEnv git_dir("GIT_DIR", "/elsewhere");
  testing::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
  const auto out = run_git(git, dir.path(), {"ls-files", "a b", "--"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 0);
  // GIT_DIR is gone and LC_ALL replaced, while an unrelated variable passes through.
  EXPECT_EQ(out->output, "-C\n" + dir.path().string() +
                             "\n-c\ncore.fsmonitor=false\n-c\ncore.quotepath=false\nls-files\na b\n--\n---\n"
                             "GIT_OPTIONAL_LOCKS=0\nGIT_TERMINAL_PROMPT=0\nKESTU_PROBE_VAR=kept\nLC_ALL=C\n");
}

TEST_F(FakeGitTest, InputReachesGitAndExitCodeIsKept) {
  const fs::path git = testing::write_script(dir / "git", "cat\nexit 3\n");
  // More than a Linux pipe holds by default (64 KiB). cat writes while it reads, so a runner that
  // wrote all input before reading any output would block for good.
  std::string input(300000, 'x');
  // The explicit length 4 keeps the leading NUL, at which a plain C string would end.
  input += std::string("\0end", 4);
  const auto out = run_git(git, dir.path(), {}, input);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 3);
  EXPECT_EQ(out->output, input);
}

TEST_F(FakeGitTest, GitThatIgnoresItsInputDoesNotHurt) {
  const fs::path git = testing::write_script(dir / "git", "exec 0<&-\necho done\n");
  // Too much to fit in the pipe, so writing is still going on when the last reader closes. The
  // write then fails with EPIPE, and run_git stops writing but reads the output to its end.
  const auto out = run_git(git, dir.path(), {}, std::string(4'000'000, 'y'));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->output, "done\n");
}

TEST_F(FakeGitTest, SignalGivesMinusOne) {
  const fs::path git = testing::write_script(dir / "git", "echo partial\nkill -9 $$\n");
  const auto out = run_git(git, dir.path(), {});
  ASSERT_TRUE(out);
  // A git ended by a signal still yields a GitOutput; git_verdicts rejects it by its code.
  EXPECT_EQ(out->code, -1);
}

TEST_F(FakeGitTest, HangingGitIsKilledAtTheDeadline) {
  const fs::path marker = dir / "child.pid";
  // The script leaves the pid of its background child in the marker file, so the test can look for
  // that process after the kill.
  const fs::path git = testing::write_script(dir / "git", "sleep 600 &\necho $! > " + marker.string() + "\nwait\n");
  const auto out = run_git(git, dir.path(), {}, std::nullopt, std::chrono::milliseconds(300));
  EXPECT_EQ(out, std::nullopt);
  // The whole process group went with it: the background sleep is gone too.
  const pid_t child = std::stoi(testing::read_file(marker));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        // Gone, or a zombie waiting for its reaper.
        const std::string stat = testing::read_file("/proc/" + std::to_string(child) + "/stat");
        // Signal 0 only tests whether the pid exists, and a zombie still does. Its state follows
        // the name in parentheses in /proc/<pid>/stat, hence ") Z ".
        return ::kill(child, 0) != 0 || stat.find(") Z ") != std::string::npos;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(5)));
}

// A program that cannot be started is told apart from one that ran and failed, which would give an
// exit code.
TEST_F(FakeGitTest, MissingProgramGivesNone) { EXPECT_EQ(run_git(dir / "no-such-git", dir.path(), {}), std::nullopt); }

TEST_F(FakeGitTest, FailingCheckIgnoreGivesNoVerdict) {
  // ls-files answers, check-ignore fails with 128.
  const fs::path git = testing::write_script(dir / "git", R"(case " $* " in *" ls-files "*) exit 0;; esac
exit 128
)");
  set_git_binary_for_testing(git);
  EXPECT_EQ(git_verdicts(dir.path(), {"build"}), std::nullopt);
  set_git_binary_for_testing(test::installed_git());
}

TEST_F(FakeGitTest, ProbeAndDotSlashAreStripped) {
  const fs::path git = testing::write_script(dir / "git", R"(case " $* " in *" ls-files "*) exit 0;; esac
printf './build\0build/.kestu-probe\0/.kestu-probe\0logs/.kestu-probe\0'
exit 0
)");
  set_git_binary_for_testing(git);
  const auto verdicts = git_verdicts(dir.path(), {"build", "logs"});
  ASSERT_TRUE(verdicts);
  // "./build" and "build/.kestu-probe" both become "build" and are merged. The bare probe name is
  // 13 characters, just past the length check (13 > 12), and leaves an empty text.
  EXPECT_EQ(verdicts->ignored, (std::vector<std::string>{"", "build", "logs"}));
  set_git_binary_for_testing(test::installed_git());
}

TEST(GitBinary, FindsTheInstalledGit) {
  // Setting none also marks the slot as resolved, so git_binary does not go on to search the
  // candidates.
  set_git_binary_for_testing(std::nullopt);
  EXPECT_EQ(git_binary(), std::nullopt);
  set_git_binary_for_testing(test::installed_git());
  EXPECT_EQ(git_binary(), test::installed_git());
}

}  // namespace
}  // namespace kestu::engines
