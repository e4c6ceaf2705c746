/*
 * Drives change_settings, sync_login_item, login_item_needs_tray_check and ProgramPlace::system,
 * with a real ScanService on temporary folders behind the first two. A typical test sets what the
 * fake login-item backend will answer, runs one change or sync, and then compares the record in
 * memory, settings.json and the recorded calls. Reactions are counted in Reacted and not carried
 * out, so no scan, merge or report is started. The fake backend is shared with the service, so a
 * field set on it takes effect at the next sync. Tests of the sync alone edit the settings in
 * memory first, which skips the checks and the save of change_settings.
 */
#include "service/settings_change.h"

#include "core/json_reader.h"
#include "service/lifecycle.h"
#include "service/status.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include "core/file_write.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestu::service {
namespace {

using testing::TempDir;

// A launch-agent backend that answers what the test set and records writes
// and removes.
class FakeLoginItems final : public LoginItemBackend {
 public:
  // Handed out by read() as it stands. write() and remove() don't update it, so a test that syncs
  // twice must set it again to what the first sync would have left.
  LoginItemFound found;
  // When set, write() returns this text as its error and records nothing, so `writes` holds only
  // the writes that succeeded. `remove_fails` does the same for `removes`.
  std::optional<std::string> write_fails;
  std::optional<std::string> remove_fails;
  std::vector<fs::path> writes;
  int removes = 0;
  // Unset gives a default LoginItemPlaces, whose wording the expected messages in
  // FollowsTheDecisionTable rely on.
  std::optional<LoginItemPlaces> own_places;

  // A kind that the sync manages for real; with no backend or with TestLoginItemBackend it ends as
  // `unavailable` or `stand_in` and the decision table is not reached.
  LoginItemBackendKind kind() const override { return LoginItemBackendKind::launch_agent; }
  LoginItemPlaces places() const override { return own_places.value_or(LoginItemPlaces{}); }
  LoginItemFound read() override { return found; }
  std::expected<void, std::string> write(const fs::path& exe) override {
    if (write_fails) return std::unexpected(*write_fails);
    writes.push_back(exe);
    return {};
  }
  std::expected<void, std::string> remove() override {
    if (remove_fails) return std::unexpected(*remove_fails);
    ++removes;
    return {};
  }
};

// What a change set off.
struct Reacted {
  int dropped = 0;
  // Keeps the values in call order, so a test can tell "switched off once" ({false}) from "not
  // called" (empty).
  std::vector<bool> live;
  int area_scans = 0;
  int merges = 0;
  int reports = 0;

  // The returned functions capture `this`, so this object must stay in place and alive for as long
  // as they may be called.
  SettingsReactions reactions() {
    return {.drop_reviewed_plans = [this](ScanService&) { ++dropped; },
            .set_live_watch = [this](ScanService&, bool on) { live.push_back(on); },
            .start_area_scan = [this](ScanService&) { ++area_scans; },
            .start_merge = [this](ScanService&) { ++merges; },
            .spawn_report = [this](ScanService&) { ++reports; }};
  }
};

// No file has to exist here: place_at hands the path out unchecked and the fake backend only
// records it.
const fs::path kExe = "/opt/Kestu/kestu";

// Both functions capture by value, so the result outlives the arguments. `stable` is the answer
// for whatever path is asked about; false plays a copy that may not stay put, such as a mounted
// image.
ProgramPlace place_at(fs::path exe, bool stable = true) {
  return {.exe = [exe] { return std::expected<fs::path, std::string>(exe); },
          .is_stable = [stable](const fs::path&) { return stable; }};
}

// Members are initialised in the order written, and later ones use earlier ones: the folders need
// `tmp`, and the service needs `data`, `login` and `home`. Reordering them would read members that
// are not yet built.
struct SettingsFixture {
  TempDir tmp;
  fs::path home = tmp.mkdir("home");
  fs::path data = tmp.mkdir("data");
  std::shared_ptr<FakeLoginItems> login = std::make_shared<FakeLoginItems>();
  std::shared_ptr<ScanService> svc = load_scan_service(data, login, home, std::vector<fs::path>{home},
                                                       test::fake_seams(std::make_shared<test::FakeWorld>()));
  Reacted reacted;

