/*
 * Checks the parallel folder walk against a plain walk on one thread that works out the same
 * summary by definition. The PlanWalk tests run once per pool size; their fixture asks for a fresh
 * pool before each test and takes the process-wide test hooks off after it. Trees are made in a
 * temporary folder, walked, and compared as whole summaries or by field. Two tests may need
 * another user or mounts of their own: they build the tree, start again through a helper, and
 * check the fixture handed to that second run. The remaining tests cover merge, pattern_matches,
 * item_fingerprint and remeasure_item directly.
 */
#include "apply/walk.h"

#include "apply/rerun_test_support.h"
#include "platform/thread_name.h"
#include "scanner/list.h"
#include "testing/testing.h"

#include <oneapi/tbb/parallel_for.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace kestu::apply {
namespace {

using testing::TempDir;
using testing_support::rerun_fixture;

const std::vector<std::string> all_markers(MARKER_NAMES.begin(), MARKER_NAMES.end());

// Stands in for the `dev` of a Fingerprint. It uses lstat, so for a link it would give the device
// that holds the link, not the target's.
std::uint64_t walk_device_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_dev;
}

// The summary by definition: one folder after the other, on this thread.
WalkSummary reference_walk(const fs::path& folder, const std::string& rel, std::uint64_t dev) {
  // Starting from the empty summary makes an empty folder yield zeros.
  WalkSummary sum;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st;
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    const std::string name = entry.path().filename().string();
    // Paths are relative to the walked root, with no leading "/": "a" at the top, then "a/b". They
    // must have the same form as the walk's own, since whole summaries are compared, marker paths
    // included.
    const std::string path = rel.empty() ? name : rel + "/" + name;
    WalkSummary one;
    one.entries = 1;
    // st_blocks counts units of 512 bytes, so this is the space taken on disk, not the length: a
    // file with 8 blocks adds 4096. Folders and links add nothing.
    if (S_ISREG(st.st_mode)) one.inside_bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    one.newest = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // Change time in nanoseconds: 2 s and 5 ns give 2000000005. The sum is formed signed, so a
    // time before 1970 is negative, and only then cast, which wraps it modulo 2^128 as the
    // additions do.
    one.change_sum = static_cast<u128>(static_cast<__int128>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
    for (const auto& m : all_markers)
      if (pattern_matches(m, name)) one.marker = Marker{name, path};
    // directory_iterator gives entries in no fixed order. That does no harm, because merge adds
    // the counts and picks the later time and the smaller marker path whatever the order.
    sum = merge(sum, one);
    // The mode comes from lstat, so a link to a folder is not a folder here and is not entered.
    if (S_ISDIR(st.st_mode)) sum = merge(sum, reference_walk(entry.path(), path, dev));
  }
  return sum;
}

// A random tree: folders up to depth 6, files of random sizes, links, and
// a few markers.
void grow_tree(const fs::path& root, std::mt19937& rng, int depth) {
  fs::create_directories(root);
  // Zero is allowed, so empty folders turn up as well.
  const int entries = std::uniform_int_distribution<int>(0, 7)(rng);
  for (int i = 0; i < entries; ++i) {
    const fs::path p = root / ("e" + std::to_string(i));
    // Of ten equally likely draws, three make a folder, one a link, one a `.git` folder, one an
    // `.env.local` file and four a plain file. At depth 6 the folder draws make nothing, which
    // ends the recursion.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
      case 1:
      case 2:
        if (depth < 6) grow_tree(p, rng, depth + 1);
        break;
      case 3:
        // The name can be taken already when a `.git` folder is grown a second time, so it is
        // checked first. symlink_status looks at the name itself; exists alone would follow a
        // dangling link and report nothing there.
        if (std::error_code ec; !fs::exists(fs::symlink_status(p))) fs::create_symlink("../elsewhere", p, ec);
        break;
      case 4:
        // Passing depth 6 keeps folders out of `.git`. A second draw in the same parent adds to
        // the `.git` that is already there.
        if (depth < 6) grow_tree(root / ".git", rng, 6);
        break;
      case 5: {
        std::ofstream(root / ".env.local") << "A=1";
      } break;
      default: {
        std::ofstream out(p, std::ios::binary);
        out << std::string(std::uniform_int_distribution<int>(0, 20000)(rng), 'x');
      }
    }
  }
}

