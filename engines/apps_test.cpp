/*
 * Checks the application engine in layers, from path containment up to full scans of temporary
 * home folders. The early tests compare fast path lookups with plain scans and watch handed-over
 * memory being freed. The item tests build groups and byte counts in memory and turn them into
 * list entries, sharing one index of sizes and one map of applications to quit. The last tests put
 * files on disk, pass fake metadata and running checks through a context, and compare the
 * resulting groups, walked roots and quit list.
 */
#include "engines/apps.h"

#include "engines/apps_test_util.h"
#include "engines/apps_util.h"

#include "core/paths.h"
#include "rules/catalogue.h"
#include "scanner/pool.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include <memory>
#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using apps_testing::allocated;
using apps_testing::day;
using apps_testing::set_tree_time;
using apps_testing::write_bytes;
using rules::Risk;
using testing::TempDir;

// --- roots -------------------------------------------------------------------

struct RootCase {
  const char* path;
  bool under;
};

class UnderAnyRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(UnderAnyRoot, ComponentWise) {
  // The second root ends in a slash on purpose. As a path, "/x/y/" has an empty last component, so
  // a plain component comparison would miss "/x/y", which the cases expect to be under it.
  const std::vector<fs::path> roots{"/a/b", "/x/y/"};
  EXPECT_EQ(under_any_root(roots, GetParam().path), GetParam().under) << GetParam().path;
}

// "/a/bc" begins with the text of "/a/b" but is a different component, so it must be false. "/a"
// is false because it is the parent of a root, not inside one.
INSTANTIATE_TEST_SUITE_P(Cases, UnderAnyRoot,
                         ::testing::Values(RootCase{"/a/b", true}, RootCase{"/a/b/", true}, RootCase{"/a//b", true},
                                           RootCase{"/a/b/c", true}, RootCase{"/a/bc", false}, RootCase{"/a", false},
                                           RootCase{"/x/y", true}, RootCase{"/x/y/z", true}, RootCase{"/q", false}));

TEST(UnderAnyRoot, NoRoots) { EXPECT_FALSE(under_any_root({}, "/a")); }

// Set look-ups agree with asking every member, for sets where a member holding
// the path sorts well before it, with other members between.
TEST(CoveredPathsLookups, AgreeWithAskingEveryMember) {
  // '-' and space sort before '/' as text, so "/a/b-c" falls between "/a/b" and "/a/b/c" there. A
  // lookup that only checks the nearest neighbour in order could miss the member that really holds
  // a path. The last set adds trailing and doubled slashes, dot components and relative paths.
  const std::vector<std::vector<fs::path>> sets = {
      {},
      {"/"},
      {"/a"},
      {"/a", "/a/b/c", "/a/b/c/d", "/a/b-c", "/a/b/x"},
      {"/a/b/c", "/a/b/c2", "/a/b c", "/a/c"},
      {"/h/u/.config/app", "/h/u/.config/app-x", "/h/u/.config/app/y", "/h/u/Applications/A.AppImage", "/h/u/code"},
      {"/h/u", "/h/u/.cache/x", "/h/u/.config/z", "/h/u/code/p/q"},
      {"/a/b/", "/a//c", "/a/./d", "/a/../e", "a", "a/b"},
  };
  // The paths include members themselves, parents and children of members, and near misses such as
  // "/h/u/.config/apps" beside "/h/u/.config/app".
  const std::vector<fs::path> paths = {"/",
                                       "/a",
                                       "/a/b",
                                       "/a/b/c",
                                       "/a/b/c/d/e",
                                       "/a/b/d",
                                       "/a/b-c/z",
                                       "/a/b c/z",
                                       "/a/c/d",
                                       "/b",
                                       "/h/u/.config/app/x",
                                       "/h/u/.config/app-y",
                                       "/h/u/.config/apps",
                                       "/h/u/Applications/A.AppImage",
                                       "/h/u/Applications/B.AppImage",
                                       "/h/u/code/p/r",
                                       "/a/b/x",
                                       "/a//c/d",
                                       "/a/d/x",
                                       "/a/../e/f",
                                       "a/b/c",
                                       "a2"};
  for (const auto& members : sets) {
    const CoveredPaths set(members.begin(), members.end());
    for (const auto& path : paths) {
      // The expected answers come from scanning every member in both directions: first whether the
      // path lies in a member, then whether a member lies in the path. The set lookups must match
      // both.
      const bool in = std::any_of(members.begin(), members.end(),
                                  [&](const fs::path& m) { return core::path_starts_with(path, m); });
      const bool holds = std::any_of(members.begin(), members.end(),
                                     [&](const fs::path& m) { return core::path_starts_with(m, path); });
      EXPECT_EQ(lies_in_any(set, path), in) << path << " in " << ::testing::PrintToString(members);
      EXPECT_EQ(holds_any(set, path), holds) << path << " holds " << ::testing::PrintToString(members);
    }
    // The same answers from the lookup by text, the first half of the
    // members in the set from the start and the others added through it;
    // added ones reach the set.
    for (std::size_t start = 0; start <= members.size(); start += std::max<std::size_t>(1, members.size() / 2)) {
      CoveredPaths covered(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(start));
      {
        // The lookup works on `covered` and lives in its own block, so it is gone before that set
        // is compared with the full one.
        CoveredLookup lookup(covered);
        for (std::size_t i = start; i < members.size(); ++i) lookup.insert(members[i]);
        // `related` gives one answer for both directions, so it is compared with the two set
        // lookups joined by "or".
        for (const auto& path : paths)
          EXPECT_EQ(lookup.related(path), lies_in_any(set, path) || holds_any(set, path))
              << path << " beside " << ::testing::PrintToString(members) << " from " << start;
      }
      EXPECT_EQ(covered, set) << ::testing::PrintToString(members);
    }
  }
}

