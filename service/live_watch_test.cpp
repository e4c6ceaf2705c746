/*
 * Drives the live watcher's stages one at a time: mapping a changed path to a folder, collecting
 * folders, holding them back by the cool-down, walking them again, and filling or emptying the
 * watcher slot. The debounce and cool-down tests pass in their own time points, so they check
 * exact limits without sleeping. The rescan tests load a service with fake engines, set its
 * findings, call the rescan directly and compare both the stored findings and the recorded batch.
 * The last test involves the real watch thread, so it waits for conditions instead of checking at
 * once.
 */
#include "service/live_watch.h"

#include "engines/projects_context.h"
#include "service/fake_engines.h"
#include "service/lifecycle.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kestu::service {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using Kind = platform::FileEvent::Kind;

// The order of the members matters, since each initialiser uses earlier ones: the folders need
// `tmp`, the service needs the folders and fakes, and the filter needs the service. The data
// folder lies below home but outside `code`, the one scan root.
struct Fixture {
  TempDir tmp;
  fs::path home = tmp.mkdir("home");
  fs::path data = tmp.mkdir("home/Library/Application Support/kestu");
  fs::path code = tmp.mkdir("home/code");
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::shared_ptr<test::FakeEngines> fake = std::make_shared<test::FakeEngines>();
  std::shared_ptr<ScanService> svc = [&] {
    auto seams = test::fake_seams(world);
    seams.engines = fake;
    return load_scan_service(data, nullptr, home, std::vector<fs::path>{code}, seams);
  }();
  // The root is listed in both spellings because they can differ, for example when the temporary
  // folder is reached through a symbolic link. Changed paths come in canonical and targets go out
  // as given. The filter holds the service weakly, so `svc` is what keeps it alive.
  WatchFilter filter{fs::canonical(data), {{fs::canonical(code), code}}, home, svc};

  // Records `project` as a known project of the last scan.
  void know_project(const fs::path& project) {
    // Each call builds a new context and puts it in the cache slot, so a test that needs two known
    // projects can't get them by calling this twice.
    std::shared_ptr<engines::ProjectsContext> context = engines::new_projects_context(home, {code});
    context->projects.write([&](auto& table) {
      engines::ProjectRecord record;
      // The project is recorded under the path as given, so a canonical changed path has to be
      // translated to that spelling before the project can be found.
      record.path = project;
      record.group_key = project;
      table.insert_or_assign(project, std::make_shared<const engines::ProjectRecord>(std::move(record)));
    });
    svc->project_cache.set(context);
  }
};