// The parameter is the number of pool workers. A new fixture object is made for each test, so
// `dir` and `token` start fresh every time.
class PlanWalk : public ::testing::TestWithParam<int> {
 protected:
  // The temporary folder is opened to other users because the test of an unreadable folder may
  // look at it again as a different user.
  void SetUp() override {
    reset_plan_pool_for_testing(GetParam());
    ::chmod(dir.path().c_str(), 0755);
  }
  // Both hooks are process-wide and would leak into later tests. TearDown also runs after a failed
  // ASSERT, so they are reset here and not at the end of each test.
  void TearDown() override {
    set_walk_bulk_unsupported_for_testing(false);
    scanner::set_open_hook_for_testing(nullptr);
  }
  // Uses the fixture's token, whose `inside` count keeps growing over several walks in one test. A
  // test that compares that count after repeated walks needs a token of its own.
  std::expected<WalkSummary, std::string> walk(const fs::path& root, std::span<const std::string> markers) {
    return walk_folder(root, walk_device_of(root), markers, token);
  }
  TempDir dir;
  PlanToken token;
};

TEST_P(PlanWalk, EqualsTheSequentialWalkOnRandomTrees) {
  // Fixed seeds make the same draws on each run, so a failure can be repeated from the seed in its
  // message.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const fs::path root = dir / ("tree" + std::to_string(seed));
    grow_tree(root, rng, 0);
    const WalkSummary expected = reference_walk(root, "", walk_device_of(root));
    // The same tree is walked with bulk listing allowed and with the entry-by-entry reader forced;
    // both must give the reference summary.
    for (const bool fallback : {false, true}) {
      set_walk_bulk_unsupported_for_testing(fallback);
      PlanToken own;
      const auto got = walk_folder(root, walk_device_of(root), all_markers, own);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, expected) << "seed " << seed << " fallback " << fallback;
      EXPECT_EQ(own.inside.load(), expected.entries) << seed;
    }
  }
}

// "a/deep/down/.git" lies deeper than "b/.git" but is smaller at its first byte, so it must win
// even when the other one is found earlier. The many runs give thread timing a chance to vary.
TEST_P(PlanWalk, OfTwoMarkersTheBytewiseSmallerPathWinsEveryTime) {
  dir.mkdir("root/b/.git/objects");
  dir.mkdir("root/a/deep/down/.git");
  for (int i = 0; i < 20; ++i) dir.write("root/a/deep/f" + std::to_string(i), "x");
  for (int run = 0; run < 40; ++run) {
    const auto got = walk(dir / "root", all_markers);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->marker.has_value());
    EXPECT_EQ(*got->marker, (Marker{".git", "a/deep/down/.git"})) << run;
  }
}

TEST_P(PlanWalk, LinksAreCountedAndNeverFollowed) {
  dir.write("outside/big", std::string(100000, 'x'));
  dir.mkdir("root");
  fs::create_directory_symlink(dir / "outside", dir / "root/link");
  const auto got = walk(dir / "root", all_markers);
  ASSERT_TRUE(got.has_value()) << got.error();
  struct stat st;
  ASSERT_EQ(::lstat((dir / "root/link").c_str(), &st), 0);
  // Only the link itself counts. Had it been followed, `big` would have added a second entry and
  // its 100000 bytes.
  EXPECT_EQ(got->entries, 1u);
  EXPECT_EQ(got->inside_bytes, 0u);
  EXPECT_EQ(got->newest, (TimeStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}));
}

TEST_P(PlanWalk, AnEmptyFolderGivesZeros) {
  dir.mkdir("root");
  const auto got = walk(dir / "root", all_markers);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, WalkSummary{});
}

// The hook lambdas capture nothing, so they reach their test's state through these globals. The
// mutex guards the name set, since folders are opened on several workers at once.
PlanToken* cancel_on_open = nullptr;
std::mutex names_mutex;
std::set<std::string> open_thread_names;

