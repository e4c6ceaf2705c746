/*
 * Sends run events to handle_run_event on a FakeApp that has been through an ordinary setup, then
 * checks the answer and the traces left behind: the fake host's windows and policy, the tray's
 * refresh count, the scan history file, and app.log, where the fakes note their calls in order.
 * The fixtures clear that log after setup, so exact comparisons see the event under test alone.
 * Behaviour that depends on the menu-bar item runs over four combinations of setting and tray.
 * HeldClean stops a real apply between two items on a second thread, so that an exit can overlap
 * it.
 */
#include "app/run_events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/test_support.h"
#include "apply/apply_test_support.h"
#include "apply/journal.h"
#include "platform/app_icons.h"
#include "service/lifecycle.h"
#include "service/test_support.h"

namespace kestu::app {
namespace {

using platform::shell::ExitAnswer;
using test::FakeApp;

// Whether the menu-bar item is up: the setting and whether the item shows.
struct ItemCase {
  const char* name;
  bool setting;
  bool shown;
};

// The expected value for the tests below. Both halves are needed: OnButNotShown has the setting on
// but no visible item, so an exit without a code is allowed there.
bool up(const ItemCase& c) { return c.setting && c.shown; }

class WithMenuBarItem : public ::testing::TestWithParam<ItemCase> {
 protected:
  // The setting is put in place before setup, which loads the service and its settings.
  void SetUp() override {
    app.settings(std::string("\"menuBar\": ") + (GetParam().setting ? "true" : "false"));
    ASSERT_TRUE(app.setup(LoginStart::No));
    app.log->clear();
  }
  // GetParam() can be used in a member initializer because gtest sets the parameter before it
  // constructs the fixture.
  FakeApp app{{.tray_shown = GetParam().shown}};
};

INSTANTIATE_TEST_SUITE_P(Cases, WithMenuBarItem,
                         ::testing::Values(ItemCase{"On", true, true}, ItemCase{"Off", false, true},
                                           ItemCase{"OnButNotShown", true, false},
                                           ItemCase{"OffNotShown", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WithMenuBarItem, ExitWithoutCodeIsRefusedOnlyWhileTheItemIsUp) {
  EXPECT_EQ(handle_run_event(app.app, run_event::ExitRequested{}),
            up(GetParam()) ? ExitAnswer::Prevent : ExitAnswer::Allow);
  // Zero is still a code: the optional holds a value, so the request goes ahead even while the
  // item is up.
  EXPECT_EQ(handle_run_event(app.app, run_event::ExitRequested{0}), ExitAnswer::Allow);
  EXPECT_EQ(handle_run_event(app.app, run_event::ExitRequested{3}), ExitAnswer::Allow);
}

TEST_P(WithMenuBarItem, ClosingTheMainWindowDropsTheChannelAndLeavesTheDockWhileTheItemIsUp) {
  // A channel must be in the slot first, or the null snapshot checked below would prove nothing.
  app.app.svc->batch_slot.set(std::make_shared<service::test::RecordingChannel>(7));
  ::testing::internal::CaptureStderr();
  {
    kestu::testing::ScopedEnv trace("KESTU_TRACE", "");
    // The window leaves the host before the event is sent, as Destroyed reports a window that is
    // already gone.
    app.host.windows.erase("main");
    EXPECT_EQ(handle_run_event(app.app, run_event::Destroyed{"main"}), ExitAnswer::Allow);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The trace line starts with an elapsed time that differs from run to run, so just its tail is
  // matched.
  EXPECT_NE(err.find(" ms] window closed\n"), std::string::npos) << err;
  EXPECT_EQ(app.app.svc->batch_slot.snapshot(), nullptr);
  EXPECT_EQ(app.host.policy, up(GetParam()) ? ActivationPolicy::MenuBarOnly : ActivationPolicy::Regular);
}

TEST_P(WithMenuBarItem, FocusOfTheMainWindowRefreshesTheItem) {
  handle_run_event(app.app, run_event::Focused{"main", true});
  EXPECT_EQ(app.tray->refreshes, 1);
  // Neither losing focus nor the focus of another window may refresh the item, so the count stays
  // at 1.
  handle_run_event(app.app, run_event::Focused{"main", false});
  handle_run_event(app.app, run_event::Focused{"panel", true});
  EXPECT_EQ(app.tray->refreshes, 1);
}

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.setup(LoginStart::No));
    app.log->clear();
  }
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
};

TEST_F(RunEvents, OtherWindowsAreIgnored) {
  auto channel = std::make_shared<service::test::RecordingChannel>(7);
  app.app.svc->batch_slot.set(channel);
  EXPECT_EQ(handle_run_event(app.app, run_event::Destroyed{"panel"}), ExitAnswer::Allow);
  EXPECT_EQ(app.app.svc->batch_slot.snapshot(), channel);
  EXPECT_EQ(app.host.policy, ActivationPolicy::Regular);
  EXPECT_TRUE(app.log->empty());
}

TEST_F(RunEvents, ReopenOpensTheWindowOnlyWhenNoneIsVisible) {
  handle_run_event(app.app, run_event::Reopen{.has_visible_window = true});
  EXPECT_TRUE(app.log->empty());
  // Setup opened the main window; it is removed so that the second Reopen has to create it anew.
  app.host.windows.clear();
  handle_run_event(app.app, run_event::Reopen{.has_visible_window = false});
  ASSERT_TRUE(app.host.windows.contains("main"));
  EXPECT_NE(app.host.windows.at("main").script.find("\"intro\":true"), std::string::npos);
}

TEST_F(RunEvents, ExitWritesEveryRunningScanDownAsQuit) {
  service::ScanService& svc = *app.app.svc;
  // Two scans with different ids go straight into the table, with no scan thread behind them; the
  // exit has to write one history line for each.
  for (std::uint64_t id : {4u, 5u}) {
    service::RunningScan run;
    run.started = std::chrono::steady_clock::now();
    svc.running_scans.with_locked([&](auto& table) { table.emplace(id, std::move(run)); });
  }
  handle_run_event(app.app, run_event::Exit{});
  const std::string history = kestu::testing::read_file(app.world.data() / "scan-history.jsonl");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;
  // Both searches must land on the same offset, so the first "ended" key in the file carries the
  // value "quit".
  EXPECT_EQ(history.find("\"ended\":\"quit\""), history.find("\"ended\""));
  // The exit also empties the table, which is why a second exit finds nothing to write.
  EXPECT_TRUE(svc.running_scans.snapshot().empty());

  // Nothing running: nothing more is written.
  handle_run_event(app.app, run_event::Exit{});
  EXPECT_EQ(kestu::testing::read_file(app.world.data() / "scan-history.jsonl"), history);
}

// An icon decoder at work when the program quits is ended, and its conversion
// answers that nothing judged the icon.
TEST_F(RunEvents, ExitEndsTheIconDecodersAtWork) {
  kestu::testing::TempDir dir;
  // The script leaves a marker file beside itself to show that it runs. With exec the sleep takes
  // over the script's own process, so ending the decoder ends the sleep too, with no child left
  // over.
  const auto decoder = kestu::testing::write_script(dir / "decoder", ": > \"$0.started\"; exec /bin/sleep 600");
  std::expected<std::string, platform::IconRefusal> icon;
  std::thread conversion([&] {
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first one.
    icon = platform::png_icon(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10", 24), 64, decoder,
                              {.time_limit = kestu::testing::wait_limit});
  });
  // Waits for the marker, so that the exit meets a decoder that is really running. The result is
  // checked after the join: leaving the test early with the thread still joinable would terminate
  // the process.
  const bool started = kestu::testing::wait_until([&] { return std::filesystem::exists(dir / "decoder.started"); });
  handle_run_event(app.app, run_event::Exit{});
  // The join comes before icon is read, since the other thread writes it.
  conversion.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(icon, std::unexpected(platform::IconRefusal::busy));
}

// A clean of two folders on a thread of its own, held after its first item
// until release().
class HeldClean {
 public:
  // Returns once the first item is done and the hook is holding the apply thread. The hook runs on
  // that thread and waits for go_on_, which stays true after release(), so later items pass
  // without a stop.
  HeldClean()
      : hooks_({.after_item = [this](std::size_t) {
          std::unique_lock lock(mutex_);
          reached_ = true;
          cv_.notify_all();
          cv_.wait(lock, [&] { return go_on_; });
        }}) {
    const apply::Plan plan = home.review({home.folder("app/a", 1, 30), home.folder("app/b", 1, 20)});
    // The plan is captured by copy because the local one is gone when the constructor returns,
    // while the thread may still use it.
    applying_ = std::thread([this, plan] {
      apply::test::Recorder recorder;
      (void)apply::apply_plan(home.context, plan.id, plan.hash, std::nullopt, recorder.sink());
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return reached_; });
  }
  // Releases before joining, as a clean still held would never finish. A test that has already
  // called join() leaves nothing to join here.
  ~HeldClean() {
    release();
    if (applying_.joinable()) applying_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    go_on_ = true;
    cv_.notify_all();
  }
  void join() { applying_.join(); }