  // Starts from the service's current record, so a case differs from it only in what `edit`
  // touches. The change runs as the stable copy at kExe, and what it sets off is added to
  // `reacted` across calls.
  std::expected<void, std::string> change(const std::function<void(Settings&)>& edit,
                                          std::vector<std::uint64_t> free_now = {}) {
    Settings next = settings_snapshot(*svc);
    edit(next);
    return change_settings(*svc, next, free_now, reacted.reactions(), place_at(kExe));
  }
  // A file that is missing or does not parse fails the test here; the default record then lets the
  // caller's comparison go on without reading an empty result.
  Settings on_disk() {
    auto parsed = parse_settings(testing::read_file(data / "settings.json"));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(Settings{});
  }
};

// Every case must fail in the checks, before the save, and leave the memory, the file and the busy
// count as they were.
TEST(ChangeSettings, RefusedChangesLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(SettingsFixture&, Settings&)> edit;
    std::string message;
  };
  // The home folder and its parent share one message, because excluding the parent would take in
  // the home folder as well.
  const std::string home_message = "That would exclude your whole home folder. Use Custom scan instead.";
  const Case cases[] = {
      {"home excluded", [](SettingsFixture& f, Settings& s) { s.exclude = {f.home.string()}; }, home_message},
      {"home's parent excluded", [](SettingsFixture& f, Settings& s) { s.exclude = {f.tmp.path().string()}; },
       home_message},
      {"relative folder", [](SettingsFixture&, Settings& s) { s.exclude = {"Code"}; },
       "Code can't be used: pick a folder"},
      {"missing custom folder",
       [](SettingsFixture& f, Settings& s) {
         // "gone" is not created, so the folder check fails; the message shortens the home folder
         // to "~".
         s.scan = {ScanMode::custom, {(f.home / "gone").string()}};
       },
       "~/gone is not a folder Kestu can use (missing or a link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    const Settings before = settings_snapshot(*f.svc);
    const std::string file_before = testing::read_file(f.data / "settings.json");
    auto done = f.change([&](Settings& s) {
      // A valid edit beside the bad one: if the record were applied in part, the dark theme would
      // show up in the comparisons below.
      s.theme = Theme::dark;
      c.edit(f, s);
    });
    // Has to stop the case on success, since calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.message);
    EXPECT_EQ(settings_snapshot(*f.svc), before);
    EXPECT_EQ(testing::read_file(f.data / "settings.json"), file_before);
    // The count raised for the change must be given back on the refused path too, or the service
    // would look busy for good.
    EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
  }
}

TEST(ChangeSettings, AFailedSaveChangesNothing) {
  SettingsFixture f;
  // Made after the fixture, so the service has loaded before writes of settings.json begin to fail
  // with EIO.
  const core::FailWritesForTesting failing("settings.json", EIO);  // the file cannot be written
  const Settings before = settings_snapshot(*f.svc);
  auto done = f.change([](Settings& s) {
    // Both edits pass the checks, so the refusal comes from the save, as the start of the message
    // confirms.
    s.exclude = {};
    s.theme = Theme::dark;
  });
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("Settings not saved: ")) << done.error();
  EXPECT_EQ(settings_snapshot(*f.svc), before);
  // The counters can't be negative, so a sum of 0 means none of the three ran: reactions must wait
  // until the record is saved.
  EXPECT_EQ(f.reacted.dropped + f.reacted.area_scans + f.reacted.merges, 0);
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
}