TEST(WatchTargetPath, MapsChangedPathsToTheFolderToWalk) {
  Fixture f;
  f.tmp.write("home/code/loose.txt");
  f.tmp.mkdir("home/code/newdir");
  f.tmp.write("home/code/tools/bin/tool");
  f.tmp.write("home/code/app/src/main.c");
  f.know_project(f.code / "app");
  const fs::path canonical = fs::canonical(f.code);
  struct Case {
    fs::path changed;
    std::optional<fs::path> target;
  };
  // The two names directly below the root that give a target are a folder and a path that no
  // longer exists; both stand for themselves, while the regular file "loose.txt" gives none.
  // Deeper down the parent is taken, "tools/bin" for "tools/bin/tool", unless a known project
  // encloses the path: "app/src/main.c" gives "app", not "app/src".
  const Case cases[] = {
      {fs::canonical(f.data) / "index.bin", std::nullopt},
      {f.tmp.path() / "elsewhere/file", std::nullopt},
      {canonical, std::nullopt},
      {canonical / "loose.txt", std::nullopt},
      {canonical / "newdir", f.code / "newdir"},
      {canonical / "gone", f.code / "gone"},
      {canonical / "tools/bin/tool", f.code / "tools/bin"},
      {canonical / "app/src/main.c", f.code / "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed.string());
    EXPECT_EQ(watch_target_path(f.filter, c.changed), c.target);
  }
}

TEST(WatchTargetPath, IgnoresHiddenFoldersAndLibraryBelowHome) {
  Fixture f;
  // Watching the whole home folder: its first names decide.
  WatchFilter filter{fs::canonical(f.data), {{fs::canonical(f.home), f.home}}, f.home, f.svc};
  const fs::path home = fs::canonical(f.home);
  EXPECT_EQ(watch_target_path(filter, home / "Library/Caches/x/y"), std::nullopt);
  EXPECT_EQ(watch_target_path(filter, home / ".cache/pip/z"), std::nullopt);
  // The hidden folder here is one level further down, below "code", so the rule for names directly
  // below home doesn't apply and the parent of "z" is walked.
  EXPECT_EQ(watch_target_path(filter, home / "code/.hidden/z"), f.home / "code/.hidden");
}

TEST(WatchTargetPath, NothingOnceTheServiceIsGone) {
  Fixture f;
  WatchFilter filter = f.filter;
  // Only the copy loses its service; the fixture's own stays alive. The path would otherwise map
  // to its parent "a", so the empty answer comes from the expired pointer alone.
  filter.service.reset();
  EXPECT_EQ(watch_target_path(filter, fs::canonical(f.code) / "a/b"), std::nullopt);
}

TEST(WatchDebounce, QuietTimeAndLongestCollection) {
  Fixture f;
  const fs::path c = fs::canonical(f.code);
  const platform::FileEvent a{Kind::changed, c / "a/x"};
  const platform::FileEvent b{Kind::changed, c / "b/x"};
  const auto t0 = WatchClock::time_point(100s);

  WatchDebounce quiet(f.filter);
  EXPECT_FALSE(quiet.deadline());
  EXPECT_FALSE(quiet.step(t0, &a));
  EXPECT_FALSE(quiet.step(t0 + 400ms, &b));
  // The second path restarts the quiet time: 400 ms + 500 ms = 900 ms. The limit is inclusive, so
  // the look at 899 ms still collects and the one at 900 ms ends the collection.
  EXPECT_EQ(quiet.deadline(), t0 + 900ms);
  EXPECT_FALSE(quiet.step(t0 + 899ms, nullptr));
  const auto done = quiet.step(t0 + 900ms, nullptr);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (std::vector<fs::path>{f.code / "a", f.code / "b"}));
  // Handing out the folders also resets the collector, so it has no deadline until another path
  // arrives.
  EXPECT_FALSE(quiet.deadline());

  WatchDebounce stream(f.filter);
  auto t = t0;
  // The same path every 300 ms must keep restarting the quiet time, or the collection would end
  // early. The last pass is at 4.8 s, which alone would put the deadline at 5.3 s; the limit
  // counted from the first path brings it down to 5 s.
  for (; t < t0 + 5s; t += 300ms) EXPECT_FALSE(stream.step(t, &a)) << (t - t0).count();
  EXPECT_EQ(stream.deadline(), t0 + 5s);
  // Reaching the longest time ends the collection even though an event arrives in the same step.
  EXPECT_TRUE(stream.step(t0 + 5s, &a));
}

TEST(WatchDebounce, LostEventsRescanTheRootAsGiven) {
  Fixture f;
  WatchDebounce debounce(f.filter);
  // An ordinary change of the root itself maps to no folder, but this kind of event must get
  // through, because the whole root has to be walked when single changes are unknown.
  const platform::FileEvent lost{Kind::rescan_root, fs::canonical(f.code)};
  const auto t0 = WatchClock::time_point(100s);
  debounce.step(t0, &lost);
  EXPECT_EQ(debounce.step(t0 + 500ms, nullptr), std::vector<fs::path>{f.code});
}

TEST(WatchCoolDown, ProjectFoldersWaitFifteenSecondsOthersThirty) {
  Fixture f;
  f.know_project(f.code / "app");
  const fs::path app = f.code / "app";
  const fs::path other = f.code / "other";
  const auto t0 = WatchClock::time_point(1000s);
  // A folder with no earlier walk on record passes at once, and passing is what records the time.
  EXPECT_EQ(folders_past_cool_down(*f.svc, {app, other}, t0), (std::vector<fs::path>{app, other}));
  EXPECT_TRUE(folders_past_cool_down(*f.svc, {app, other}, t0 + 10s).empty());
  // Exactly 15 s is enough for the project's folder. The other folder is dropped, and a drop must
  // leave its recorded time at t0: if it were moved to 15 s, the check at 30 s below would fail.
  EXPECT_EQ(folders_past_cool_down(*f.svc, {app, other}, t0 + 15s), std::vector<fs::path>{app});
  EXPECT_TRUE(folders_past_cool_down(*f.svc, {other}, t0 + 29s).empty());
  EXPECT_EQ(folders_past_cool_down(*f.svc, {other}, t0 + 30s), std::vector<fs::path>{other});

  f.svc->running->store(1);  // a scan runs: it sees the changes itself
  // The project's folder last passed at 15 s, so at 100 s its cool-down is long over and only the
  // running scan can hold it back.
  EXPECT_TRUE(folders_past_cool_down(*f.svc, {app}, t0 + 100s).empty());
}

