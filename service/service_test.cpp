/*
 * Tests how the service is built, how its settings are published, and how it forgets moved paths,
 * along with the report state, restart checks, data folder and disk facts. The fixture loads a
 * service from a temporary folder with a fake world behind its seams. A test that cares about
 * stored state therefore writes settings.json or reports.json first and then calls make(). Tests
 * that need no service stand outside the fixture.
 */
#include "service/service.h"
#include "platform/volume_stats.h"

#include "engines/projects_context.h"
#include "platform/data_dir.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/lifecycle.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestu::service {
namespace {

using kestu::testing::read_file;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;

class Service : public ::testing::Test {
 protected:
  // Can be called more than once in a test: each call reads the same folder again, so a later
  // service sees what an earlier one wrote.
  std::shared_ptr<ScanService> make(std::optional<std::vector<fs::path>> roots = std::nullopt) {
    return load_scan_service(dir.path(), std::make_shared<TestLoginItemBackend>(), "/Users/ada", std::move(roots),
                             test::fake_seams(world));
  }
  void TearDown() override {
    // The published state is process-wide: leave it empty for other tests.
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }

  TempDir dir;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
};

TEST_F(Service, FirstStartWritesTheSettingsWithTheAutoFreeStart) {
  auto svc = make();
  Settings expected;
  // The time comes from the fake clock, so the comparison can be exact.
  expected.autoFreeSince = world->wall_ms;
  EXPECT_EQ(settings_snapshot(*svc), expected);
  EXPECT_EQ(read_file(dir / "settings.json"), settings_file_text(expected));
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(Service, BadSettingsAreSetAside) {
  // The JSON is well formed, but blue is not an accepted theme. The text is kept unchanged in
  // settings.json.bad, defaults take over, and a new settings.json is written.
  dir.write("settings.json", R"({"theme":"blue"})");
  auto svc = make();
  EXPECT_EQ(read_file(dir / "settings.json.bad"), R"({"theme":"blue"})");
  EXPECT_EQ(settings_snapshot(*svc).theme, Theme::system);
  EXPECT_EQ(settings_snapshot(*svc).autoFreeSince, world->wall_ms);
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
}

TEST_F(Service, CompleteSettingsAreNotRewritten) {
  // autoFreeSince is present, so loading has nothing to fill in and leaves the file as it is.
  // Other absent keys take their defaults, which is why reports are on.
  const std::string text = R"({"live":false,"autoFreeSince":5,"menuBar":false})";
  dir.write("settings.json", text);
  auto svc = make();
  EXPECT_EQ(read_file(dir / "settings.json"), text);
  EXPECT_FALSE(svc->live.load());
  EXPECT_FALSE(menu_bar_enabled(*svc));
  EXPECT_TRUE(reports_enabled(*svc));
}

TEST_F(Service, StartsWithItsInitialValues) {
  auto svc = make();
  EXPECT_EQ(svc->scan_id.load(), 0u);
  EXPECT_EQ(svc->settings_generation.load(), 1u);
  EXPECT_EQ(svc->finished_generation.load(), 0u);
  EXPECT_EQ(svc->apply.next_plan_id.load(), 1u);
  EXPECT_EQ(svc->login_item.snapshot(), LoginItemInfo{});
  EXPECT_EQ(svc->login_item.snapshot().state, LoginItemState::off);
  EXPECT_EQ(svc->running->load(), 0u);
  EXPECT_TRUE(svc->live.load());
  EXPECT_EQ(svc->self_ref.snapshot().lock(), svc);
  EXPECT_EQ(svc->index_path, dir / "index.bin");
  EXPECT_EQ(svc->history.path, dir / "scan-history.jsonl");
  EXPECT_EQ(svc->apply.quarantine_root, dir / "quarantine");
  EXPECT_EQ(svc->apply.journal_path, dir / "journal.json");
  EXPECT_EQ(svc->login_items->kind(), LoginItemBackendKind::test);
  EXPECT_TRUE(svc->reports->can_send);
  // Giving roots turns sending off. This second service uses the same folder, so the count below
  // covers what both starts wrote.
  EXPECT_FALSE(make(std::vector<fs::path>{"/tmp"})->reports->can_send);
  // Nothing but the settings file is written at start.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(Service, PublishesExclusionsAndRulesOff) {
  dir.write("settings.json", R"({"exclude":["/Users/ada/Big"],"rulesOff":["npm"],"autoFreeSince":1})");
  auto svc = make();
  EXPECT_TRUE(scanner::is_excluded("/Users/ada/Big/inner"));
  EXPECT_TRUE(rules::rule_is_off("npm"));
  EXPECT_FALSE(rules::rule_is_off("yarn"));
  EXPECT_EQ(svc->apply.exclusions.snapshot(), std::vector<fs::path>{"/Users/ada/Big"});

  // Changing the settings alone doesn't reach the scanner or the rules. Publishing replaces each
  // set whole, so npm comes back on when yarn goes off.
  svc->settings.with_locked([](Settings& s) {
    s.exclude.clear();
    s.rulesOff = {"yarn"};
  });
  publish_settings(*svc);
  EXPECT_FALSE(scanner::is_excluded("/Users/ada/Big/inner"));
  EXPECT_TRUE(rules::rule_is_off("yarn"));
  EXPECT_FALSE(rules::rule_is_off("npm"));
  EXPECT_TRUE(svc->apply.exclusions.snapshot().empty());
}

TEST_F(Service, ReportStateKeepsOnlyAProperInstallId) {
  struct Case {
    std::string file;
    std::optional<std::string> install;
    std::uint32_t sent_today;
  };
  const std::string id = "0123456789abcdef0123456789abcdef";
  // A bad install id drops just the id: with 31 characters or capital letters, sent_today still
  // reads 2. A file rejected as a whole, such as the one naming sent_today twice, gives a fresh
  // state, so its count is 0 and not 2 or 3.
  const Case cases[] = {
      {R"({"install":")" + id + R"(","sent_today":2})", id, 2},
      {R"({"install":")" + id.substr(1) + R"(","sent_today":2})", std::nullopt, 2},  // 31 characters
      {R"({"install":"0123456789ABCDEF0123456789abcdef","sent_today":2})", std::nullopt, 2},
      {R"({"install":")" + id + R"(","sent_today":2,"sent_today":3})", std::nullopt, 0},  // invalid: fresh
      {R"({"tally":{"cleaned":{"cache":{"n":1}}}})", std::nullopt, 0},  // a count without bytes: fresh
      {"not json", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.write("reports.json", c.file);
    auto state = make()->reports->state.snapshot();
    EXPECT_EQ(state.install, c.install);
    EXPECT_EQ(state.sent_today, c.sent_today);
  }
}

TEST(ReportsState, RoundTripsThroughItsFile) {
  TempDir dir;
  ReportsState s;
  s.install = "ffffffffffffffffffffffffffffffff";
  s.day = 19700;
  s.sent_today = 2;
  s.last_sent_ms = 1'700'000'000'000;
  s.tally.plans = 3;
  s.tally.free_now = 1;
  // Given with node-modules first, yet the expected text has big-files first, as parts are written
  // in key order. Each pair is count, then bytes: {2, 4096} becomes n 2, bytes 4096.
  s.tally.cleaned = {{"node-modules", {2, 4096}}, {"big-files", {1, 10}}};
  s.tally.refused = {{"in_use", 4}};
  // The data folder hasn't been made yet, so the save has to create it as well.
  ASSERT_TRUE(reports_state_save(dir / "data", s));
  EXPECT_EQ(read_file(dir / "data/reports.json"),
            R"({"install":"ffffffffffffffffffffffffffffffff","day":19700,"sent_today":2,)"
            R"("last_sent_ms":1700000000000,"last_failed":false,"tally":{"plans":3,"cleans":0,"undos":0,)"
            R"("free_now":1,"organized":0,"cleaned":{"big-files":{"n":1,"bytes":10},)"
            R"("node-modules":{"n":2,"bytes":4096}},"refused":{"in_use":4}}})");
  EXPECT_EQ(load_reports_state(dir / "data"), s);
  // A folder without the file gives the default state, not an error.
  EXPECT_EQ(load_reports_state(dir / "elsewhere"), ReportsState{});
}

TEST_F(Service, RestartBlockerTexts) {
  auto svc = make();
  EXPECT_EQ(restart_blocker(*svc), std::nullopt);
  {
    // Counts as a busy operation while it lives; the end of the block lowers the count again.
    BusyOperation clean;
    EXPECT_EQ(restart_blocker(*svc),
              "Kestu is in the middle of a clean, an undo or a free. It can restart when that is done.");
    // With both reasons present, the scan's text wins. The count is set by hand, with no scan
    // thread behind it.
    svc->running->store(1);
    EXPECT_EQ(restart_blocker(*svc), "A scan is running. Kestu can restart when it is done.");
  }
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
  EXPECT_EQ(restart_blocker(*svc), "A scan is running. Kestu can restart when it is done.");
  svc->running->store(0);
  EXPECT_EQ(restart_blocker(*svc), std::nullopt);
}

TEST_F(Service, UpdateChoicesFollowTheSettings) {
  auto svc = make();
  EXPECT_TRUE(update_settings_provider(*svc).check);
  svc->settings.with_locked([](Settings& s) {
    s.updateCheck = false;
    s.updateInstall = true;
  });
  EXPECT_FALSE(update_settings_provider(*svc).check);
  EXPECT_TRUE(update_settings_provider(*svc).install);
}

TEST_F(Service, WhatACleanMovedLeavesEveryKeptList) {
  auto svc = make();
  // Two absolute paths and one tool-command id. The id also appears among the cases as an entry
  // that must stay, since paths that aren't absolute are skipped.
  const std::vector<fs::path> moved{"/Users/ada/Downloads/disk.iso", "/Users/ada/code/engine/target", "cmd:pip"};
  struct Case {
    const char* path;
    bool forgotten;
  };
  // The .part file and targets begin with the same text as a moved path but are different names,
  // so they stay, and so does the parent folder engine.
  const Case cases[] = {
      {"/Users/ada/Downloads/disk.iso", true},
      {"/Users/ada/code/engine/target", true},
      {"/Users/ada/code/engine/target/debug/huge.bin", true},
      {"/Users/ada/Downloads/disk.iso.part", false},
      {"/Users/ada/code/engine/targets", false},
      {"/Users/ada/code/engine", false},
      {"/Users/ada/Movies/film.mkv", false},
      {"cmd:pip", false},
  };
  // The test keeps its own pointer to the cached context, so it can look at the same object after
  // the call has edited it.
  auto kept = std::shared_ptr<engines::ProjectsContext>(engines::new_projects_context("/Users/ada", {"/Users/ada"}));
  svc->project_cache.set(kept);
  for (const auto& c : cases) {
    const fs::path path(c.path);
    svc->big_file_candidates.with_locked([&](auto& list) { list.push_back({.path = path, .allocated = 1}); });
    svc->report_table.with_locked([&](auto& table) { table.emplace(c.path, "rule"); });
    svc->quit_first.with_locked([&](auto& table) { table.emplace(c.path, std::vector<fs::path>{"/opt/x"}); });
    engines::ArtefactCandidate claimed;
    claimed.path = path;
    kept->candidates.with_locked([&](auto& table) { table.emplace(path, claimed); });
    kept->big_files.with_locked([&](auto& list) { list.push_back({.path = path, .allocated = 1}); });
  }

  forget_moved_paths(*svc, moved);

  const auto big = svc->big_file_candidates.snapshot();
  const auto table = svc->report_table.snapshot();
  const auto quit = svc->quit_first.snapshot();
  const auto claimed = kept->candidates.snapshot();
  const auto kept_big = kept->big_files.snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path path(c.path);
    auto in = [&](const std::vector<engines::BigFileCandidate>& list) {
      return std::ranges::any_of(list, [&](const auto& candidate) { return candidate.path == path; });
    };
    EXPECT_EQ(in(big), !c.forgotten);
    EXPECT_EQ(table.contains(c.path), !c.forgotten);
    EXPECT_EQ(quit.contains(c.path), !c.forgotten);
    EXPECT_EQ(claimed.contains(path), !c.forgotten);
    EXPECT_EQ(in(kept_big), !c.forgotten);
  }
}

TEST(DataFolder, OverrideNeedsTheTestSwitch) {
  // HOME and XDG_DATA_HOME are pinned so the fallback path doesn't depend on the machine running
  // the test.
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv test("KESTU_TEST", "1");
    ScopedEnv data("KESTU_DATA_DIR", "/tmp/kestu-data");
    EXPECT_EQ(resolve_data_folder(), fs::path("/tmp/kestu-data"));
  }
  {
    ScopedEnv test("KESTU_TEST", std::nullopt);
    ScopedEnv data("KESTU_DATA_DIR", "/tmp/kestu-data");
    // Without KESTU_TEST the override is ignored although it is set, and the fallback is built
    // from HOME.
    EXPECT_EQ(resolve_data_folder(), fs::path("/home/ada/.local/share/app.kestu.desktop"));
  }
  ScopedEnv set_xdg("XDG_DATA_HOME", "/data");
  EXPECT_EQ(platform::app_data_folder("x"), fs::path("/data/x"));
  ScopedEnv relative_xdg("XDG_DATA_HOME", "relative");  // not absolute: ignored
  EXPECT_EQ(platform::app_data_folder("x"), fs::path("/home/ada/.local/share/x"));
}

TEST(DiskInfo, VolumeFactsAndName) {
  TempDir volumes;
  DiskInfo none = read_disk_info_at(volumes / "missing", volumes / "none");
  EXPECT_EQ(none, (DiskInfo{"Computer", 0, 0}));

  DiskInfo here = read_disk_info_at(volumes.path(), volumes / "none");
  EXPECT_GT(here.totalBytes, 0u);
  EXPECT_LE(here.usedBytes, here.totalBytes);
  EXPECT_EQ(here.name, platform::volume_label(volumes.path()).value_or("Computer"));

  volumes.mkdir("list");
  // Other points nowhere, Real is a plain folder, and Work Disk links to the volume being asked
  // about. The name comes from the entry that resolves to that volume.
  fs::create_directory_symlink("/nonexistent", volumes / "list/Other");
  fs::create_directory_symlink(volumes.path(), volumes / "list/Work Disk");
  volumes.mkdir("list/Real");
  EXPECT_EQ(read_disk_info_at(volumes.path(), volumes / "list").name, "Work Disk");

  core::JsonWriter w;
  disk_info_serialize(DiskInfo{"HD", 2, 1}, w);
  EXPECT_EQ(w.text(), R"({"name":"HD","totalBytes":2,"usedBytes":1})");
}

}  // namespace
}  // namespace kestu::service