TEST_P(PlanWalk, CancellingStopsAtTheNextFolder) {
  for (int i = 0; i < 8; ++i) dir.write("root/d" + std::to_string(i) + "/f", "x");
  cancel_on_open = &token;
  // The flag is raised while the root is being opened, after the walk has already checked it for
  // the root. The root's eight entries are therefore still counted, and the walk stops on reaching
  // a sub-folder.
  scanner::set_open_hook_for_testing([] { cancel_on_open->cancelled.store(true); });
  const auto got = walk(dir / "root", all_markers);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "stopped");
  EXPECT_EQ(token.inside.load(), 8u);  // the root was listed, nothing below it
}

TEST_P(PlanWalk, RunsOnThePlanPoolAndNestsWithoutWaitingOnWorkers) {
  // Eight nested folders, a to h, and one file give the 9 entries expected below.
  for (int i = 0; i < 8; ++i) dir.write("root" + std::to_string(i) + "/a/b/c/d/e/f/g/h/file", "x");
  scanner::set_open_hook_for_testing([] {
    std::lock_guard lock(names_mutex);
    open_thread_names.insert(platform::current_thread_name());
  });
  // Walks started from pool workers, more of them than the pool has workers,
  // each as deep as the pool is wide and more.
  std::vector<std::expected<WalkSummary, std::string>> results(8);
  // Entering the pool first makes the loop bodies run on its workers. With a pool of one, a walk
  // that waited for another worker would hang here.
  plan_pool().run([&] {
    tbb::parallel_for(0, 8, [&](int i) {
      const fs::path root = dir / ("root" + std::to_string(i));
      PlanToken own;
      // Each index writes its own slot of a vector sized beforehand, so no lock is needed.
      results[i] = walk_folder(root, walk_device_of(root), all_markers, own);
    });
  });
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->entries, 9u);
  }
  std::lock_guard lock(names_mutex);
  ASSERT_FALSE(open_thread_names.empty());
  // rfind with position 0 tests for a prefix: it gives 0 only when the name starts with
  // "kestu-plan-".
  for (const auto& name : open_thread_names) EXPECT_EQ(name.rfind("kestu-plan-", 0), 0u) << name;
  // The set is global and this test runs once per pool size, so names must not carry over.
  open_thread_names.clear();
}

TEST_P(PlanWalk, AnUnreadableFolderInsideIsRefusedWithTheSystemError) {
  const fs::path fixture = rerun_fixture().value_or(dir.path());
  if (!rerun_fixture()) {
    dir.write("root/open/f", "x");
    dir.write("root/closed/f", "x");
    ::chmod((dir / "root/closed").c_str(), 0);
    // Permission bits do not stop root from reading a closed folder, so as root the check has to
    // run under another user. Any other user goes straight on with the tree just made.
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), dir.path(), "cannot act as another user");
      return;
    }
  }
  // A default item counts as a move; for another action remeasure_item would return an empty
  // summary without walking.
  PlanItem item;
  item.real_path = fixture / "root";
  const auto got = remeasure_item(item, walk_device_of(item.real_path), true, token);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Couldn't read inside it: Permission denied (os error 13)");
}

TEST_P(PlanWalk, AnotherDiskInsideIsSeenForTmpfsAndForABindMountOfTheSameDisk) {
  if (const auto fixture = rerun_fixture()) {
    // The tmpfs has a device number of its own, but the bind mount shares the root's, so comparing
    // devices alone would miss it. It has to be recognised as a mount.
    for (const char* inside : {"tmpfs", "bind"}) {
      const fs::path root = *fixture / inside;
      const auto got = walk(root, all_markers);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(got->another_disk) << inside;
      EXPECT_EQ(got->entries, 2u) << inside;  // plain/ and the mount point itself, nothing inside it
      PlanItem item;
      item.real_path = root;
      const auto refused = remeasure_item(item, walk_device_of(root), true, token);
      ASSERT_FALSE(refused.has_value()) << inside;
      EXPECT_EQ(refused.error(), "Another disk is mounted inside");
    }
    return;
  }
  for (const char* inside : {"tmpfs", "bind"}) {
    dir.mkdir(fs::path(inside) / "plain");
    dir.mkdir(fs::path(inside) / "mnt");
  }
  dir.write("src/inside", "x");
  // The first argument is the test folder; after the shift the rest is the command to run. A
  // failed mount exits with 77 before that command starts, so the checks never run on a half-made
  // fixture.
  const std::string script =
      "d=\"$1\"; shift\n"
      "mount -t tmpfs kestu-test \"$d/tmpfs/mnt\" || exit 77\n"
      "echo x > \"$d/tmpfs/mnt/inside\" || exit 77\n"
      "mount --bind \"$d/src\" \"$d/bind/mnt\" || exit 77\n"
      "exec \"$@\"\n";
  // A private mount namespace keeps these mounts from spreading to the rest of the system, and
  // they vanish with its last process. The "sh" after the script fills $0, which makes the folder
  // $1.
  KESTU_RERUN_OR_SKIP((std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                                                "-c", script, "sh", dir.path().string()}),
                      dir.path(), "cannot mount in a namespace of our own");
}