// --- memory freed off the engine's path --------------------------------------

// Something handed over to be freed, and a way to see it go.
struct Handed {
  std::vector<std::shared_ptr<int>> list{std::make_shared<int>(1), std::make_shared<int>(2)};
  std::unique_ptr<std::string> text = std::make_unique<std::string>(100, 'x');
  std::weak_ptr<int> first = list.front();
};

// What is handed over is freed by the time its owner ends, also where no
// worker is there to take it: an arena of the calling thread alone (as a
// test's thread ends before a busy pool has come to it), and from the
// workers of a parallel loop.
TEST(LaterFrees, WhatIsHandedOverIsFreedWhenItsOwnerEnds) {
  Handed alone;
  // One slot, reserved for the calling thread, leaves no room for a worker. Frees that relied on
  // another thread to run them would never happen here.
  tbb::task_arena just_the_caller(1, 1);
  just_the_caller.execute([&] {
    LaterFrees frees;
    free_later(&frees, alone.list, alone.text);
    // The caller's objects are already empty while the owner still lives, so handing over moves
    // the contents out at once and only the freeing may wait.
    EXPECT_TRUE(alone.list.empty());
    EXPECT_EQ(alone.text, nullptr);
  });
  // The owner ended with the lambda above, so its destructor must have finished the frees before
  // the arena returned.
  EXPECT_TRUE(alone.first.expired());

  std::vector<Handed> many(64);
  {
    LaterFrees frees;
    // All iterations share one owner, so `take` must cope with calls from several threads at once.
    // Each iteration touches only its own element of `many`, which needs no lock.
    each_index(many.size(), [&](std::size_t i) { frees.take(many[i].list, many[i].text); });
  }
  for (const auto& handed : many) EXPECT_TRUE(handed.first.expired());
}

// Without an owner to wait on them, the frees happen at once.
TEST(LaterFrees, WithoutAnOwnerTheFreeIsAtOnce) {
  Handed now;
  free_later(nullptr, now.list, now.text);
  EXPECT_TRUE(now.first.expired());
  EXPECT_EQ(now.text, nullptr);
}

