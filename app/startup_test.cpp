/*
 * Exercises the setup step end to end on FakeApp, which pairs a temporary home and data folder
 * with fakes for windows, tray, updates and background work. A test first arranges environment
 * variables, the settings file or the seams, then calls setup(), and last reads what the fakes
 * recorded or what landed on disk. The order matters, because setup reads its inputs once and
 * later changes would not reach it. Host and update calls share one log, which lets tests compare
 * their order, while tray setups and background starts are recorded apart. Parameterised tables
 * cover the roots override, test-run detection and the login item; the closing tests cover
 * failures, the restart blocker and folder permissions.
 */
#include "app/startup.h"
#include "updates/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/login_item.h"
#include "app/test_support.h"
#include "core/app_identity.h"
#include "service/lifecycle.h"
#include "service/settings.h"

namespace kestu::app {
namespace {

using namespace std::chrono_literals;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
using test::FakeApp;
using Starts = std::vector<std::pair<std::string, std::chrono::seconds>>;

// ---- the roots override ----

struct RootsCase {
  // Becomes the suffix of the generated test name, so it must be unique within the table and a
  // valid GoogleTest name: no spaces or dashes.
  const char* name;
  std::optional<std::string> value;  // "{d}" is the temporary folder
  // No value means no override at all; an empty list means an override that names no usable
  // folder. The two must not be merged.
  std::optional<std::vector<std::string>> roots;
};

class RootsOverride : public ::testing::TestWithParam<RootsCase> {};

// Two folders and one plain file exist, so a case can tell an existing folder from a path that
// exists but is no folder, and from one that is missing.
TEST_P(RootsOverride, SplitAtColonsKeepingExistingFoldersInOrder) {
  TempDir dir;
  dir.mkdir("a");
  dir.mkdir("b");
  dir.write("file");
  auto fill = [&](std::string text) {
    // Replaces one placeholder per pass until none is left, so "{d}/b:{d}/a" takes two passes. It
    // ends because the temporary path does not itself contain "{d}".
    for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir.path().string());
    return text;
  };
  std::optional<std::string> value;
  if (GetParam().value) value = fill(*GetParam().value);
  auto got = roots_override_from(value);
  // Compares presence before content: past this check and the return below, both optionals hold a
  // value and can be dereferenced.
  ASSERT_EQ(got.has_value(), GetParam().roots.has_value());
  if (!got) return;
  std::vector<std::string> texts;
  for (const auto& p : *got) texts.push_back(p.string());
  std::vector<std::string> expected;
  for (const auto& r : *GetParam().roots) expected.push_back(fill(r));
  EXPECT_EQ(texts, expected);
}

// In the last case "::{d}/file:{d}/a::{d}/gone:{d}/b:" splits into empty, empty, file, a, empty,
// gone, b, empty. The empties, the plain file and the missing path drop out, which leaves a and b
// in their order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootsOverride,
    ::testing::Values(RootsCase{"None", std::nullopt, std::nullopt}, RootsCase{"Empty", "", std::vector<std::string>{}},
                      RootsCase{"OnlyColon", ":", std::vector<std::string>{}},
                      RootsCase{"OnlyMissing", "{d}/x:{d}/y", std::vector<std::string>{}},
                      RootsCase{"Order", "{d}/b:{d}/a", std::vector<std::string>{"{d}/b", "{d}/a"}},
                      RootsCase{"DropsFilesMissingAndEmpty",
                                "::{d}/file:{d}/a::{d}/gone:{d}/b:", std::vector<std::string>{"{d}/a", "{d}/b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RootsOverrideInSetup, HonouredOnlyWithTheTestSwitchAtOne) {
  for (const char* test_value : {"1", "true"}) {
    FakeApp app;
    // Has to come after FakeApp, whose TempWorld sets KESTU_TEST to 1 and clears KESTU_ROOTS;
    // declared earlier, both values would be overwritten.
    ScopedEnv test("KESTU_TEST", test_value);
    ScopedEnv roots("KESTU_ROOTS", app.world.home().string());
    ASSERT_TRUE(app.setup());
    if (std::string_view(test_value) == "1") {
      EXPECT_EQ(app.app.svc->roots_override, std::vector<fs::path>{app.world.home()});
    } else {
      EXPECT_EQ(app.app.svc->roots_override, std::nullopt);
    }
  }
}

// ---- test runs: which data folder, whether there is a login-item backend ----

struct TestRunCase {
  const char* name;
  std::optional<std::string> test;
  // Whether KESTU_DATA_DIR is set at all; whether setup obeys it is the next field.
  bool data_override_set;
  bool override_used;
  // True expects the real autostart backend, false the test one.
  bool backend;
};

class TestRun : public ::testing::TestWithParam<TestRunCase> {};

// Two rules are kept apart here. The data folder override counts only with KESTU_TEST exactly "1",
// while the mere presence of either variable, even an empty KESTU_TEST, is enough to keep the real
// login-item backend away. DataDirAlone shows both: the folder is the XDG one, yet the backend is
// the test one.
TEST_P(TestRun, TheOverridesNeedTheSwitchAtOneAndAnyVariableMakesATestRun) {
  const TestRunCase& c = GetParam();
  FakeApp app;
  ScopedEnv test("KESTU_TEST", c.test);
  ScopedEnv data("KESTU_DATA_DIR", c.data_override_set ? std::optional(app.world.data().string()) : std::nullopt);
  ASSERT_TRUE(app.setup());
  // TempWorld points XDG_DATA_HOME into the temporary home, so a case whose override is ignored
  // still writes there and not into the real user's folder.
  const fs::path xdg = app.world.home() / ".local/share/app.kestu.desktop";
  EXPECT_EQ(app.app.svc->data_dir, c.override_used ? app.world.data() : xdg);
  ASSERT_NE(app.app.svc->login_items, nullptr);
  EXPECT_EQ(app.app.svc->login_items->kind(),
            c.backend ? service::LoginItemBackendKind::autostart : service::LoginItemBackendKind::test);
  EXPECT_TRUE(fs::exists(app.app.svc->data_dir / "settings.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TestRun,
                         ::testing::Values(TestRunCase{"SwitchAtOne", "1", true, true, false},
                                           TestRunCase{"SwitchEmpty", "", true, false, false},
                                           TestRunCase{"SwitchTrue", "true", true, false, false},
                                           TestRunCase{"SwitchBlankOne", " 1", true, false, false},
                                           TestRunCase{"DataDirAlone", std::nullopt, true, false, false},
                                           TestRunCase{"NoTestRun", std::nullopt, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the two starts ----

TEST(Setup, NormalStartOpensTheWindowAndStartsTheLoops) {
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
  ASSERT_TRUE(app.setup(LoginStart::No));
  // The whole log is compared, so an extra or reordered call fails too: the record is reconciled
  // before the staged update is tried, and the window exists before the update loop starts.
  EXPECT_EQ(*app.log, (std::vector<std::string>{"reconcile", "install at start, again as normal", "policy regular",
                                                "create main", "focus main", "loop started", "update loop after 5 s"}));
  EXPECT_EQ(app.tray->setups, 1);
  EXPECT_EQ(app.reports_installed, 1);
  EXPECT_EQ(app.background.starts, (Starts{{"auto-free", 10s}}));
  // The exit check is the body that would be spawned here; a normal start has a window and needs
  // none.
  EXPECT_TRUE(app.background.spawned.empty());
  EXPECT_EQ(app.host.policy, ActivationPolicy::Regular);
  EXPECT_TRUE(app.host.exits.empty());

  // Default settings, written to the fresh data folder.
  auto written = service::parse_settings(kestu::testing::read_file(app.world.data() / "settings.json"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->menuBar, true);
  EXPECT_EQ(written->freeAfter, service::Settings{}.freeAfter);

  // What the update service was given.
  ASSERT_TRUE(app.updates_setup);
  EXPECT_EQ(app.updates_setup->data_dir, app.world.data());
  EXPECT_EQ(app.updates_setup->version, "0.3.3");
  EXPECT_FALSE(app.updates_setup->login_start);
  EXPECT_EQ(app.updates_setup->public_key, updates::build_public_key());  // empty unless the build has a key
  EXPECT_EQ(app.updates_setup->settings_provider().install, true);
  EXPECT_EQ(app.updates_setup->restart_blocker(), std::nullopt);
}

TEST(Setup, LoginStartStaysInTheMenuBarAndWaitsLonger) {
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  // No "create main" or "focus main" may appear, and a restart after an update is asked to come
  // back as a login start.
  EXPECT_EQ(*app.log, (std::vector<std::string>{"reconcile", "install at start, again as login", "policy menu bar only",
                                                "loop started", "update loop after 60 s"}));
  EXPECT_TRUE(app.host.windows.empty());
  EXPECT_EQ(app.host.policy, ActivationPolicy::MenuBarOnly);
  EXPECT_EQ(app.background.starts, (Starts{{"login scan", 60s}, {"auto-free", 60s}}));
  EXPECT_TRUE(app.background.spawned.empty()) << "no exit check while the item is up";
  EXPECT_TRUE(app.updates_setup->login_start);
}

TEST(Setup, LoginStartWithTheItemOffStartsTheExitCheck) {
  FakeApp app{{.tray_shown = true}};
  // The fake tray still reports its item as shown, so the exit check expected below follows from
  // this setting. The setting also changes the restart after an update from login to normal.
  app.settings("\"menuBar\": false");
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  EXPECT_EQ(app.tray->setups, 1);
  EXPECT_EQ(app.background.spawned.size(), 1u);
  // Updates are not configured, so reconcile and the loop are absent, but the staged install is
  // still tried.
  EXPECT_EQ(*app.log, (std::vector<std::string>{"install at start, again as normal", "policy menu bar only"}));
  EXPECT_EQ(app.background.starts, (Starts{{"login scan", 60s}, {"auto-free", 60s}}));
}

TEST(Setup, WithoutUpdatesNoRecordIsReconciledAndNoLoopRuns) {
  FakeApp app{{.updates_configured = false}};
  ASSERT_TRUE(app.setup(LoginStart::No));
  EXPECT_EQ(std::count(app.log->begin(), app.log->end(), "reconcile"), 0);
  EXPECT_EQ(std::count(app.log->begin(), app.log->end(), "loop started"), 0);
  EXPECT_FALSE(fs::exists(app.world.data() / "update.json"));
}

TEST(Setup, AnUpdateInstalledAtStartEndsTheRunBeforeAnythingShows) {
  for (LoginStart login : {LoginStart::No, LoginStart::Yes}) {
    FakeApp app{{.updates_configured = true, .tray_shown = true}};
    app.updates->staged_at_start = true;
    // The fake end_process records the status and returns, so the checks below hold only if the
    // setup step itself stops there, and it reports success when it does.
    ASSERT_TRUE(app.setup(login));
    // The process ends here: no exit request, so the exit handler never runs.
    EXPECT_EQ(app.ended, std::vector<int>{0});
    EXPECT_TRUE(app.host.exits.empty());
    EXPECT_TRUE(app.host.windows.empty());
    EXPECT_EQ(app.tray->setups, 0);
    EXPECT_TRUE(app.background.starts.empty());
    EXPECT_EQ(app.app.svc->login_item.snapshot().state, service::LoginItemState::off) << "not brought in line";
  }
}

TEST(Setup, TheLoginItemIsBroughtInLineAtStart) {
  FakeApp app;
  // FakeApp's default place has no known path, which leaves the login item alone; a stable path
  // must be given before setup for the item to be handled at all.
  app.app.seams.place = service::ProgramPlace{
      .exe = []() -> std::expected<fs::path, std::string> { return fs::path("/opt/kestu/kestu"); },
      .is_stable = [](const fs::path&) { return true; }};
  ASSERT_TRUE(app.setup(LoginStart::No));
  EXPECT_EQ(app.app.svc->login_item.snapshot().state, service::LoginItemState::stand_in) << "a test run";
}

// Outside a test run, with the real autostart entry in the temporary home: the
// program opens at login as a tray icon only, so a start on a desktop that
// shows no tray icons, normal or at login, writes no entry and keeps the
// choice; a login start leaves an entry that is there alone, without asking a
// desktop that may still be starting its panel.
struct LoginItemAtStartCase {
  const char* name;
  LoginStart login;
  bool desktop_shows_icons;
  // Whether an entry exists after setup, including one that was there before and was left in
  // place.
  bool written;
  // How many times setup asks the desktop whether it shows tray icons; 0 where an entry is already
  // there at a login start.
  int asked;
  bool there_before = false;
};

class LoginItemAtStart : public ::testing::TestWithParam<LoginItemAtStartCase> {};

TEST_P(LoginItemAtStart, IsWrittenOnlyWhereTheDesktopShowsTrayIcons) {
  const LoginItemAtStartCase& c = GetParam();
  FakeApp app{{.tray_shown = c.desktop_shows_icons}};
  // Separate from tray_shown: this answers desktop_shows_icons(), the other item_shown().
  app.tray->desktop = c.desktop_shows_icons;
  // Both variables must be unset to leave the test run and get the real backend. The XDG folders
  // still point into the temporary home, so the entry is written there.
  ScopedEnv test("KESTU_TEST", std::nullopt);
  ScopedEnv data("KESTU_DATA_DIR", std::nullopt);
  app.app.seams.place = service::ProgramPlace{
      .exe = []() -> std::expected<fs::path, std::string> { return fs::path("/opt/kestu/kestu"); },
      .is_stable = [](const fs::path&) { return true; }};
  const fs::path autostart = app.world.home() / ".config/autostart";
  if (c.there_before) {
    fs::create_directories(autostart);
    // The stream is a temporary, closed at the end of this statement, so the entry is complete on
    // disk before setup looks for it.
    std::ofstream(autostart_entry_path(autostart, core::kAppIdentifier))
        << autostart_entry_text(core::kAppIdentifier, "/opt/kestu/kestu");
  }
  ASSERT_TRUE(app.setup(c.login));
  ASSERT_EQ(app.app.svc->login_items->kind(), service::LoginItemBackendKind::autostart);
  std::size_t entries = 0;
  std::error_code ec;
  // With the error code, a missing autostart folder counts as zero entries instead of throwing,
  // which is the expected state where nothing is written.
  for (auto it = fs::directory_iterator(autostart, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++entries;
  }
  EXPECT_EQ(entries, c.written ? 1u : 0u);
  EXPECT_EQ(app.tray->desktop_asked, c.asked);
  EXPECT_EQ(app.app.svc->login_item.snapshot().state,
            c.written ? service::LoginItemState::on : service::LoginItemState::off);
  const service::Settings settings = service::settings_snapshot(*app.app.svc);
  EXPECT_TRUE(settings.launchAtLogin) << "the choice stays";
  // The settings name a program path exactly when an entry exists, so the stored path and the
  // entry stay in step.
  EXPECT_EQ(settings.loginItemExe.has_value(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginItemAtStart,
                         ::testing::Values(LoginItemAtStartCase{"NormalNoTrayIcons", LoginStart::No, false, false, 1},
                                           LoginItemAtStartCase{"NormalTrayIcons", LoginStart::No, true, true, 1},
                                           LoginItemAtStartCase{"LoginNoTrayIcons", LoginStart::Yes, false, false, 1},
                                           LoginItemAtStartCase{"LoginTrayIcons", LoginStart::Yes, true, true, 1},
                                           LoginItemAtStartCase{"LoginNoTrayIconsYetItemThere", LoginStart::Yes, false,
                                                                true, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Setup, Failures) {
  {
    FakeApp app;
    app.host.create_failure = "Gtk could not make the window.";
    EXPECT_EQ(app.setup(LoginStart::No).error(), "Gtk could not make the window.");
  }
  {
    FakeApp app;
    // Set but empty is an error, not a reason to fall back to the XDG folder.
    ScopedEnv data("KESTU_DATA_DIR", "");
    EXPECT_EQ(app.setup(LoginStart::No).error(), "unknown path: KESTU_DATA_DIR is empty");
    // An empty folder joined with the file name would give a relative path, so this looks in the
    // working directory.
    EXPECT_FALSE(fs::exists("settings.json"));
  }
}

TEST(Setup, UpdateQuestionsFollowTheService) {
  FakeApp app;
  app.settings("\"updateCheck\": false, \"updateInstall\": true");
  ASSERT_TRUE(app.setup(LoginStart::No));
  auto settings = update_settings_provider(app.app.svc);
  EXPECT_EQ(settings().check, false);
  EXPECT_EQ(settings().install, true);
}

// While a scan runs and a clean runs at the same time, the scan is named.
TEST(Setup, RestartBlockerPrecedence) {
  FakeApp app;
  ASSERT_TRUE(app.setup(LoginStart::No));
  auto blocker = restart_blocker(app.app.svc);
  const std::string scan = "A scan is running. Kestu can restart when it is done.";
  const std::string busy = "Kestu is in the middle of a clean, an undo or a free. It can restart when that is done.";
  EXPECT_EQ(blocker(), std::nullopt);
  {
    // The service counts as busy for as long as this object lives, hence the inner scope.
    service::BusyOperation clean;
    EXPECT_EQ(blocker(), busy);
    app.app.svc->running->store(1);
    EXPECT_EQ(blocker(), scan);
  }
  // The clean has ended with the scope, and the scan alone still blocks.
  EXPECT_EQ(blocker(), scan);
  app.app.svc->running->store(0);
  EXPECT_EQ(blocker(), std::nullopt);
}

TEST(Setup, UpdaterKeyIsTrimmed) {
  AppContext context = generate_context({});
  context.updater.pubkey = " \n key \t";
  EXPECT_EQ(updater_public_key(context), "key");
  context.updater.pubkey = " \n ";
  EXPECT_EQ(updater_public_key(context), "");
}

TEST(Setup, TheDataFolderIsTheUsersAlone) {
  // Covers a folder that setup creates and one that already exists with 0755; both must end at
  // 0700.
  for (bool existing : {false, true}) {
    FakeApp app{{}};
    if (existing) {
      fs::create_directories(app.world.data());
      fs::permissions(app.world.data(), fs::perms(0755));
    }
    ASSERT_TRUE(app.setup(LoginStart::No));
    EXPECT_EQ(fs::status(app.world.data()).permissions(), fs::perms(0700)) << existing;
    EXPECT_EQ(fs::status(app.world.data() / "settings.json").permissions(), fs::perms(0600)) << existing;
  }
}

// A linked data folder is the folder it names, made private; one another user
// owns is refused by name before anything is written.
TEST(Setup, ALinkedDataFolderIsTightenedAndAForeignOneRefused) {
  {
    FakeApp app;
    const fs::path real = app.world.dir().mkdir("real");
    fs::permissions(real, fs::perms(0755));
    fs::create_directory_symlink(real, app.world.data());
    ASSERT_TRUE(app.setup(LoginStart::No));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0700));
    EXPECT_TRUE(fs::exists(real / "settings.json"));
  }
  FakeApp app;
  fs::path theirs = "/";
  // Root can make a folder and give it away. It is opened to everyone so that ownership, not
  // missing permission, is what gets it refused.
  if (::geteuid() == 0) {
    theirs = app.world.dir().mkdir("theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::permissions(theirs, fs::perms(0777));
  } else {
    struct stat st {};
    // An ordinary user borrows "/" as the foreign folder, which works only if someone else owns
    // it; otherwise the test is skipped.
    if (::stat("/", &st) != 0 || st.st_uid == ::geteuid()) GTEST_SKIP() << "no folder of another user to try";
  }
  fs::create_directory_symlink(theirs, app.world.data());
  const auto set_up = app.setup(LoginStart::No);
  ASSERT_FALSE(set_up);
  // The message names the configured path, which is the link, not the folder it leads to.
  EXPECT_EQ(set_up.error(),
            "Kestu can't use its data folder " + app.world.data().string() + ": it belongs to another user.");
  EXPECT_FALSE(fs::exists(theirs / "settings.json"));
  // The refusal comes before any scan service is handed to the app.
  EXPECT_EQ(app.app.svc, nullptr);
}

}  // namespace
}  // namespace kestu::app