// One worker shows up waiting between workers, four show up effects of timing. The function gives
// readable test names such as "workers1".
INSTANTIATE_TEST_SUITE_P(PoolSizes, PlanWalk, ::testing::Values(1, 4),
                         [](const auto& info) { return "workers" + std::to_string(info.param); });

TEST(PlanWalkDepth, ADeepTreeIsWalkedWholeBelowTheParallelDepth) {
  TempDir dir;
  PlanToken token;
  // Two folders at each of 120 levels, one of them leading on, with a marker
  // at the bottom: far below the depth where the walk goes on one folder after
  // the other on its own list.
  std::vector<std::string> made;  // deepest last
  std::string folder = dir.mkdir("deep").native();
  // `folder` moves down into "a" only after both names of its level are added, so parents come
  // before children in `made`. Creating in that order and removing in reverse both depend on it.
  for (int level = 0; level < 120; ++level, folder += "/a")
    for (const char* name : {"/b", "/a"}) made.push_back(folder + name);
  made.push_back(folder + "/.git");
  for (const auto& path : made) ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  const auto got = walk_folder(dir / "deep", walk_device_of(dir / "deep"), all_markers, token);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Two folders on each of 120 levels, plus `.git`: 241.
  EXPECT_EQ(got->entries, 241u);
  // Each level adds "a/", two bytes, and ".git" adds four: 244.
  EXPECT_EQ(got->marker->rel.size(), 120u * 2 + 4);
  EXPECT_EQ(*got, reference_walk(dir / "deep", "", walk_device_of(dir / "deep")));
  // Taken apart from the bottom: a general recursive removal is slow this deep.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

TEST(Merge, AddsCountsKeepsTheLaterTimeAndTheSmallerMarker) {
  WalkSummary a;
  a.entries = 2;
  a.inside_bytes = 10;
  // The largest value, 2^128 - 1; adding 2 brings the sum round to 1.
  a.change_sum = ~u128{0};
  a.newest = {5, 9};
  a.marker = Marker{".git", "b/.git"};
  WalkSummary b;
  b.entries = 3;
  b.inside_bytes = 7;
  b.change_sum = 2;
  // The seconds are equal, so the nanoseconds must decide: 10 is later than 9.
  b.newest = {5, 10};
  b.another_disk = true;
  b.marker = Marker{".env", "a/.env"};
  const WalkSummary ab = merge(a, b);
  EXPECT_EQ(ab.entries, 5u);
  EXPECT_EQ(ab.inside_bytes, 17u);
  EXPECT_EQ(ab.change_sum, u128{1});  // wraps at 2^128
  EXPECT_EQ(ab.newest, (TimeStamp{5, 10}));
  EXPECT_TRUE(ab.another_disk);
  EXPECT_EQ(ab.marker, (Marker{".env", "a/.env"}));
  EXPECT_EQ(merge(b, a), ab);
  b.marker.reset();
  EXPECT_EQ(merge(a, b).marker, a.marker);
  EXPECT_EQ(merge(b, a).marker, a.marker);
  WalkSummary same = a;
  // Both paths are "b/.git", so only the name can show which argument was kept.
  same.marker = Marker{".hg", "b/.git"};
  EXPECT_EQ(merge(a, same).marker->name, ".git");  // equal paths: the first argument's
}

TEST(PatternMatches, FollowsTheFourForms) {
  struct Case {
    const char* pattern;
    const char* rel;
    bool matches;
  };
  const Case cases[] = {
      {".git", ".git", true},
      {".env.*", ".env.local", true},
      {".env.*", ".envrc", false},
      {".env", ".envrc", false},
      {"node_modules", "a/node_modules/b", true},
      {"**/*.pem", "keys/deep/server.pem", true},
      {"**/*.pem", "server.key", false},
      {"**/", "x", true},  // trimmed to "**": a first component that "**" glob-matches
      {"config/*.yml", "config/app.yml/x", true},
      {"config/*.yml", "other/config/app.yml", false},
      {"config/*.yml", "config", false},
      {"data/", "data/set", true},
      {"data/", "x/data", false},
      {"data//", "data", true},
      {"data", "x/data", true},
      {"src", "./src/./x", true},
      {"data/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.rel), c.matches) << c.pattern << " " << c.rel;
}

TEST(ItemFingerprint, ReadsTheObjectItselfAndRefusesLinks) {
  TempDir dir;
  const fs::path file = dir.write("f", "x");
  fs::create_symlink(file, dir / "link");
  struct stat st;
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  const auto fp = item_fingerprint(file);
  ASSERT_TRUE(fp.has_value()) << fp.error();
  EXPECT_EQ(fp->file_id, u128{st.st_ino});
  EXPECT_EQ(fp->dev, st.st_dev);
  EXPECT_EQ(fp->mtime_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(fp->mtime_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(fp->ctime_sec, st.st_ctim.tv_sec);
  EXPECT_EQ(fp->ctime_nsec, st.st_ctim.tv_nsec);
  EXPECT_FALSE(fp->is_dir);
  EXPECT_TRUE(item_fingerprint(dir.path())->is_dir);
  // The link's target is a good file, so this error shows that the link itself was read.
  EXPECT_EQ(item_fingerprint(dir / "link").error(), "is a link");
  EXPECT_EQ(item_fingerprint(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(RemeasureItem, WalksOnlyMovedFoldersForTheMarkersTheItemProtects) {
  TempDir dir;
  dir.write("proj/build/.git/HEAD", "x");
  dir.write("proj/build/.env", "x");
  dir.write("proj/build/out.o", "x");
  PlanItem item;
  item.real_path = dir / "proj/build";
  // Only names that are also in MARKER_NAMES are looked for. Both `.env` and `.git` are present,
  // and ".env" is the smaller path because "e" comes before "g".
  item.never_touched = {"target/", ".env", ".git"};
  PlanToken token;
  const std::uint64_t dev = walk_device_of(item.real_path);

  const auto walked = remeasure_item(item, dev, true, token);
  ASSERT_TRUE(walked.has_value()) << walked.error();
  // `.git`, `.git/HEAD`, `.env` and `out.o`.
  EXPECT_EQ(walked->entries, 4u);
  EXPECT_EQ(walked->marker, (Marker{".env", ".env"}));

  item.never_touched = {".git/"};  // not exactly a marker name: no marker looked for
  EXPECT_FALSE(remeasure_item(item, dev, true, token)->marker.has_value());

  // A file, a command or an organize item: an empty summary, no walk.
  const std::uint64_t before = token.inside.load();
  EXPECT_EQ(*remeasure_item(item, dev, false, token), WalkSummary{});
  item.action = CommandAction{{"/usr/bin/true"}};
  EXPECT_EQ(*remeasure_item(item, dev, true, token), WalkSummary{});
  item.action = OrganizeAction{dir / "x"};
  EXPECT_EQ(*remeasure_item(item, dev, true, token), WalkSummary{});
  // An unchanged count shows that no folder was listed, which the empty summaries alone would not
  // prove.
  EXPECT_EQ(token.inside.load(), before);

  // The action must be a move again, or the call would return an empty summary before the
  // cancelled token mattered.
  item.action = MoveAction{};
  token.cancelled = true;
  EXPECT_EQ(remeasure_item(item, dev, true, token).error(), "Couldn't read inside it: stopped");
}

}  // namespace
}  // namespace kestu::apply