// The text lookup answers only for plain paths.
TEST(PathRelations, PlainPathsOnly) {
  PathRelations relations;
  relations.add("/h/u/.config/app");
  // The answer has three states: true, false and no answer. Comparing with false also fails on an
  // empty optional, so these lines tell "not related" apart from "cannot say".
  EXPECT_EQ(relations.related("/h/u/.config/app/x"), true);
  EXPECT_EQ(relations.related("/h/u/.config"), true);
  EXPECT_EQ(relations.related("/h/u/.config/app2"), false);
  EXPECT_EQ(relations.related("/h/u/.config/app-x"), false);
  // A doubled slash, a trailing slash or a dot component gives no answer, even where the path
  // names the same place as a related one. Callers must handle the empty result separately from
  // false.
  EXPECT_EQ(relations.related("/h/u//.config/app"), std::nullopt);
  EXPECT_EQ(relations.related("/h/u/.config/app/"), std::nullopt);
  EXPECT_EQ(relations.related("/h/u/./.config"), std::nullopt);
  // One added path with ".." makes the whole object stop answering: the question below returned
  // true before this line and has no answer after it.
  relations.add("/h/u/../v");
  EXPECT_EQ(relations.related("/h/u/.config/app/x"), std::nullopt);
}

// --- groups to items ---------------------------------------------------------

struct ItemCase : ::testing::Test {
  fs::path home{"/Users/me"};
  MeasureIndex measures;
  // Filled by `app_group_item`, keyed by item id, with the application paths of the item's group
  // as the value.
  std::map<std::string, std::vector<fs::path>> quit_first;

  // Builds a candidate and, as a side effect, records its size under the same absolute path.
  // Calling it again for the same path overwrites the earlier size, which the threshold test uses
  // between its two groups.
  AppCandidate measured(const std::string& rel, std::uint64_t bytes, Risk risk = Risk::Safe, std::uint64_t linked = 0) {
    measures[home / rel] = {.bytes = bytes, .linked_bytes = linked, .shared_bytes = linked};
    return {home / rel, {"r"}, true, risk};
  }
  AppGroup group(std::string id, AppGroupKind kind, std::vector<AppCandidate> candidates) {
    AppGroup g;
    g.id = std::move(id);
    g.name = "Name";
    g.tool = "Tool";
    g.kind = kind;
    g.reasons = {"why"};
    g.candidates = std::move(candidates);
    return g;
  }
};