TEST(ChangeSettings, SavedRecordIsNormalised) {
  const auto rows = list_rules();
  ASSERT_GE(rows.size(), 2u);
  std::vector<std::string> ids{rows[0].id, rows[1].id};
  // The saved list comes out sorted, while the edit below gives the ids in reverse, one of them
  // twice and with an unknown one between.
  std::ranges::sort(ids);

  SettingsFixture f;
  const fs::path code = f.tmp.mkdir("home/code");
  const Settings before = settings_snapshot(*f.svc);
  ASSERT_TRUE(f.change([&](Settings& s) {
                 // Each value lies outside its range and is pulled to the nearest limit: 0 to 7,
                 // 1000 to 730, 10,000,000 to 100,000 and 1 to 30.
                 s.thresholds = {.staleDays = 0, .unusedAppDays = 1000, .bigFileMb = 10'000'000, .bigFileDays = 1};
                 // Three spellings of one folder: plain, with a trailing slash and with a doubled
                 // slash. They must count as repeats, with the first kept as written.
                 s.exclude = {code.string(), code.string() + "/", f.home.string() + "//code"};
                 s.scan = {ScanMode::custom, {f.home.string(), f.home.string() + "/"}};
                 s.rulesOff = {ids[1], "no-such-rule", ids[0], ids[1]};
                 // A login item without the menu-bar item is not allowed, so the `true` on the
                 // next line must be saved as false.
                 s.menuBar = false;
                 s.launchAtLogin = true;
                 // The page has no say over autoFreeSince and loginItemExe: the 5 and "/page/said"
                 // are dropped, and the values from `before` must survive.
                 s.autoFreeSince = 5;
                 s.loginItemExe = "/page/said";
               }).has_value());

  const Settings saved = f.on_disk();
  EXPECT_EQ(saved, settings_snapshot(*f.svc));
  EXPECT_EQ(saved.thresholds, (Thresholds{7, 730, 100'000, 30}));
  EXPECT_EQ(saved.exclude, std::vector<std::string>{code.string()});
  EXPECT_EQ(saved.scan.folders, std::vector<std::string>{f.home.string()});
  EXPECT_EQ(saved.rulesOff, ids);
  EXPECT_FALSE(saved.launchAtLogin);
  EXPECT_EQ(saved.autoFreeSince, before.autoFreeSince);
  EXPECT_EQ(saved.loginItemExe, before.loginItemExe);
}

// Pins which reactions belong to which change. An area change starts a scan and, even with new
// thresholds beside it, no merge; a threshold change alone starts a merge; a theme change starts
// neither.
TEST(ChangeSettings, ReactsToWhatChanged) {
  struct Case {
    const char* what;
    std::function<void(SettingsFixture&, Settings&)> edit;
    int dropped, area_scans, merges;
    // Expected settings_generation after the change. It is 1 once the service is loaded and goes
    // to 2 when the scan area changes; new thresholds alone leave it at 1.
    std::uint64_t generation;
  };
  const Case cases[] = {
      {"theme only", [](SettingsFixture&, Settings& s) { s.theme = Theme::dark; }, 0, 0, 0, 1},
      {"exclude", [](SettingsFixture& f, Settings& s) { s.exclude = {f.tmp.mkdir("home/x").string()}; }, 1, 1, 0, 2},
      {"custom area",
       [](SettingsFixture& f, Settings& s) {
         s.scan = {ScanMode::custom, {f.home.string()}};
       },
       1, 1, 0, 2},
      {"bigFileDays", [](SettingsFixture&, Settings& s) { s.thresholds.bigFileDays = 120; }, 1, 0, 1, 1},
      {"area and thresholds",
       [](SettingsFixture& f, Settings& s) {
         s.exclude = {f.tmp.mkdir("home/y").string()};
         s.thresholds.staleDays = 60;
       },
       1, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    // Only a non-null marker: address 1 is no real object, so nothing may dereference it, and the
    // empty deleter keeps shared_ptr from trying to free it.
    f.svc->watcher.set(std::shared_ptr<LiveWatcher>(reinterpret_cast<LiveWatcher*>(1), [](LiveWatcher*) {}));
    ASSERT_TRUE(f.change([&](Settings& s) { c.edit(f, s); }).has_value());
    EXPECT_EQ(f.reacted.dropped, c.dropped);
    EXPECT_EQ(f.reacted.area_scans, c.area_scans);
    EXPECT_EQ(f.reacted.merges, c.merges);
    EXPECT_EQ(f.svc->settings_generation.load(), c.generation);
    // The watcher must be dropped exactly when the area changed, since it was set up for the old
    // one; the other changes must leave it in place.
    EXPECT_EQ(f.svc->watcher.snapshot() == nullptr, c.area_scans == 1);
    // `live` itself did not change in these cases, so set_live_watch must stay uncalled, even
    // where the watcher was dropped.
    EXPECT_TRUE(f.reacted.live.empty());
    EXPECT_TRUE(f.login->writes.empty());
    EXPECT_EQ(f.login->removes, 0);
  }
}

TEST(ChangeSettings, LiveAndMenuBarChangesReachTheWatcherAndTheLoginItem) {
  SettingsFixture f;
  // An item has to be there, or turning the menu-bar item off would leave nothing to remove.
  f.login->found = {LoginItemFound::Kind::present, kExe};
  ASSERT_TRUE(f.change([](Settings& s) {
                 s.live = false;
                 s.menuBar = false;
               }).has_value());
  // One call with false: the live change is passed on once, whatever else changed in the same
  // record.
  EXPECT_EQ(f.reacted.live, std::vector<bool>{false});
  EXPECT_EQ(f.login->removes, 1);
  EXPECT_EQ(f.svc->login_item.snapshot().state, LoginItemState::off);
  EXPECT_FALSE(f.on_disk().launchAtLogin);
}

TEST(ChangeSettings, ReportsOffForgetsTheStateAndOnMakesANewId) {
  SettingsFixture f;
  // Puts in a known id and a tally, so that both the reset and the later new id can be told from
  // what was there.
  f.svc->reports->state.with_locked([](ReportsState& s) {
    s.install = std::string(32, 'a');
    s.tally.plans = 3;
  });
  f.tmp.write("data/reports.json", "{}");
  f.tmp.write("data/last-report.json", "{}");

  ASSERT_TRUE(f.change([](Settings& s) { s.reports = ReportsChoice::off; }).has_value());
  EXPECT_EQ(f.svc->reports->state.snapshot(), ReportsState{});
  EXPECT_FALSE(fs::exists(f.data / "reports.json"));
  EXPECT_FALSE(fs::exists(f.data / "last-report.json"));

  ASSERT_TRUE(f.change([](Settings& s) { s.reports = ReportsChoice::on; }).has_value());
  const auto state = f.svc->reports->state.snapshot();
  ASSERT_TRUE(state.install.has_value());
  EXPECT_TRUE(is_report_id(*state.install));
  // Turning reports on again must make a fresh id and not bring back the one that was forgotten.
  EXPECT_NE(*state.install, std::string(32, 'a'));
  EXPECT_TRUE(fs::exists(f.data / "reports.json"));
  EXPECT_EQ(f.reacted.reports, 0);  // no scan finished in this run
}

TEST(ChangeSettings, FreeNowReachesTheJournalOnlyWithAWindow) {
  // A journal that does not parse is set aside by the first free that reads it.
  struct Case {
    FreeAfter free_after;
    bool journal_read;
  };
  // `manual` gives no window, so the agreed ids are not acted on; `h72` gives one, so they are.
  for (const auto& c : {Case{FreeAfter::manual, false}, Case{FreeAfter::h72, true}}) {
    SCOPED_TRACE(free_after_word(c.free_after));
    SettingsFixture f;
    // A lone brace does not parse. Whichever free reads it first moves it to journal.json.bad, and
    // that file is the sign that ids 1 and 2 got as far as the journal.
    f.tmp.write("data/journal.json", "{");
    ASSERT_TRUE(f.change([&](Settings& s) { s.freeAfter = c.free_after; }, {1, 2}).has_value());
    EXPECT_EQ(fs::exists(f.data / "journal.json.bad"), c.journal_read);
  }
}

// Which thread wins is not fixed, and a thread may start from a record already overtaken. The test
// asks only that the file and the memory hold the same record at the end.
TEST(ChangeSettings, ConcurrentChangesLeaveFileAndMemoryEqual) {
  SettingsFixture f;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      Settings next = settings_snapshot(*f.svc);
      // Gives 10 to 17, a different value for each thread and above the lower limit of 7, so
      // clamping can't make two records alike.
      next.thresholds.staleDays = 10 + static_cast<std::uint32_t>(i);
      next.theme = i % 2 ? Theme::dark : Theme::light;
      ASSERT_TRUE(change_settings(*f.svc, next, {}, f.reacted.reactions(), place_at(kExe)).has_value());
    });
  }
  // Joins before anything is compared and before the fixture goes, since the threads use it by
  // reference; destroying a thread that is still joinable would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.on_disk(), settings_snapshot(*f.svc));
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
}

// Runs one sync for each combination of what is found, what is wanted, what was recorded and
// whether this copy stays put, and checks the outcome, the record and the calls made.
TEST(SyncLoginItem, FollowsTheDecisionTable) {
  using Kind = LoginItemFound::Kind;
  struct Case {
    const char* what;
    Kind found;
    // Compared with kExe by path components, so "/opt//Kestu/kestu" counts as the same program:
    // nothing is rewritten, and the spelling found is what gets recorded.
    fs::path found_exe;
    bool wanted;
    // loginItemExe before the sync. It decides what a missing item means: with a path recorded,
    // the item was removed elsewhere and the choice is turned off; with none, it was not added yet
    // and is written.
    std::optional<std::string> recorded;
    // Matters only when an item would be written for this copy. If it may not stay put, a missing
    // item gives `needs_move`, and one that points elsewhere is left as it is.
    bool stable;
    // A failed write leaves the choice on and nothing recorded; a failed remove leaves the choice
    // off and the old path recorded, as the item is still there.
    std::optional<std::string> write_fails, remove_fails;
    LoginItemState state;
    std::optional<std::string> message;
    bool launch;
    std::optional<std::string> exe_after;
    int writes, removes;
  };
  const std::string exe = kExe.string();
  const Case cases[] = {
      {"foreign",
       Kind::foreign,
       {},
       true,
       "/old",
       true,
       {},
       {},
       LoginItemState::error,
       "Couldn't change the login item: something that is not Kestu's is in its place in ~/Library/LaunchAgents.",
       true,
       "/old",
       0,
       0},
      {"absent, not wanted", Kind::absent, {}, false, "/old", true, {}, {}, LoginItemState::off, {}, false, {}, 0, 0},
      {"absent, recorded",
       Kind::absent,
       {},
       true,
       "/old",
       true,
       {},
       {},
       LoginItemState::removed_outside,
       {},
       false,
       {},
       0,
       0},
      {"absent, not stable", Kind::absent, {}, true, {}, false, {}, {}, LoginItemState::needs_move, {}, true, {}, 0, 0},
      {"absent, stable", Kind::absent, {}, true, {}, true, {}, {}, LoginItemState::on, {}, true, exe, 1, 0},
      {"absent, write fails",
       Kind::absent,
       {},
       true,
       {},
       true,
       "disk full",
       {},
       LoginItemState::error,
       "Couldn't add the login item: disk full. Kestu won't open at login until this works.",
       true,
       {},
       0,
       0},
      {"present, not wanted",
       Kind::present,
       "/old",
       false,
       "/old",
       true,
       {},
       {},
       LoginItemState::off,
       {},
       false,
       {},
       0,
       1},
      {"present, remove fails",
       Kind::present,
       "/old",
       false,
       "/old",
       true,
       {},
       "denied",
       LoginItemState::error,
       "Couldn't remove the login item: denied. Remove it in System Settings › General › Login Items.",
       false,
       "/old",
       0,
       0},
      {"present, same path by components",
       Kind::present,
       "/opt//Kestu/kestu",
       true,
       {},
       true,
       {},
       {},
       LoginItemState::on,
       {},
       true,
       "/opt//Kestu/kestu",
       0,
       0},
      {"present elsewhere, not stable",
       Kind::present,
       "/old",
       true,
       {},
       false,
       {},
       {},
       LoginItemState::on,
       {},
       true,
       "/old",
       0,
       0},
      {"present elsewhere, stable",
       Kind::present,
       "/old",
       true,
       "/old",
       true,
       {},
       {},
       LoginItemState::on,
       {},
       true,
       exe,
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    // Edits the memory directly, so no check, save or sync runs before the one under test, and the
    // file still holds the record from before the edit.
    f.svc->settings.with_locked([&](Settings& s) {
      s.launchAtLogin = c.wanted;
      s.loginItemExe = c.recorded;
    });
    f.login->found = {c.found, c.found_exe};
    f.login->write_fails = c.write_fails;
    f.login->remove_fails = c.remove_fails;
    sync_login_item(*f.svc, place_at(kExe, c.stable));
    EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{c.state, c.message}));
    const Settings now = settings_snapshot(*f.svc);
    EXPECT_EQ(now.launchAtLogin, c.launch);
    EXPECT_EQ(now.loginItemExe, c.exe_after);
    EXPECT_EQ(f.login->writes.size(), static_cast<std::size_t>(c.writes));
    EXPECT_EQ(f.login->removes, c.removes);
    // The sync saves only when it changed one of these members. In the "foreign" case nothing
    // changes, so the file lacks the edits made above and would not match; "absent, recorded"
    // changes both members and must be on disk.
    if (c.launch != c.wanted || c.exe_after != c.recorded) {
      EXPECT_EQ(f.on_disk(), now);
    }
  }
}