TEST(RescanChangedPaths, ReplacesTheFindingsInsideTheFolders) {
  Fixture f;
  const fs::path gone = f.code / "gone";
  const fs::path app = f.code / "app";
  auto item = [](const fs::path& p, std::uint64_t bytes) {
    auto i = test::finding(p.string(), scanner::Engine::projects, bytes);
    i.path = p.string();
    return i;
  };
  // Two findings sit exactly at the walked folders, which counts as inside them; "kept" lies
  // beside them and must survive although the engine no longer reports it.
  f.svc->items.set({item(gone, 10), item(app, 20), item(f.code / "kept", 5)});
  f.fake->final_items = {item(app, 30)};
  auto channel = std::make_shared<test::RecordingChannel>(1);

  rescan_changed_paths(*f.svc, {gone, app}, channel);

  const auto items = f.svc->items.snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, app.string());
  EXPECT_EQ(items[0].bytes, 30u);
  EXPECT_EQ(items[1].id, (f.code / "kept").string());
  const auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  // The match includes the closing bracket, so the list must hold "gone" alone. A finding that
  // merely changed size, like "app" from 20 to 30, must not be listed as removed.
  EXPECT_NE(messages[0].find("\"removals\":[\"" + gone.string() + "\"]"), std::string::npos) << messages[0];
  // The rescan notes both folders itself, as no cool-down check was called here.
  EXPECT_EQ(f.svc->last_watch_rescan.snapshot().size(), 2u);
}

// A finding of `engine` over the folders `places`, one item each.
scanner::ScanItem finding_over(std::string id, scanner::Engine engine, std::uint64_t bytes,
                               const std::vector<fs::path>& places) {
  // `places` must not be empty, since its first entry becomes the path of the finding.
  scanner::ScanItem item;
  item.id = std::move(id);
  item.engine = engine;
  // The name is copied from the item because `id` has already been moved from.
  item.name = item.id;
  item.path = places.front().string();
  item.bytes = bytes;
  for (const auto& place : places) {
    // The bytes are split evenly by whole-number division: 200 over two places gives 100 each, and
    // a remainder would be lost from the parts but not from the total.
    item.items.push_back(scanner::ScanSubItem{.id = place.string(),
                                              .path = place.string(),
                                              .bytes = bytes / places.size(),
                                              .risk = rules::Risk::Safe,
                                              .reasons = {},
                                              .restore = {}});
  }
  return item;
}

TEST(RescanChangedPaths, RunsAgainOnlyTheEnginesWithFindingsThereAndKeepsWhatTheFolderCannotChange) {
  struct Case {
    const char* name;
    std::vector<std::string> apps_found;  // ids the applications engine gives now
    std::vector<std::string> ids;         // the findings afterwards
    const char* removals;                 // of the batch
  };
  // "apps:app:new" is reported in both cases but expected in neither, because it lies outside the
  // walked folder. "apps:app:other" is the reverse: the engine doesn't report it, yet it stays,
  // for the same reason.
  const Case cases[] = {
      {"the app changed",
       {"apps:app:tool", "apps:app:new"},
       {"apps:app:tool", "apps:app:other", "cache:go-mod", "system:android-images", "files:big-videos"},
       R"("removals":[])"},
      {"the app went",
       {"apps:app:new"},
       {"apps:app:other", "cache:go-mod", "system:android-images", "files:big-videos"},
       R"("removals":["apps:app:tool"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path home = tmp.mkdir("home");
    auto fake = std::make_shared<test::FakeEngines>();
    auto seams = test::fake_seams(std::make_shared<test::FakeWorld>());
    seams.engines = fake;
    auto svc = load_scan_service(tmp.mkdir("data"), nullptr, home, std::nullopt, seams);
    using scanner::Engine;
    const fs::path tool = home / "opt/tool";
    // The tool's finding has a second place outside the walked folder; one place inside is enough
    // for the applications engine to run again.
    svc->items.set({
        finding_over("apps:app:tool", Engine::apps, 30, {tool, home / ".config/tool"}),
        finding_over("apps:app:other", Engine::apps, 20, {home / "opt/other"}),
        finding_over("cache:go-mod", Engine::caches, 50, {home / "go/pkg/mod"}),
        finding_over("system:android-images", Engine::system, 60, {home / "Android/Sdk/system-images/android-33"}),
        finding_over("files:big-videos", Engine::files, 200, {home / "Videos/a.mkv", home / "Downloads/b.mp4"}),
    });
    const std::map<std::string, scanner::ScanItem> apps_now{
        {"apps:app:tool", finding_over("apps:app:tool", Engine::apps, 40, {tool})},
        {"apps:app:new", finding_over("apps:app:new", Engine::apps, 10, {home / "opt/new"})},
    };
    // `at` throws for an id missing from the map, so a mistyped case fails instead of adding an
    // empty finding.
    for (const auto& id : c.apps_found) fake->apps_out.groups.push_back(apps_now.at(id));
    auto channel = std::make_shared<test::RecordingChannel>(1);

    rescan_changed_paths(*svc, {tool}, channel);

    EXPECT_EQ(fake->apps_calls.load(), 1);
    EXPECT_EQ(fake->system_calls.load(), 0);
    EXPECT_TRUE(fake->caches_homes.empty());
    std::vector<std::string> ids;
    for (const auto& item : svc->items.snapshot()) {
      ids.push_back(item.id);
      if (item.id == "apps:app:tool") {
        // The new finding replaces the old one whole: 40, neither the old 30 nor a sum.
        EXPECT_EQ(item.bytes, 40u);
      }
    }
    // Both lists are sorted so that only membership is compared, not the order in which the
    // service keeps its findings.
    std::ranges::sort(ids);
    std::vector<std::string> expected = c.ids;
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected);
    ASSERT_EQ(channel->messages().size(), 1u);
    EXPECT_NE(channel->messages()[0].find(c.removals), std::string::npos) << channel->messages()[0];
    // The rescan leaves no thread behind.
    EXPECT_TRUE(test::settled(svc, fake.get()));
  }
}

