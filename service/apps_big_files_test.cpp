/*
 * These tests check the big-file filters, the icon and exclusion passes, and the combined step
 * that appends big files and applications. Most feed hand-made candidates or findings with a fixed
 * clock, so ages and sizes are exact and no disk is read. One test sets the times of a real
 * temporary file to check the system's last-opened lookup, and the last one runs the whole step on
 * a service with fake engines and inspects the context the applications engine received.
 */
#include "service/apps_big_files.h"

#include "service/fake_engines.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kestu::service {
namespace {

using rules::Risk;
using scanner::ScanItem;
using scanner::ScanSubItem;

// Fixed, so that ages written as kNow minus a number of days come out the same on every run.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

TEST(BigFileKind, ComesFromTheLastExtensionInLowerCase) {
  struct Case {
    const char* name;
    std::string_view kind;
  };
  // ".mov" has its only dot in front and so has no extension, "backup.tar.gz" counts by "gz"
  // alone, and the bytes after the dot in the last case are not valid UTF-8.
  const Case cases[] = {
      {"Movie.MP4", "videos"},   {"backup.tar.gz", "archives"}, {"disk.qcow2", "disk-images"},    {"notes", "other"},
      {".mov", "other"},         {"clip.webm", "videos"},       {"installer.DMG", "disk-images"}, {"data.bin", "other"},
      {"odd.\xff\xfe", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(big_file_kind(fs::path("/x") / c.name).kind, c.kind) << c.name;
}

// Runs the grouping with limits of 500 MB and 90 days. A path missing from the used map has no
// last-used date, so its modification time decides.
std::vector<ScanItem> groups_of(std::vector<engines::BigFileCandidate> candidates, std::vector<fs::path> offered = {},
                                std::map<std::string, std::int64_t> used = {}) {
  const BigFileRules rules{.threshold_bytes = 500'000'000, .days = 90, .now = kNow, .home = "/Users/me"};
  return big_file_groups(candidates, offered, rules, [&](const fs::path& path) -> std::optional<std::int64_t> {
    if (auto found = used.find(path.string()); found != used.end()) return found->second;
    return std::nullopt;
  });
}

// Flattens the groups in their order, so one comparison checks which files were kept and how they
// are arranged.
std::vector<std::string> file_ids(const std::vector<ScanItem>& groups) {
  std::vector<std::string> ids;
  for (const auto& group : groups)
    for (const auto& file : group.items) ids.push_back(file.id);
  return ids;
}

// a.mov meets both limits exactly and is kept. b.mov is old enough but one byte short. c.mov is an
// hour short of 90 days, which counts as 89 whole days, and future.mov has age 0.
TEST(BigFiles, SizeAndAgeThresholdsAreInclusive) {
  const auto groups = groups_of({
      {.path = "/Users/me/a.mov", .allocated = 500'000'000, .modified = kNow - 90 * kDay},
      {.path = "/Users/me/b.mov", .allocated = 499'999'999, .modified = kNow - 400 * kDay},
      {.path = "/Users/me/c.mov", .allocated = 800'000'000, .modified = kNow - 90 * kDay + 3600},
      {.path = "/Users/me/future.mov", .allocated = 800'000'000, .modified = kNow + 1000},
  });
  EXPECT_EQ(file_ids(groups), (std::vector<std::string>{"/Users/me/a.mov"}));
  ASSERT_EQ(groups.size(), 1u);
  const ScanSubItem& file = groups[0].items[0];
  EXPECT_EQ(groups[0].id, "files:big-videos");
  EXPECT_EQ(file.path, "~/a.mov");
  EXPECT_EQ(file.risk, Risk::YourCall);
  EXPECT_EQ(file.reasons, (std::vector<std::string>{"Not changed 3 months ago", "Only you know if you still need it"}));
  EXPECT_EQ(file.restore, std::nullopt);
}

// The two dates disagree in both directions. used.iso was changed 900 days ago but opened 10 days
// ago, so it is dropped; old.iso was changed just now but opened 800 days ago, so it is kept and
// worded as not opened.
TEST(BigFiles, ALastUsedDateWinsOverTheModificationTime) {
  const auto groups = groups_of(
      {
          {.path = "/Users/me/used.iso", .allocated = 600'000'000, .modified = kNow - 900 * kDay},
          {.path = "/Users/me/old.iso", .allocated = 600'000'000, .modified = kNow},
      },
      {}, {{"/Users/me/used.iso", kNow - 10 * kDay}, {"/Users/me/old.iso", kNow - 800 * kDay}});
  EXPECT_EQ(file_ids(groups), (std::vector<std::string>{"/Users/me/old.iso"}));
  EXPECT_EQ(groups[0].items[0].reasons[0], "Not opened 2 years ago");
}

// This system's last-opened probe is the later of the access time the file
// system keeps and the last change of content: under relatime a write does
// not move the access time, so a file written yesterday and last read 200
// days ago is in use.
TEST(BigFiles, NotOpenedDatesAreTheLaterOfReadAndWritten) {
  kestu::testing::TempDir home;
  const fs::path file = home.write("film.mkv", "x");
  struct statvfs vfs {};
  // Where the file system is mounted without access times, the lookup cannot be checked, so the
  // test is skipped rather than failed.
  if (::statvfs(file.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOATIME) != 0)
    GTEST_SKIP() << "the temp folder's file system keeps no access times";
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::int64_t read_days_ago, written_days_ago;
    std::optional<std::string> reason;  // none: not offered
  };
  // The smaller number of days decides. 200 and 1 gives 1 day in either order, and 200 and 5 gives
  // 5, all under the limit of 90; only 200 and 200 is old enough to be offered.
  const Case cases[] = {
      {200, 1, std::nullopt},
      {1, 200, std::nullopt},
      {200, 5, std::nullopt},
      {200, 200, "Not opened 6 months ago"},
  };
  auto engines = real_scan_engines(ToolFolders::none);
  const BigFileRules rules{.threshold_bytes = 500'000'000, .days = 90, .now = now, .home = home.path()};
  for (const Case& c : cases) {
    const std::int64_t written = now - c.written_days_ago * kDay;
    // utimensat takes the access time first and the modification time second, so swapping the two
    // would exchange the meaning of the cases.
    const struct timespec times[2] = {{now - c.read_days_ago * kDay, 0}, {written, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The real file holds a single byte. The size used is the one in the candidate, so 600 MB can
    // simply be claimed here.
    const auto groups = big_file_groups(
        std::vector<engines::BigFileCandidate>{{.path = file, .allocated = 600'000'000, .modified = written}}, {},
        rules, [&](const fs::path& path) { return engines->last_used_date(path); });
    if (!c.reason) {
      EXPECT_TRUE(groups.empty()) << c.read_days_ago << " " << c.written_days_ago;
      continue;
    }
    // A fatal check, because the next line indexes into the first group.
    ASSERT_EQ(groups.size(), 1u) << c.read_days_ago << " " << c.written_days_ago;
    EXPECT_EQ(groups[0].items[0].reasons[0], *c.reason);
  }
}

// npmx.zip begins with the same text as the offered npm folder but is a different path component,
// so it stays. Both archives have a modification time of 0, the start of Unix time, which is far
// past the 90-day limit.
TEST(BigFiles, OfferedFoldersAndDuplicatesAreLeftOut) {
  const auto groups = groups_of(
      {
          {.path = "/Users/me/Library/Caches/npm/x.zip", .allocated = 600'000'000, .modified = 0},
          {.path = "/Users/me/a.zip", .allocated = 600'000'000, .modified = 0},
          {.path = "/Users/me/a.zip", .allocated = 600'000'000, .modified = 0},
          {.path = "/Users/me/Library/Caches/npmx.zip", .allocated = 600'000'000, .modified = 0},
      },
      {"/Users/me/Library/Caches/npm"});
  EXPECT_EQ(file_ids(groups), (std::vector<std::string>{"/Users/me/a.zip", "/Users/me/Library/Caches/npmx.zip"}));
}

// The input order is videos, archives, other, so the expected order can only come from sorting by
// size: 7 GB, 3 GB, 1 GB.
TEST(BigFiles, GroupsComeLargestFirst) {
  const auto groups = groups_of({
      {.path = "/Users/me/a.mov", .allocated = 3'000'000'000, .modified = 0},
      {.path = "/Users/me/b.zip", .allocated = 7'000'000'000, .modified = 0},
      {.path = "/Users/me/c", .allocated = 1'000'000'000, .modified = 0},
  });
  std::vector<std::string> ids;
  for (const auto& group : groups) ids.push_back(group.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"files:big-archives", "files:big-videos", "files:big-other"}));
}

// The running executable makes its whole bundle count as running, and so does the executable's own
// path. "/Applications/Dock" is only a text prefix of the bundle name and must not match.
TEST(InsideAny, MatchesWholeComponents) {
  const auto running = inside_any({"/Applications/Docker.app/Contents/MacOS/Docker"});
  EXPECT_TRUE(running("/Applications/Docker.app"));
  EXPECT_TRUE(running("/Applications/Docker.app/Contents/MacOS/Docker"));
  EXPECT_FALSE(running("/Applications/Dock"));
  EXPECT_FALSE(inside_any({})("/"));
}

ScanItem with(std::string id, scanner::Engine engine, std::vector<std::string> stacks,
              std::optional<std::string> icon = std::nullopt) {
  ScanItem item = test::finding(std::move(id), engine);
  item.stacks = std::move(stacks);
  item.icon = std::move(icon);
  return item;
}

// Only the first finding meets every condition. The others fail on one each: a project's finding,
// an icon already set, an application that is not there, a stack name in the wrong case, and no
// stacks at all.
TEST(DeveloperAppIcons, GoToFindingsOfOtherEnginesWhoseApplicationExists) {
  std::vector<ScanItem> items{with("apps:x", scanner::Engine::apps, {"Docker"}),
                              with("/p", scanner::Engine::projects, {"Docker"}),
                              with("system:x", scanner::Engine::system, {"Xcode"}, "/own.png"),
                              with("system:y", scanner::Engine::system, {"VMware"}),
                              with("cache:z", scanner::Engine::caches, {"docker"}),
                              with("cache:w", scanner::Engine::caches, {})};
  // Stands in for the disk: every bundle exists except VMware's, so the result does not depend on
  // what is installed on the machine.
  developer_app_icons(items, [](const fs::path& path) { return path != "/Applications/VMware Fusion.app"; });
  EXPECT_EQ(items[0].icon, "/Applications/Docker.app");
  EXPECT_EQ(items[1].icon, std::nullopt);
  EXPECT_EQ(items[2].icon, "/own.png");
  EXPECT_EQ(items[3].icon, std::nullopt);
  EXPECT_EQ(items[4].icon, std::nullopt);
  EXPECT_EQ(items[5].icon, std::nullopt);
  EXPECT_EQ(developer_app_icon("Simulator"), "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app");
}

// Sub-items get 1, 10, 100 bytes in order, so a total shows exactly which ones were counted. The
// finding's own 999 matches no such sum, which reveals whether the size was recomputed.
ScanItem group(std::string id, std::vector<std::pair<std::string, Risk>> subs) {
  ScanItem item;
  item.id = std::move(id);
  item.bytes = 999;
  std::uint64_t bytes = 1;
  for (auto& [sub, risk] : subs) {
    item.items.push_back(
        ScanSubItem{.id = sub, .path = sub, .bytes = bytes, .risk = risk, .reasons = {}, .restore = {}});
    bytes *= 10;
  }
  return item;
}

// The first finding goes by its own id, "cache:all-out" because its only sub-item is excluded, and
// "empty" because it has none. "workshop.mov" merely starts with the name of the excluded folder
// and stays.
TEST(DropExcludedFindings, RemovesWhatLiesInExcludedFolders) {
  std::vector<ScanItem> items{
      group("/Users/me/work/app", {{"/Users/me/work/app/node_modules", Risk::Safe}}),
      group("cache:npm", {{"/Users/me/work/cache", Risk::Safe}, {"/Users/me/.npm", Risk::Safe}}),
      group("cache:all-out", {{"/Users/me/work/x", Risk::Safe}}),
      group("system:p", {{"/Users/me/work/a", Risk::Safe}, {"/p/1", Risk::Protected}, {"/p/2", Risk::Protected}}),
      group("system:q", {{"/Users/me/work/a", Risk::Safe}, {"/q/1", Risk::Protected}, {"/q/2", Risk::Safe}}),
      group("files:big-videos", {{"/Users/me/workshop.mov", Risk::YourCall}}),
      group("empty", {}),
  };
  auto unchanged = items;
  // With no excluded folder even the finding without sub-items is kept, since the function returns
  // before looking at the list.
  drop_excluded_findings({}, unchanged);
  EXPECT_EQ(unchanged, items);

  const std::vector<fs::path> excluded{"/Users/me/work"};
  drop_excluded_findings(excluded, items);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cache:npm", "system:p", "system:q", "files:big-videos"}));
  EXPECT_EQ(items[0].bytes, 10u);   // the other sub-item's
  EXPECT_EQ(items[1].bytes, 110u);  // every remaining one protected: all count
  EXPECT_EQ(items[2].bytes, 100u);  // the protected one left out
  EXPECT_EQ(items[3].bytes, 999u);  // nothing removed: unchanged
}

TEST(AppsAndBigFiles, AppendBigFilesThenApplicationsAndReplaceQuitFirst) {
  testing::TempDir data;
  auto world = std::make_shared<test::FakeWorld>();
  auto fake = std::make_shared<test::FakeEngines>();
  auto seams = test::fake_seams(world);
  seams.engines = fake;
  auto svc = load_scan_service(data.path(), nullptr, "/Users/me", std::nullopt, seams);
  const std::int64_t now = static_cast<std::int64_t>(world->wall_ms / 1000);
  // 900 MB and 100 days must reach the limits in the service's settings, which this test does not
  // set itself; raising those limits beyond these values would make the big-file group disappear.
  svc->big_file_candidates.set({{.path = "/Users/me/m.mkv", .allocated = 900'000'000, .modified = now - 100 * kDay}});
  // An entry from an earlier pass, put there to show that the table is replaced and not merged.
  svc->quit_first.set({{"stale", {"/Applications/Old.app"}}});
  fake->apps_out.groups = {test::finding("apps:app:x", scanner::Engine::apps)};
  fake->apps_out.quit_first["/Applications/X.app"] = {"/Applications/X.app"};
  fake->executables = {"/Applications/X.app/Contents/MacOS/X"};
  std::vector<ScanItem> items{test::finding("/Users/me/p")};
  // The token is left uncancelled, which is the condition for the quit-first table to be stored.
  scanner::ScanToken token;
  apps_and_big_files(*svc, items, token);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"/Users/me/p", "files:big-videos", "apps:app:x"}));
  ASSERT_TRUE(fake->apps_context);
  // The big file appears among the excluded roots, which proves that it was appended before the
  // applications engine was asked. The finding's sub-item is listed, not the finding's own id.
  EXPECT_EQ(fake->apps_context->excluded_roots, (std::vector<fs::path>{"/Users/me/p/part", "/Users/me/m.mkv"}));
  EXPECT_EQ(fake->apps_context->app_folders, (std::vector<fs::path>{"/Applications", "/Users/me/Applications"}));
  EXPECT_EQ(fake->apps_context->now, now);
  EXPECT_TRUE(fake->apps_context->is_running("/Applications/X.app"));
  // A size of one together with the check below shows that the stale entry is gone.
  EXPECT_EQ(svc->quit_first.snapshot().size(), 1u);
  EXPECT_TRUE(svc->quit_first.snapshot().contains("/Applications/X.app"));
}

}  // namespace
}  // namespace kestu::service