// The program opens at login as a tray icon only: on a desktop that shows
// none, no item is kept, the choice stays, and it comes back with a desktop
// that shows them.
TEST(SyncLoginItem, WithoutTrayIconsNoItemIsKeptAndTheChoiceStays) {
  struct Case {
    const char* what;
    LoginItemFound::Kind found;
    std::optional<std::string> recorded;
    int removes;
  };
  const Case cases[] = {
      {"first start: nothing written", LoginItemFound::Kind::absent, {}, 0},
      {"an item from a desktop with a tray is taken away", LoginItemFound::Kind::present, kExe.string(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    // Captured by reference, so setting it to true further down changes the answer for the second
    // sync without setting the function again.
    bool shown = false;
    int asked = 0;
    f.svc->desktop_shows_tray.set([&] {
      ++asked;
      return shown;
    });
    f.svc->settings.with_locked([&](Settings& s) {
      s.launchAtLogin = true;
      s.loginItemExe = c.recorded;
    });
    f.login->found = {c.found, c.recorded ? fs::path(*c.recorded) : fs::path()};
    sync_login_item(*f.svc, place_at(kExe));
    // One question for the sync, in both cases: with the default `ask`, an item that is already
    // there does not spare it.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::off, std::nullopt}));
    EXPECT_TRUE(f.login->writes.empty());
    EXPECT_EQ(f.login->removes, c.removes);
    Settings now = settings_snapshot(*f.svc);
    EXPECT_TRUE(now.launchAtLogin) << "the choice stays";
    EXPECT_TRUE(now.menuBar);
    // The recorded path must go along with the item. Were it kept, the next sync would find an
    // absent item with a path recorded, take it as removed by the user and turn the choice off.
    EXPECT_EQ(now.loginItemExe, std::nullopt);

    // A desktop that shows tray icons: the item is written again.
    f.login->found = {LoginItemFound::Kind::absent, {}};
    shown = true;
    sync_login_item(*f.svc, place_at(kExe));
    EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::on, std::nullopt}));
    EXPECT_EQ(f.login->writes, std::vector<fs::path>{kExe});
    now = settings_snapshot(*f.svc);
    EXPECT_TRUE(now.launchAtLogin);
    EXPECT_EQ(now.loginItemExe, std::optional<std::string>(kExe.string()));
    EXPECT_EQ(f.on_disk(), now);
  }
}