  apply::test::CleanHome home;

 private:
  // The mutex, the condition variable and the flags are declared before hooks_, so they exist
  // before the hook can run and are destroyed after it is removed.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false, go_on_ = false;
  apply::test::HooksGuard hooks_;
  std::thread applying_;
};

TEST_F(RunEvents, ExitWaitsForACleanInProgressBeforeWritingTheQuitRecords) {
  service::RunningScan run;
  run.started = std::chrono::steady_clock::now();
  app.app.svc->running_scans.with_locked([&](auto& table) { table.emplace(9, std::move(run)); });
  HeldClean clean;
  // The exit needs a thread of its own: it blocks until the clean ends, and this thread has to
  // release that clean.
  std::thread exiting([&] { handle_run_event(app.app, run_event::Exit{}); });
  // The clean is held after its first item: the exit waits for it.
  EXPECT_FALSE(fs::exists(app.world.data() / "scan-history.jsonl"));
  clean.release();
  exiting.join();
  clean.join();

  // The clean's journal was written before the exit went on to the history.
  const auto journal = apply::parse_journal(kestu::testing::read_file(clean.home.context.journal_path));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), 1u);
  EXPECT_NE(kestu::testing::read_file(app.world.data() / "scan-history.jsonl").find("\"ended\":\"quit\""),
            std::string::npos);
}