TEST(LiveWatch, OnlyWhileLiveIsOn) {
  Fixture f;
  f.svc->live.store(false);
  start_live_watch(*f.svc, {f.code});
  EXPECT_EQ(f.svc->watcher.snapshot(), nullptr);
  set_live_watch(*f.svc, true);
  // This can be checked straight after the call, because the slot is filled before the watch
  // thread has set up its source.
  EXPECT_NE(f.svc->watcher.snapshot(), nullptr);
  set_live_watch(*f.svc, false);
  EXPECT_EQ(f.svc->watcher.snapshot(), nullptr);
}

// An event source that starts and never reports anything.
class QuietSource final : public platform::FileEventSource {
 public:
  // An empty result means success, so the watch thread carries on and hands this source to the
  // slot.
  std::expected<void, std::string> add_root(const fs::path&) override { return {}; }
  std::expected<void, std::string> start() override { return {}; }
};

TEST(LiveWatch, AFailedStartLeavesTheSlotFreeAndTheNextScanEndTriesAgain) {
  TempDir tmp;
  const fs::path home = tmp.mkdir("home");
  const fs::path code = tmp.mkdir("home/code");
  // The counter is atomic and shared because the watch thread raises it inside the factory while
  // the test reads it.
  auto opened = std::make_shared<std::atomic<int>>(0);
  auto fake = std::make_shared<test::FakeEngines>();
  auto seams = test::fake_seams(std::make_shared<test::FakeWorld>());
  seams.engines = fake;
  seams.file_events =
      [opened](platform::FileEventHandler,
               platform::FileEventNote) -> std::expected<std::unique_ptr<platform::FileEventSource>, std::string> {
    // The first start meets the system's limit on event sources.
    if (opened->fetch_add(1) == 0) return std::unexpected(std::string("Too many open files (os error 24)"));
    return std::make_unique<QuietSource>();
  };
  auto svc = load_scan_service(tmp.mkdir("data"), nullptr, home, std::vector<fs::path>{code}, seams);
  // A filled slot isn't enough, as it is held before the source exists. The source is read under
  // the lock because another thread puts it there.
  auto watching = [&] { return svc->watcher.with_locked([](const auto& slot) { return slot && slot->source; }); };

  start_live_watch(*svc, {code});
  ASSERT_TRUE(test::eventually([&] { return opened->load() == 1 && svc->watcher.snapshot() == nullptr; }))
      << "a watch that could not start must not hold the slot";

  // The next scan's end sets the watch up again.
  (void)start_scan(svc, {}, nullptr, Trigger::launch);
  // Exactly two openings are expected: the failed one and a single new attempt.
  EXPECT_TRUE(test::eventually([&] { return opened->load() == 2 && watching(); }));
  // Turning the watch off closes the channel; otherwise its thread would go on waiting for events
  // and not end.
  set_live_watch(*svc, false);
  EXPECT_TRUE(test::settled(svc, fake.get()));
}

}  // namespace
}  // namespace kestu::service