TEST(SyncLoginItem, TheDesktopIsAskedOnlyWhenTheItemIsWanted) {
  SettingsFixture f;
  int asked = 0;
  f.svc->desktop_shows_tray.set([&] {
    ++asked;
    // The answer is no on purpose: had the login start below asked, the item would have been
    // removed and the state would be `off`.
    return false;
  });
  // With the choice off there is to be no item whatever the desktop shows, so the question is not
  // needed.
  f.svc->settings.with_locked([](Settings& s) { s.launchAtLogin = false; });
  sync_login_item(*f.svc, place_at(kExe));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::off, std::nullopt}));

  // At a login start the desktop may still be starting its panel: not asked.
  f.svc->settings.with_locked([](Settings& s) { s.launchAtLogin = true; });
  f.login->found = {LoginItemFound::Kind::present, kExe};
  sync_login_item(*f.svc, place_at(kExe), DesktopTray::at_login);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::on, std::nullopt}));
  EXPECT_EQ(f.login->removes, 0);
}

// Tries both tray modes with and without an item, which covers all the inputs of this pure
// function. Only a login start that finds an item skips the question.
TEST(SyncLoginItem, WhenTheDesktopIsAsked) {
  struct Case {
    DesktopTray tray;
    bool present;
    bool asked;
  };
  const Case cases[] = {
      {DesktopTray::ask, false, true},
      {DesktopTray::ask, true, true},
      {DesktopTray::at_login, false, true},
      {DesktopTray::at_login, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(login_item_needs_tray_check(c.tray, c.present), c.asked)
        << (c.tray == DesktopTray::ask ? "ask" : "at login") << (c.present ? ", present" : ", absent");
}

// A login start on a desktop that shows no tray icons writes no login item
// where there is none, as any other start; one that is there stays (the
// panel may still be starting), and a desktop that shows them gets the item.
TEST(SyncLoginItem, ALoginStartWritesNoItemWithoutTrayIcons) {
  struct Case {
    const char* what;
    LoginItemFound::Kind found;
    bool shown;
    // Expected number of questions to the desktop: 1 where no item is there, 0 where one is, even
    // though the answer would have been no.
    int asked;
    std::vector<fs::path> writes;
    LoginItemState state;
  };
  const Case cases[] = {
      {"no item, no tray icons: none written", LoginItemFound::Kind::absent, false, 1, {}, LoginItemState::off},
      {"no item, tray icons: written", LoginItemFound::Kind::absent, true, 1, {kExe}, LoginItemState::on},
      {"an item: kept, the desktop not asked", LoginItemFound::Kind::present, false, 0, {}, LoginItemState::on},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    int asked = 0;
    f.svc->desktop_shows_tray.set([&] {
      ++asked;
      return c.shown;
    });
    f.svc->settings.with_locked([](Settings& s) { s.launchAtLogin = true; });
    f.login->found = {c.found, c.found == LoginItemFound::Kind::present ? kExe : fs::path()};
    sync_login_item(*f.svc, place_at(kExe), DesktopTray::at_login);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(f.login->writes, c.writes);
    // Holds for every case: a login start without tray icons may decline to write an item but must
    // not take one away.
    EXPECT_EQ(f.login->removes, 0);
    EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{c.state, std::nullopt}));
    EXPECT_TRUE(settings_snapshot(*f.svc).launchAtLogin) << "the choice stays";
  }
}