TEST_F(RunEvents, QuittingDuringACleanInstallsNothing) {
  app.updates->staged = true;
  HeldClean clean;
  // The clean is held after its first item when the exit begins; the exit
  // stops it before the second and waits for it.
  std::thread exiting([&] { handle_run_event(app.app, run_event::Exit{}); });
  // The clean is let go after the stop request is seen; released earlier, it could go on to the
  // second folder before the exit asks it to stop.
  EXPECT_TRUE(kestu::testing::wait_until([] { return apply::apply_stop_requested(); }, std::chrono::seconds(30)));
  clean.release();
  exiting.join();
  clean.join();
  // The clean is over by the time the lock is taken, yet nothing is installed: what counts is that
  // it was running when the exit began.
  EXPECT_EQ(*app.log, (std::vector<std::string>{"restart request taken", "restart request released"}));
  EXPECT_FALSE(fs::exists(clean.home.code / "app/a")) << "the first item was cleaned";
  EXPECT_TRUE(fs::exists(clean.home.code / "app/b")) << "the clean stopped before the second";

  // With nothing running, the same exit installs the staged update.
  app.log->clear();
  handle_run_event(app.app, run_event::Exit{});
  EXPECT_EQ(*app.log,
            (std::vector<std::string>{"restart request taken", "install staged", "restart request released"}));
}

struct ExitCase {
  const char* name;
  // Set on the fake updates after setup; anything but none asks for a new start.
  RestartRequest request;
  bool staged;
  bool install_setting;
  // Whether a BusyOperation is alive while the exit is handled.
  bool busy;
  // The complete expected log, in order.
  std::vector<std::string> log;
};

class ExitStep : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStep, StartsAgainOrInstallsUnderTheRestartRequestLock) {
  const ExitCase& c = GetParam();
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
  app.settings(std::string("\"updateInstall\": ") + (c.install_setting ? "true" : "false"));
  ASSERT_TRUE(app.setup(LoginStart::No));
  app.updates->request = c.request;
  app.updates->staged = c.staged;
  app.log->clear();
  {
    // Lives to the end of the block, so the operation spans the whole exit and is over before the
    // checks.
    std::optional<service::BusyOperation> clean;
    if (c.busy) clean.emplace();
    handle_run_event(app.app, run_event::Exit{});
  }
  EXPECT_EQ(*app.log, c.log);
  // The exit consumes the request, so a second exit would not start the program again.
  EXPECT_EQ(app.updates->request, RestartRequest::none);
}

// The two entries of the lock with nothing between them: no relaunch and no install.
const std::vector<std::string> kTaken{"restart request taken", "restart request released"};

// The Login case has a staged update and a busy operation as well: a requested restart goes ahead
// despite the operation, and the staged update is not installed in the same exit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStep,
    ::testing::Values(ExitCase{"Normal",
                               RestartRequest::normal,
                               false,
                               true,
                               false,
                               {"restart request taken", "cleanup", "release single instance", "relaunch",
                                "restart request released"}},
                      ExitCase{"Login",
                               RestartRequest::login,
                               true,
                               true,
                               true,
                               {"restart request taken", "cleanup", "release single instance", "relaunch --login",
                                "restart request released"}},
                      ExitCase{"StagedInstalled",
                               RestartRequest::none,
                               true,
                               true,
                               false,
                               {"restart request taken", "install staged", "restart request released"}},
                      ExitCase{"StagedButBusy", RestartRequest::none, true, true, true, kTaken},
                      ExitCase{"StagedButInstallOff", RestartRequest::none, true, false, false, kTaken},
                      ExitCase{"NothingStaged", RestartRequest::none, false, true, false, kTaken}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock is still taken and released; a staged update counts for nothing when updates are not
// configured.
TEST(ExitStepNotConfigured, NothingIsInstalledWithoutUpdates) {
  FakeApp app{{.updates_configured = false}};
  ASSERT_TRUE(app.setup(LoginStart::No));
  app.updates->staged = true;
  app.log->clear();
  handle_run_event(app.app, run_event::Exit{});
  EXPECT_EQ(*app.log, kTaken);
}

}  // namespace
}  // namespace kestu::app