TEST_F(ItemCase, AppGroupNeedsOneMillionBytesInAll) {
  // For an application group the limit applies to the sum: 999,989 + 10 = 999,999 gives no item,
  // while 999,990 + 10 = 1,000,000 below is just enough.
  auto below = group("apps:app:x", AppGroupKind::app,
                     {measured("Applications/X.app", 999'989), measured("Library/Caches/x", 10, Risk::YourCall)});
  EXPECT_FALSE(app_group_item(home, below, measures, quit_first));
  auto at = group("apps:app:x", AppGroupKind::app,
                  {measured("Applications/X.app", 999'990), measured("Library/Caches/x", 10, Risk::YourCall)});
  auto item = app_group_item(home, at, measures, quit_first);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->bytes, 1'000'000u);
  ASSERT_EQ(item->items.size(), 2u);  // the 10-byte leftover stays
  EXPECT_EQ(item->items[1].bytes, 10u);
  // `app_paths` is empty in this group, so the icon comes from the bundle among its own
  // candidates.
  EXPECT_EQ(item->icon, "/Users/me/Applications/X.app");
  EXPECT_EQ(item->engine, scanner::Engine::apps);
  // An application group reports its idle days even when they are 0; a cache group leaves the
  // field empty, as the next test shows.
  EXPECT_EQ(item->lastActiveDays, 0u);
}

TEST_F(ItemCase, CacheGroupDropsSmallItems) {
  // In a cache group each item must reach 1,000,000 bytes alone. The first is one byte short, and
  // the linked one drops out because 5,000,000 - 4,500,000 linked bytes leaves 500,000. Only "big"
  // remains.
  auto g = group("apps:cache-x", AppGroupKind::cache,
                 {measured("Library/Caches/small", 999'999), measured("Library/Caches/big", 3'000'000),
                  measured("Library/Caches/linked", 5'000'000, Risk::Safe, 4'500'000), measured("Library/none", 0)});
  // This candidate has no entry in `measures`, which must drop it rather than fail.
  g.candidates.push_back({home / "Library/never-walked", {}, true, Risk::Safe});
  auto item = app_group_item(home, g, measures, quit_first);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->items.size(), 1u);
  EXPECT_EQ(item->items[0].id, "/Users/me/Library/Caches/big");
  // The id keeps the absolute path, while the displayed path shortens the home folder to "~".
  EXPECT_EQ(item->items[0].path, "~/Library/Caches/big");
  EXPECT_EQ(item->items[0].reasons, std::vector<std::string>{"r"});
  EXPECT_FALSE(item->items[0].restore);
  EXPECT_EQ(item->path, "~/Library/Caches/big");
  EXPECT_FALSE(item->lastActiveDays);
  EXPECT_FALSE(item->icon);
  EXPECT_EQ(item->stacks, std::vector<std::string>{"Tool"});
  EXPECT_EQ(item->reasons, std::vector<std::string>{"why"});
  // The group names no application paths, so its items get no quit entry.
  EXPECT_TRUE(quit_first.empty());
}

TEST_F(ItemCase, OtherCachesNeedOneHundredMillionEach) {
  // The group kind is the same as in the test above, so it is the id that raises the limit to
  // 100,000,000 bytes. The limit is inclusive and counts per item: the two together pass it
  // easily, yet the smaller is still dropped.
  auto g = group("apps:cache-other", AppGroupKind::cache,
                 {measured("Library/Caches/com.a", 99'999'999), measured("Library/Caches/com.b", 100'000'000)});
  auto item = app_group_item(home, g, measures, quit_first);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->items.size(), 1u);
  EXPECT_EQ(item->items[0].id, "/Users/me/Library/Caches/com.b");
  auto none = group("apps:cache-other", AppGroupKind::cache, {measured("Library/Caches/com.a", 99'999'999)});
  EXPECT_FALSE(app_group_item(home, none, measures, quit_first));
}

TEST_F(ItemCase, SortedLargestFirstWithRiskAndQuitList) {
  // "a" and "c" tie at 2,000,000 bytes and must come out in this order after the larger "b".
  auto g = group("apps:cache-x", AppGroupKind::cache,
                 {measured("a", 2'000'000, Risk::YourCall), measured("b", 5'000'000, Risk::Careful),
                  measured("c", 2'000'000, Risk::Protected)});
  g.app_paths = {"/Applications/X.app", "/Applications/Y.app"};
  auto item = app_group_item(home, g, measures, quit_first);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->items.size(), 3u);
  EXPECT_EQ(item->items[0].id, "/Users/me/b");
  EXPECT_EQ(item->items[1].id, "/Users/me/a");
  EXPECT_EQ(item->items[2].id, "/Users/me/c");
  // One careful and one protected item do not decide the group's risk here. The group becomes
  // protected when all its items are, as the next test checks.
  EXPECT_EQ(item->risk, Risk::YourCall);
  EXPECT_EQ(item->icon, "/Applications/X.app");
  // Every item gets its own entry holding both application paths. The size is checked before the
  // subscript below, which would itself add a missing key.
  ASSERT_EQ(quit_first.size(), 3u);
  EXPECT_EQ(quit_first["/Users/me/a"], g.app_paths);
}

TEST_F(ItemCase, AllProtectedIsProtected) {
  auto g = group("apps:kept:x", AppGroupKind::app, {measured("Applications/X.app", 2'000'000, Risk::Protected)});
  g.idle_days = 12;
  auto item = app_group_item(home, g, measures, quit_first);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->risk, Risk::Protected);
  EXPECT_EQ(item->lastActiveDays, 12u);
}

TEST_F(ItemCase, UnmeasuredCandidateUsesItsAllocatedSize) {
  TempDir dir;
  const auto file = write_bytes(dir, "settings.plist", 300'000);
  const auto big = write_bytes(dir, "bundle", 1'200'000);
  // The false flag marks candidates without a walked size, so their size is read from disk. The
  // expected values use allocated rather than written bytes, since file systems round up. The
  // missing file is left out and does not spoil the group.
  AppGroup g = group("apps:app:y", AppGroupKind::app,
                     {{big, {}, false, Risk::YourCall},
                      {file, {}, false, Risk::YourCall},
                      {dir / "missing", {}, false, Risk::YourCall}});
  auto item = app_group_item(dir.path(), g, measures, quit_first);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->items.size(), 2u);
  EXPECT_EQ(item->items[0].bytes, allocated(big));
  EXPECT_EQ(item->items[1].bytes, allocated(file));
  EXPECT_EQ(item->items[1].path, "~/settings.plist");
}

scanner::ScanItem item_of(std::string id, std::uint64_t bytes, Risk risk) {
  scanner::ScanItem item;
  item.id = std::move(id);
  item.bytes = bytes;
  item.risk = risk;
  return item;
}

// Protection outranks size: "kept-big" with 900,000,000 bytes still follows "small" with
// 2,000,000. The two items of 5,000,000 bytes differ in risk, but both sit in the unprotected
// part, where "mid" stays first.
TEST(AppItemOrder, ProtectedLastThenLargestFirst) {
  std::vector<scanner::ScanItem> items{
      item_of("kept-big", 900'000'000, Risk::Protected), item_of("small", 2'000'000, Risk::Safe),
      item_of("mid", 5'000'000, Risk::YourCall), item_of("kept-small", 1'000'000, Risk::Protected),
      item_of("mid-too", 5'000'000, Risk::Careful)};
  sort_app_items(items);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mid", "mid-too", "small", "kept-big", "kept-small"}));
}

// --- the whole pass ----------------------------------------------------------

// A home with installed bundles, rule caches, editor workspace data, old IDE
// versions and application leftovers, run with one scanner worker and with four.
class AppsPass : public ::testing::TestWithParam<int> {
 protected:
  // The pools must be set up before a scan starts. The reset in `TearDown` keeps this worker count
  // from carrying over into later tests.
  void SetUp() override { scanner::reset_scan_pools_for_testing(GetParam()); }
  void TearDown() override { scanner::reset_scan_pools_for_testing(0); }

  // `root` must be declared before `home`, whose initialiser creates a folder in it.
  TempDir root;
  fs::path home = root.mkdir("home");
  static constexpr std::int64_t now = 1'800'000'000;
  // The integer division drops the part of the day already gone. With days of 86,400 seconds,
  // `opened` lies 60 days and 8 hours before `now`, which still counts as 60 whole days.
  static constexpr std::int64_t opened = (now / day - 60) * day;  // midnight, 60 days ago

  // Creates a bundle whose only sizeable file is its executable and returns the ".app" folder, two
  // levels above the MacOS folder. The property list holds an empty dictionary, so identifiers
  // have to come from the test's metadata callback.
  fs::path bundle(const std::string& file, std::size_t bytes) {
    const auto path = root.mkdir("home/Applications/" + file + "/Contents/MacOS");
    root.write("home/Applications/" + file + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    write_bytes(root, "home/Applications/" + file + "/Contents/MacOS/main", bytes);
    return path.parent_path().parent_path();
  }
  fs::path data(const std::string& rel, std::size_t bytes) {
    write_bytes(root, "home/" + rel + "/blob", bytes);
    return home / rel;
  }
};

TEST_P(AppsPass, FixtureHome) {
  // Installed applications.
  const auto editor = bundle("Visual Studio Code.app", 1'500'000);
  const auto foo = bundle("Foo.app", 1'500'000);
  const auto safari = bundle("Safari.app", 1'200'000);
  const auto chat = bundle("Chat.app", 1'200'000);
  const auto gone = bundle("Claimed.app", 1'200'000);
  // Rule caches, one of them claimed by another finding.
  data("Library/Application Support/Code/Cache", 2'000'000);
  data("Library/Application Support/Code/CachedData/old", 1'100'000);
  data("Library/Application Support/Code/CachedData/new", 1'100'000);
  data("Library/Application Support/Code/logs", 1'100'000);
  // The workspace file points to a project folder that is never created, so this editor data
  // belongs to a project that is gone and is expected among the removable items.
  const auto workspace = home / "Library/Application Support/Code/User/workspaceStorage/abc";
  root.write("home/Library/Application Support/Code/User/workspaceStorage/abc/workspace.json",
             fmt::format(R"({{"folder":"file://{}/Projects/old"}})", home.string()));
  write_bytes(root, "home/Library/Application Support/Code/User/workspaceStorage/abc/state.vscdb", 1'300'000);
  // Old IDE versions.
  data("Library/Caches/JetBrains/PyCharm2023.3", 1'400'000);
  data("Library/Caches/JetBrains/PyCharm2024.2", 1'400'000);
  // Leftovers.
  data("Library/Caches/com.foo.Foo", 1'000'000);
  data("Library/Containers/com.foo.Foo", 500'000);
  write_bytes(root, "home/Library/Preferences/com.foo.Foo.plist", 100);
  data("Library/Caches/com.apple.Safari", 2'000'000);
  data("Library/Application Support/Chat", 1'000'000);
  // A small other cache that never shows.
  data("Library/Caches/org.example.small", 1'000'000);

  // The whole tree is dated first and the exceptions after it; the other way round, this call
  // would wipe them out. "new" becomes one day younger than "old", so it is the version kept, and
  // the Chat folder looks used three days ago.
  set_tree_time(home, opened);
  set_tree_time(home / "Library/Application Support/Code/CachedData/new", opened + day);
  set_tree_time(home / "Library/Application Support/Chat", now - 3 * day);

  // Atomic because the scan may call the metadata callback from several workers.
  std::atomic<int> probes{0};
  AppsContext context;
  context.platform = "macos";
  context.home = home;
  // The second folder does not exist, and the scan must simply get past it.
  context.app_folders = {home / "Applications", root / "no-such-folder"};
  // One excluded path is named by the editor rule and the other is an installed bundle, so both
  // ways of becoming a candidate are covered.
  context.excluded_roots = {home / "Library/Application Support/Code/logs", gone};
  context.read_metadata = [&](const fs::path& path) {
    ++probes;
    AppMetadata m;
    m.last_used = opened;
    const auto name = path.filename().string();
    if (name == "Foo.app") m.bundle_id = "com.foo.Foo";
    if (name == "Safari.app") m.bundle_id = "com.apple.Safari";
    if (name == "Chat.app") m.bundle_id = "com.chat";
    if (name == "Claimed.app") m.bundle_id = "com.claimed";
    return m;  // the editor gets no metadata: no record
  };
  context.is_running = [&](const fs::path& path) { return path == editor; };
  context.now = now;

  rules::AppRule rule;
  rule.id = "vscode";
  rule.name = "Visual Studio Code";
  rule.app = "Visual Studio Code.app";
  rule.tool = "VS Code";
  rule.safe = {"Library/Application Support/Code/Cache", "Library/Application Support/Code/logs"};
  // The pattern matches both folders under CachedData; the newest by date is kept and the others
  // are offered.
  rule.keep_newest = {"Library/Application Support/Code/CachedData/*"};
  rule.reasons = {"Editor cache", "Settings are kept"};
  const std::vector<rules::AppRule> rules{rule};

  scanner::ScanToken token;
  AppsOutput out = scan_apps(context, rules, 30, token);
  // Five reads for the five bundles in the folder.
  EXPECT_EQ(probes.load(), 5);
  EXPECT_FALSE(out.walk.cancelled);

  std::vector<std::string> ids;
  for (const auto& g : out.groups) ids.push_back(g.id);
  // Largest first, protected last: the editor cache (about 4.4 MB), Foo (about
  // 3 MB), the IDE versions (1.4 MB); then the kept Safari (3.2 MB) and Chat.
  ASSERT_EQ(ids, (std::vector<std::string>{"apps:cache-vscode", "apps:app:com.foo.Foo", "apps:cache-jetbrains",
                                           "apps:kept:com.apple.Safari", "apps:in-use:com.chat"}))
      << fmt::format("{}", fmt::join(ids, " "));

  const auto& vscode = out.groups[0];
  EXPECT_EQ(vscode.risk, Risk::Safe);
  EXPECT_EQ(vscode.icon, editor.string());
  std::vector<std::string> sub_ids;
  for (const auto& s : vscode.items) sub_ids.push_back(s.id);
  // Sorted so that the check depends on which items are listed and not on their size order. The
  // expected list must therefore be in text order. "logs" is absent because it is excluded, "new"
  // because it is the newest.
  std::sort(sub_ids.begin(), sub_ids.end());
  EXPECT_EQ(sub_ids, (std::vector<std::string>{(home / "Library/Application Support/Code/Cache").string(),
                                               (home / "Library/Application Support/Code/CachedData/old").string(),
                                               workspace.string()}));
  // Only the editor's three items have quit entries, and the size check below proves that no other
  // group added one.
  for (const auto& id : sub_ids) EXPECT_EQ(out.quit_first.at(id), std::vector<fs::path>{editor});
  EXPECT_EQ(out.quit_first.size(), 3u);

  const auto& app = out.groups[1];
  EXPECT_EQ(app.name, "Foo");
  EXPECT_EQ(app.risk, Risk::YourCall);
  EXPECT_EQ(app.lastActiveDays, 60u);
  EXPECT_EQ(app.reasons, (std::vector<std::string>{"Not opened 2 months ago", "Never pre-selected"}));
  EXPECT_EQ(app.icon, foo.string());
  // By size: the bundle with 1.5 MB, its cache with 1 MB, the container with 0.5 MB and the
  // 100-byte preferences file, which stays because the limit applies to the whole group.
  ASSERT_EQ(app.items.size(), 4u);
  EXPECT_EQ(app.items[0].id, foo.string());
  EXPECT_EQ(app.items[0].path, "~/Applications/Foo.app");
  EXPECT_EQ(app.items.back().id, (home / "Library/Preferences/com.foo.Foo.plist").string());
  EXPECT_EQ(app.items[2].risk, Risk::Protected);  // the container stays with the app
  EXPECT_EQ(app.items[2].reasons[1], "Stays with Foo");

  const auto& chat_group = out.groups[4];
  EXPECT_EQ(chat_group.risk, Risk::Protected);
  // The metadata says 60 days for this bundle as well, so the 3 comes from the date of its support
  // folder: the more recent sign of use wins.
  EXPECT_EQ(chat_group.lastActiveDays, 3u);
  EXPECT_EQ(chat_group.reasons, (std::vector<std::string>{"Last active 3 days ago", "In use"}));
  EXPECT_EQ(chat_group.items.size(), 2u);

  const auto& kept = out.groups[3];
  EXPECT_EQ(kept.icon, safari.string());
  ASSERT_EQ(kept.items.size(), 2u);
  // The cache of 2 MB sorts ahead of the bundle of 1.2 MB, so the bundle's reasons are found at
  // index 1.
  EXPECT_EQ(kept.items[0].id, (home / "Library/Caches/com.apple.Safari").string());
  EXPECT_EQ(kept.items[0].risk, Risk::Protected);
  EXPECT_EQ(kept.items[1].reasons,
            (std::vector<std::string>{"Apple app: Kestu doesn't uninstall it", "Opened 2 months ago"}));

  // The walk measured every candidate once; claimed paths were never walked.
  for (const auto& r : out.walk.roots) {
    EXPECT_FALSE(under_any_root(context.excluded_roots, r.root)) << r.root;
  }
  std::set<fs::path, core::PathLess> walked;
  // `insert` reports false for a path already present, so a root walked twice fails here.
  for (const auto& r : out.walk.roots) EXPECT_TRUE(walked.insert(r.root).second) << r.root;
  EXPECT_TRUE(walked.contains(home / "Library/Caches/org.example.small"));  // the second walk
  (void)chat;
}

// The Applications folder is named in the context but never created, so there is no bundle to read
// metadata for and no root to walk.
TEST_P(AppsPass, EmptyHomeGivesNothing) {
  AppsContext context;
  context.platform = "macos";
  context.home = home;
  context.app_folders = {home / "Applications"};
  bool probed = false;
  context.read_metadata = [&](const fs::path&) {
    probed = true;
    return AppMetadata{};
  };
  context.is_running = [](const fs::path&) { return false; };
  scanner::ScanToken token;
  AppsOutput out = scan_apps(context, std::vector<rules::AppRule>{}, 30, token);
  EXPECT_TRUE(out.groups.empty());
  EXPECT_TRUE(out.quit_first.empty());
  EXPECT_TRUE(out.walk.roots.empty());
  EXPECT_FALSE(probed);
}

TEST_P(AppsPass, FolderOfTwoRulesIsWalkedOnceAndListedTwice) {
  data("Library/Caches/Shared", 1'500'000);
  AppsContext context;
  context.platform = "macos";
  context.home = home;
  context.app_folders = {home / "Applications"};
  context.read_metadata = [](const fs::path&) { return AppMetadata{}; };
  context.is_running = [](const fs::path&) { return false; };
  context.now = now;
  std::vector<rules::AppRule> rules(2);
  for (int i = 0; i < 2; ++i) {
    rules[i].id = fmt::format("rule{}", i);
    rules[i].name = fmt::format("Rule {}", i);
    // The application is not installed, yet both rules still list the cache: leftover data does
    // not depend on the bundle being there.
    rules[i].app = "Missing.app";
    rules[i].tool = "T";
    rules[i].safe = {"Library/Caches/Shared"};
    rules[i].reasons = {"Cache"};
  }
  scanner::ScanToken token;
  AppsOutput out = scan_apps(context, rules, 30, token);
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.groups[0].id, "apps:cache-rule0");
  EXPECT_EQ(out.groups[1].id, "apps:cache-rule1");
  // Both groups show the same folder, filled from the single measurement that the root count below
  // confirms. Their sizes tie, and the groups come out in rule order.
  EXPECT_EQ(out.groups[0].items[0].id, out.groups[1].items[0].id);
  EXPECT_EQ(out.walk.roots.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Workers, AppsPass, ::testing::Values(1, 4));

// A context over `home` with its Applications folder, nothing running and no metadata.
AppsContext quiet_context(const TempDir& home) {
  AppsContext context;
  context.home = home.path();
  context.app_folders = {home / "Applications"};
  context.read_metadata = [](const fs::path&) { return AppMetadata{}; };
  context.is_running = [](const fs::path&) { return false; };
  return context;
}

TEST(AppsCatalogue, RealRulesRunOnAnEmptyHome) {
  TempDir home;
  const AppsContext context = quiet_context(home);
  scanner::ScanToken token;
  EXPECT_TRUE(scan_apps(context, 30, token).groups.empty());
}

// The real Chrome rule of each system finds the cache where Chrome keeps it there.
TEST(AppsCatalogue, RealChromeRuleFindsItsCache) {
  struct Case {
    std::string_view word;
    fs::path cache;  // home-relative
  };
  const Case cases[] = {{"macos", "Library/Caches/Google/Chrome/data"}, {"linux", ".cache/google-chrome/data"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    TempDir home;
    write_bytes(home, c.cache, 1'500'000);
    // The bundle is an empty folder with no identifier, so it must add no group of its own beside
    // the cache.
    home.mkdir("Applications/Google Chrome.app");
    const AppsContext context = quiet_context(home);
    scanner::ScanToken token;
    // The system word picks the rules, so both systems' rules can be tested on either one.
    // `value()` throws if the catalogue cannot be read, which fails the test.
    const auto rules = rules::read_app_rules(rules::catalogue_text("apps.toml"), c.word).value();
    AppsOutput out = scan_apps(context, rules, 30, token);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].id, "apps:cache-chrome");
    EXPECT_EQ(out.groups[0].name, "Google Chrome cache");
    // The rule lists the folder that holds the data file, hence the parent path.
    EXPECT_EQ(out.groups[0].items.at(0).id, (home / c.cache.parent_path()).string());
  }
}

// This build's own catalogue: Linux places.
TEST(AppsCatalogue, ThisBuildsRulesFindLinuxCaches) {
  TempDir home;
  write_bytes(home, ".config/Code/Cache/data", 1'500'000);
  write_bytes(home, "Library/Application Support/Code/Cache/data", 1'500'000);  // the macOS place
  const AppsContext context = quiet_context(home);
  scanner::ScanToken token;
  AppsOutput out = scan_apps(context, 30, token);
  // Both places hold equally large caches, so a rule for the macOS place would show up as a second
  // item or group.
  ASSERT_EQ(out.groups.size(), 1u);
  EXPECT_EQ(out.groups[0].id, "apps:cache-vscode");
  ASSERT_EQ(out.groups[0].items.size(), 1u);
  EXPECT_EQ(out.groups[0].items[0].path, "~/.config/Code/Cache");
}

}  // namespace
}  // namespace kestu::engines