// Turning the choice on where no tray icons show writes nothing either.
TEST(SyncLoginItem, AChangeWithoutTrayIconsWritesNoItem) {
  SettingsFixture f;
  f.svc->desktop_shows_tray.set([] { return false; });
  // Starts from off, so that the `true` below is a real change that reaches the login item.
  f.svc->settings.with_locked([](Settings& s) { s.launchAtLogin = false; });
  Settings next = settings_snapshot(*f.svc);
  next.launchAtLogin = true;
  // The reactions are left empty, and an empty std::function throws when called, so this change
  // must get by without any of them.
  ASSERT_TRUE(change_settings(*f.svc, next, {}, {}, place_at(kExe)));
  EXPECT_TRUE(f.login->writes.empty());
  EXPECT_TRUE(settings_snapshot(*f.svc).launchAtLogin);
  EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::off, std::nullopt}));
}

TEST(SyncLoginItem, MessagesNameTheBackendsOwnPlaces) {
  struct Case {
    const char* what;
    LoginItemFound::Kind found;
    bool wanted;
    std::string message;
  };
  const Case cases[] = {
      {"foreign", LoginItemFound::Kind::foreign, true,
       "Couldn't change the login item: something that is not Kestu's is in its place in ~/.config/autostart."},
      {"remove fails", LoginItemFound::Kind::present, false,
       "Couldn't remove the login item: denied. Remove it in your desktop's startup apps."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsFixture f;
    f.svc->settings.with_locked([&](Settings& s) { s.launchAtLogin = c.wanted; });
    // Each message uses one of the two texts: the first says where the foreign thing sits, the
    // second where the user can remove the item by hand.
    f.login->own_places = LoginItemPlaces{"~/.config/autostart", "your desktop's startup apps"};
    f.login->found = {c.found, "/old"};
    // Set for both cases but felt only by the second: a foreign item is reported as such and no
    // removal is tried.
    f.login->remove_fails = "denied";
    sync_login_item(*f.svc, place_at(kExe));
    EXPECT_EQ(f.svc->login_item.snapshot(), (LoginItemInfo{LoginItemState::error, c.message}));
  }
}

TEST(SyncLoginItem, OtherBackendsAndAnUnknownPath) {
  struct Case {
    const char* what;
    std::shared_ptr<LoginItemBackend> backend;
    LoginItemState state;
  };
  const Case cases[] = {
      {"none", nullptr, LoginItemState::unavailable},
      {"test", std::make_shared<TestLoginItemBackend>(), LoginItemState::stand_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto svc = load_scan_service(tmp.mkdir("data"), c.backend, tmp.mkdir("home"), std::vector<fs::path>{},
                                 test::fake_seams(std::make_shared<test::FakeWorld>()));
    // With the menu-bar item off, launchAtLogin must be corrected to false even when the backend
    // has no login item to manage.
    svc->settings.with_locked([](Settings& s) { s.menuBar = false; });
    sync_login_item(*svc, place_at(kExe));
    EXPECT_EQ(svc->login_item.snapshot(), (LoginItemInfo{c.state, std::nullopt}));
    EXPECT_FALSE(settings_snapshot(*svc).launchAtLogin);
  }

  SettingsFixture f;
  f.login->found = {LoginItemFound::Kind::present, "/old"};
  const Settings before = settings_snapshot(*f.svc);
  // Only the path is unknown; is_stable still says yes. Although the item found points elsewhere,
  // the sync must stop before it changes the record or the stored LoginItemInfo.
  sync_login_item(*f.svc, {.exe = [] { return std::expected<fs::path, std::string>(std::unexpected("gone")); },
                           .is_stable = [](const fs::path&) { return true; }});
  EXPECT_EQ(f.svc->login_item.snapshot(), LoginItemInfo{});
  EXPECT_EQ(settings_snapshot(*f.svc), before);
}

TEST(ProgramPlace, TheSystemsPlaceIsThisTestBinary) {
  // Runs the real lookup. The expected value is made canonical as well, because /proc/self/exe is
  // a link and the login item needs the path behind it.
  const auto exe = ProgramPlace::system().exe();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(exe->is_absolute());
}

TEST(ProgramPlace, AnotherProgramsAppImageInTheEnvironmentIsNotThisCopys) {
  // Started from a terminal of another AppImage program, this copy inherits
  // its APPIMAGE and APPDIR; its login item must still start this copy.
  testing::TempDir dir;
  // A real file, so the path in APPIMAGE can't be turned down merely for being missing.
  const fs::path editor = dir.write("Editor-x86_64.AppImage", "editor");
  testing::ScopedEnv image("APPIMAGE", editor.string());
  // An existing folder that does not hold this test binary, which shows that the inherited
  // APPIMAGE belongs to another program. The lookup must then fall back to /proc/self/exe.
  testing::ScopedEnv mount("APPDIR", dir.mkdir("mount").string());
  const auto exe = ProgramPlace::system().exe();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace kestu::service
