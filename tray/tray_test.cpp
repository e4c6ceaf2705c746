/*
 * Runs the menu-bar code against a fake host that records item texts, windows, posts, timers and
 * exit requests, so each effect can be read back. The fixture joins that host to a scan service on
 * a temporary folder and fills in fresh findings, so that clicks find nothing stale. Tests move
 * the host's clocks, run its timers and deliver page-load and focus events by hand. The refresh
 * loop is stepped directly with a replaced pause, except in the setup test, which starts the real
 * thread and waits for its post.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "service/test_support.h"
#include "testing/testing.h"
#include "tray/fake_host_test_support.h"

namespace kestu::tray {
namespace {

using rules::Risk;
using std::chrono::milliseconds;
using test::FakeHost;
using test::FakeWindow;

constexpr std::uint64_t kTrayGB = 1'000'000'000ull;

// One item with a single Safe part, so the menu counts "1 item" under Safe and none under the
// other risks.
scanner::ScanItem finding(std::uint64_t safe_bytes) {
  scanner::ScanItem item;
  item.id = "x";
  item.items.push_back({.id = "s", .path = "s", .bytes = safe_bytes, .risk = Risk::Safe, .reasons = {}, .restore = {}});
  return item;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests build the Tray without tray_setup, so the path has to be set here; with an empty
    // one the dot would never be saved.
    tray->dot.set(DotRecord{{}, dir / kMenuDotFile});
    // Fresh findings of this run, scanned just now: nothing is stale.
    fresh(2 * kTrayGB);
  }
  void fresh(std::uint64_t safe) {
    svc->items.set({finding(safe)});
    // Equal generations mark the findings as belonging to this run. Storing 0 instead makes them
    // count as left over from an earlier one.
    svc->finished_generation.store(svc->settings_generation.load());
    // Uses the host's wall clock, the same one the stale check and the "when" line compare with.
    svc->last_scan_end_ms.store(host->wall);
  }
  void menu_bar(bool on) {
    svc->settings.with_locked([&](service::Settings& s) { s.menuBar = on; });
  }
  // Goes through tray_icon_event like a real click, with a fixed 1 by 1 icon rectangle at x = 700.
  void click(MouseButton button, ButtonState state) {
    tray_icon_event(*tray, IconEvent{IconEventKind::Click, button, state, IconRect{700, 0, 1, 1}});
  }
  // Both halves are needed: the press records whether the panel was open, and only the release
  // opens or closes it.
  void left_click() {
    click(MouseButton::Left, ButtonState::Pressed);
    click(MouseButton::Left, ButtonState::Released);
  }
  // Runs the timers in the order they were set, as if their time had come.
  void fire_timers() {
    auto timers = std::move(host->timers);
    host->timers.clear();
    for (auto& [delay, task] : timers) task();
  }

  // The members are built in this order, and each uses earlier ones: the service needs the folder
  // and the world, the Tray needs the host and the service. The Tray holds the service weakly, so
  // `svc` here is what keeps it alive.
  testing::TempDir dir;
  std::shared_ptr<service::test::FakeWorld> world = std::make_shared<service::test::FakeWorld>();
  std::shared_ptr<service::ScanService> svc =
      service::load_scan_service(dir.path(), nullptr, "/nonexistent", std::nullopt, service::test::fake_seams(world));
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<Tray> tray = std::make_shared<Tray>(host, svc);
};

TEST_F(TrayTest, CreatesFifteenEntriesWithTheirIdsTextsAndStates) {
  menu_bar_item_update(*tray);
  ASSERT_TRUE(host->exists);
  // The four empty ids are the separators.
  EXPECT_EQ(host->ids, (std::vector<std::string>{"review_or_open", "", "open_safe", "open_call", "open_all", "", "disk",
                                                 "when", "", "review", "scan", "open", "settings", "", "quit"}));
  EXPECT_EQ(host->entries["review_or_open"].text, "2.0 GB can go now");
  EXPECT_EQ(host->entries["open_safe"].text, "Safe \u00b7 2.0 GB \u00b7 1 item");
  EXPECT_EQ(host->entries["open_call"].text, "Your call \u00b7 0 B \u00b7 0 items");
  // 400 GB free plus the 2 GB that can go gives 402 GB after.
  EXPECT_EQ(host->entries["disk"].text, "Macintosh HD \u00b7 400 GB free, 402 GB after");
  EXPECT_FALSE(host->entries["disk"].enabled);
  EXPECT_FALSE(host->entries["when"].enabled);
  EXPECT_EQ(host->entries["when"].text, "Scanned just now");
  EXPECT_TRUE(host->entries["review"].enabled);
  EXPECT_EQ(host->entries["review"].text, "Review plan\u2026");
  EXPECT_EQ(host->entries["scan"].text, "Scan now");
  EXPECT_EQ(host->entries["settings"].text, "Settings\u2026");
  EXPECT_EQ(host->entries["quit"].text, "Quit Kestu");
  EXPECT_EQ(host->tooltip, "Kestu \u00b7 2.0 GB can go now");
  // Without the dot the label is the plain tooltip; the dot test below has the longer form.
  EXPECT_EQ(host->label, host->tooltip);
  EXPECT_TRUE(menu_bar_item_shown(*tray));
  host->taken = false;  // nothing on the desktop shows status items
  EXPECT_FALSE(menu_bar_item_shown(*tray));
}

TEST_F(TrayTest, AnIdenticalUpdateTouchesNothing) {
  menu_bar_item_update(*tray);
  // Taken after the first update, which has to write everything. Only the second one can show that
  // equal texts cause no call.
  const int calls = host->item_calls;
  menu_bar_item_update(*tray);
  EXPECT_EQ(host->item_calls, calls);
  // A minute later the time line changes, and so the item.
  host->wall += 60'000;
  menu_bar_item_update(*tray);
  EXPECT_GT(host->item_calls, calls);
  EXPECT_EQ(host->entries["when"].text, "Scanned 1 min ago");
}

TEST_F(TrayTest, ScanningDisablesTheScanEntry) {
  menu_bar_item_update(*tray);
  // Stands for a scan in progress without starting one.
  svc->running->store(1);
  menu_bar_item_update(*tray);
  EXPECT_EQ(host->entries["scan"].text, "Scanning\u2026");
  // Text and state have to change together: the entry says why it cannot be chosen.
  EXPECT_FALSE(host->entries["scan"].enabled);
  svc->running->store(0);
  menu_bar_item_update(*tray);
  EXPECT_EQ(host->entries["scan"].text, "Scan now");
  EXPECT_TRUE(host->entries["scan"].enabled);
}

TEST_F(TrayTest, MenuBarOffWithoutMainWindowQuits) {
  menu_bar_item_update(*tray);
  // A visible, focused panel, to show that it neither survives the item nor keeps the program
  // running.
  host->windows["panel"] = FakeWindow{true, true};
  menu_bar(false);
  menu_bar_item_update(*tray);
  EXPECT_FALSE(host->exists);
  EXPECT_FALSE(host->window_exists("panel"));  // destroyed with the item
  // There is no window "main" in this test, so removing the item asks for the exit.
  EXPECT_EQ(host->exits, std::vector<int>{0});
  EXPECT_FALSE(tray->shown.snapshot());
  EXPECT_FALSE(tray->items.snapshot());
  // Off and absent: nothing more happens.
  menu_bar_item_update(*tray);
  // Still one exit request: an item that is absent and unwanted ends the update early, before the
  // exit question.
  EXPECT_EQ(host->exits.size(), 1u);
}

TEST_F(TrayTest, MenuBarOffWithMainWindowKeepsRunningAndOnAgainRecreates) {
  // Visible but not focused, so the updates here do not count as looking.
  host->windows["main"] = FakeWindow{true, false};
  menu_bar_item_update(*tray);
  menu_bar(false);
  menu_bar_item_update(*tray);
  EXPECT_FALSE(host->exists);
  EXPECT_TRUE(host->exits.empty());
  menu_bar(true);
  menu_bar_item_update(*tray);
  EXPECT_TRUE(host->exists);
  // The findings are the same as before the removal. The text can only be back because `shown` was
  // cleared and the new item was written in full.
  EXPECT_EQ(host->entries["open_safe"].text, "Safe \u00b7 2.0 GB \u00b7 1 item");
}

TEST_F(TrayTest, TheDotShowsForPlentyAndGoesWhenTheUserLooks) {
  fresh(12 * kTrayGB);
  menu_bar_item_update(*tray);
  EXPECT_TRUE(host->dot);
  EXPECT_EQ(host->icon, ItemIcon::Notched);
  // The added sentence is in the label only; the tooltip keeps the short form.
  EXPECT_EQ(host->label, "Kestu \u00b7 12.0 GB can go now. New since you last looked.");
  EXPECT_EQ(testing::read_file(dir / kMenuDotFile), "");  // the unseen mark stayed 0: nothing saved
  tray_refresh(*tray);                                    // the user looked
  EXPECT_FALSE(host->dot);
  EXPECT_EQ(host->icon, ItemIcon::Plain);
  EXPECT_EQ(testing::read_file(dir / kMenuDotFile), "{\"bytes\":12000000000,\"low\":false}");
  // The main window focused counts as looking at every update.
  fresh(20 * kTrayGB);
  host->windows["main"] = FakeWindow{true, true};
  menu_bar_item_update(*tray);
  // 20 GB is more than the saved mark of 12 GB, but a visible and focused main window moves the
  // mark within the same update, so the dot does not come on.
  EXPECT_FALSE(host->dot);
}

TEST_F(TrayTest, SummaryGoesToAnExistingPanelOnEveryUpdate) {
  menu_bar_item_update(*tray);
  EXPECT_TRUE(host->emitted.empty());
  host->windows["panel"] = FakeWindow{};
  menu_bar_item_update(*tray);
  menu_bar_item_update(*tray);
  // The two updates have equal texts and do not touch the item, yet each sends a summary: the
  // panel's message does not depend on the comparison.
  EXPECT_EQ(host->emitted, (std::vector<std::string>{"panel tray://summary", "panel tray://summary"}));
}

TEST(RefreshLoop, TenPokesGiveOnePost) {
  auto host = std::make_shared<FakeHost>();
  // An empty service is enough, because the loop only posts the update and this test never runs
  // the posted task.
  auto tray = std::make_shared<Tray>(host, std::weak_ptr<service::ScanService>());
  auto channel = std::make_shared<RefreshChannel>();
  auto sender = std::make_unique<RefreshChannel::Sender>(channel);
  int paused = 0;
  RefreshLoop loop(tray, channel, [&](milliseconds delay, const std::stop_token&) {
    EXPECT_EQ(delay, milliseconds(200));
    // The burst goes on while the loop waits.
    for (int i = 0; i < 9; ++i) sender->poke();
    ++paused;
  });
  std::stop_source stop;
  sender->poke();
  EXPECT_EQ(loop.step(stop.get_token()), RefreshLoop::Turn::Again);
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(host->post_count(), 1u);
  // Nothing may be left over. A remaining poke would make the next step answer Again, since
  // waiting pokes are delivered before the end of the senders.
  EXPECT_EQ(channel->drain(), 0u);
  // The hook dropped: the loop ends.
  sender.reset();
  EXPECT_EQ(loop.step(stop.get_token()), RefreshLoop::Turn::End);
  EXPECT_EQ(host->post_count(), 1u);
}

TEST(RefreshLoop, AStopEndsTheWait) {
  auto host = std::make_shared<FakeHost>();
  auto tray = std::make_shared<Tray>(host, std::weak_ptr<service::ScanService>());
  auto channel = std::make_shared<RefreshChannel>();
  // Kept alive through the step, so the end can come only from the stop and not from a closed
  // channel.
  RefreshChannel::Sender sender(channel);
  RefreshLoop loop(tray, channel);
  std::stop_source stop;
  // Asked before the step, so the wait returns straight away instead of after its 60 seconds.
  stop.request_stop();
  EXPECT_EQ(loop.step(stop.get_token()), RefreshLoop::Turn::End);
}

TEST_F(TrayTest, SetupLoadsTheDotAndAPokeReachesTheMainThread) {
  // The array form: the bytes first, then the low flag.
  dir.write(kMenuDotFile, "[5000000000,true]");
  svc->finished_generation.store(0);  // findings of an earlier run move no mark
  // Makes a second Tray on the same host and service; the fixture's own one is not used here.
  TraySetup setup = tray_setup(host, svc);
  EXPECT_EQ(setup.tray->dot.snapshot().dot, (MenuDot{5 * kTrayGB, true}));
  EXPECT_TRUE(host->exists);
  // The poke is handled on the loop's thread after a real 200 ms pause, so the test has to wait
  // for the post.
  service::notify_refresh(*svc);
  EXPECT_TRUE(
      testing::wait_until([&] { return host->post_count() > 0; }, testing::wait_limit, std::chrono::milliseconds(1)));
  EXPECT_EQ(host->post_count(), 1u);
  // Ends the thread while the host and the service still exist.
  setup.loop.request_stop();
  setup.loop.join();
}

// ---- the panel ----

TEST_F(TrayTest, PanelIsBuiltOnceThenMovedAndRevealed) {
  panel_show(*tray, IconRect{1388, 0, 24, 24});
  EXPECT_EQ(host->panels_built, 1);
  // The place is no fixed offset from the icon. This icon's centre is at 1400 and the panel starts
  // 324 to its left; the one at 700 below has its centre at 712 and the panel only 182 to its
  // left.
  EXPECT_EQ(host->panel_x, 1076);
  EXPECT_EQ(host->panel_y, 19);
  EXPECT_FALSE(host->window_visible("panel"));  // hidden until its page loads
  EXPECT_TRUE(
      host->panel_script.starts_with("window.__KESTU_PLATFORM__=\"linux\";window.__KESTU_TRAY__={\"scanning\":false,"));
  EXPECT_NE(host->panel_script.find(";window.__KESTU_SETTINGS__={"), std::string::npos);
  EXPECT_TRUE(host->panel_script.ends_with(";window.__KESTU_UPDATE__=null;"));
  panel_page_loaded(*tray);
  EXPECT_TRUE(host->window_visible("panel"));
  // The reveal took the click time, so a later reveal cannot report it again.
  EXPECT_FALSE(tray->clicked_at.snapshot());

  // Hides the window and sets the destroy timer, which this test never runs, so the next show
  // finds the window and builds nothing.
  panel_close(*tray, FocusLost::No);
  panel_show(*tray, IconRect{700, 0, 24, 24});
  EXPECT_EQ(host->panels_built, 1);
  EXPECT_EQ(host->panel_x, 530);
  EXPECT_TRUE(host->window_visible("panel"));
  // The script's values date from the build, so a panel shown again needs a new summary.
  EXPECT_EQ(host->emitted.back(), "panel tray://summary");
}

TEST_F(TrayTest, NoMonitorShowsNothing) {
  host->monitor_list.clear();
  panel_show(*tray, IconRect{});
  EXPECT_EQ(host->panels_built, 0);
  // The show gave up before raising the counter, so a destroy timer already waiting would still be
  // valid.
  EXPECT_EQ(tray->panel_generation.load(), 0u);
}

TEST_F(TrayTest, DestroyFollowsOnlyTheLastClose) {
  panel_show(*tray, IconRect{700, 0, 24, 24});
  panel_page_loaded(*tray);
  panel_close(*tray, FocusLost::No);  // t = 0
  ASSERT_EQ(host->timers.size(), 1u);
  EXPECT_EQ(host->timers[0].first, std::chrono::seconds(30));
  panel_show(*tray, IconRect{700, 0, 24, 24});  // t = 10 s
  panel_close(*tray, FocusLost::No);            // t = 20 s
  // The tasks are moved out to run one at a time. The counter went 1 (show), 2 (close), 3 (show),
  // 4 (close), so the first task holds 2 and the second holds 4, the present value.
  auto first = std::move(host->timers[0].second);
  auto second = std::move(host->timers[1].second);
  host->timers.clear();
  first();  // t = 30 s: the counter moved on
  EXPECT_TRUE(host->window_exists("panel"));
  second();  // t = 50 s
  EXPECT_FALSE(host->window_exists("panel"));
  // The next click builds it again.
  panel_show(*tray, IconRect{700, 0, 24, 24});
  // The window is really gone, so this show takes the building path a second time.
  EXPECT_EQ(host->panels_built, 2);
}

TEST_F(TrayTest, FocusLossClosesAndNotesTheTime) {
  panel_show(*tray, IconRect{700, 0, 24, 24});
  panel_page_loaded(*tray);
  panel_window_event(*tray, PanelWindowEvent::FocusLost);
  EXPECT_FALSE(host->window_visible("panel"));
  // The time is from the host's steady clock, the one the next press compares with.
  EXPECT_EQ(tray->click.snapshot().closed_at, host->mono);
  panel_window_event(*tray, PanelWindowEvent::Other);
  EXPECT_EQ(host->timers.size(), 1u);  // closing a hidden panel does nothing
  panel_close(*tray, FocusLost::No);
  EXPECT_EQ(host->timers.size(), 1u);
}

// ---- clicks ----

TEST_F(TrayTest, ClickOpensThePanelAndASecondClickClosesIt) {
  left_click();
  EXPECT_EQ(host->panels_built, 1);
  // The fake host does not load pages by itself; without this call the built panel would stay
  // hidden.
  panel_page_loaded(*tray);
  ASSERT_TRUE(host->window_visible("panel"));
  left_click();  // press sees it open, release closes it
  EXPECT_FALSE(host->window_visible("panel"));
  // The close before came from a click and not from a focus loss, so closed_at is empty and this
  // press is free to open.
  left_click();  // and it opens again
  EXPECT_TRUE(host->window_visible("panel"));
}

TEST_F(TrayTest, PressThatTookTheFocusDoesNotReopen) {
  left_click();
  panel_page_loaded(*tray);
  // The press takes the focus from the panel first, which hides it.
  panel_window_event(*tray, PanelWindowEvent::FocusLost);
  // Within the 100 ms limit, so the press sets close_only. The release then finds the panel
  // already hidden and leaves it so.
  host->mono += milliseconds(40);
  left_click();
  EXPECT_FALSE(host->window_visible("panel"));
  // 150 ms after a focus-loss close, a click opens it again.
  panel_window_event(*tray, PanelWindowEvent::FocusLost);
  // The panel was hidden already, so the second focus loss notes no new time. This click comes 40
  // + 150 = 190 ms after the close that was noted, which is past the limit.
  host->mono += milliseconds(150);
  left_click();
  EXPECT_TRUE(host->window_visible("panel"));
}

// One state of the main window at the time of the click, and which of the two surfaces must
// answer.
struct MainCase {
  const char* name;
  bool exists, visible, iconified;
  Workspace workspace;
  bool menu;  // the menu shows instead of the panel
};

class MainWindowClick : public TrayTest, public ::testing::WithParamInterface<MainCase> {};

TEST_P(MainWindowClick, MenuOrPanel) {
  const MainCase& c = GetParam();
  // The second value is the focus, which plays no part in this choice.
  if (c.exists) host->windows["main"] = FakeWindow{c.visible, false, c.iconified, c.workspace};
  left_click();
  EXPECT_EQ(host->popups, c.menu ? 1 : 0);
  // Checked together with the popups, so that a click shows exactly one of the two.
  EXPECT_EQ(host->panels_built, c.menu ? 0 : 1);
}

// Only a window that exists, is visible, is not iconified and is on another workspace gives the
// menu. The other rows each break at least one of these conditions; an unknown workspace does not
// count as another one.
INSTANTIATE_TEST_SUITE_P(Table, MainWindowClick,
                         ::testing::Values(MainCase{"NoMain", false, false, false, Workspace::Current, false},
                                           MainCase{"OtherWorkspace", true, true, false, Workspace::Other, true},
                                           MainCase{"Miniaturised", true, true, true, Workspace::Other, false},
                                           MainCase{"Hidden", true, false, false, Workspace::Other, false},
                                           MainCase{"HereAlready", true, true, false, Workspace::Current, false},
                                           MainCase{"Unknown", true, true, false, Workspace::Unknown, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayTest, OtherButtonsAndEventsDoNothing) {
  // Turned away by its kind, before button and state are looked at.
  tray_icon_event(*tray, IconEvent{IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Released, {}});
  click(MouseButton::Other, ButtonState::Released);
  click(MouseButton::Right, ButtonState::Released);
  EXPECT_EQ(host->panels_built, 0);
  // The item does not exist before the first update, so its absence shows that none of these
  // events got as far as the refresh.
  EXPECT_FALSE(host->exists);  // no refresh ran
  // A right press opens no panel but still counts as a look, and the refresh it runs creates the
  // item.
  click(MouseButton::Right, ButtonState::Pressed);
  EXPECT_TRUE(host->exists);  // the look refreshed the item
}

struct StaleCase {
  const char* name;
  bool scanning, fresh;
  std::uint64_t ended_ms_ago;  // since the last scan of this run ended; ~0: never
  bool stale;
};

class Stale : public ::testing::TestWithParam<StaleCase> {};

TEST_P(Stale, Rule) {
  const StaleCase& c = GetParam();
  constexpr std::uint64_t now = 10'000'000'000;
  service::ScanStateFlags flags;
  flags.scanning = c.scanning;
  flags.fresh = c.fresh;
  // "Never" is stored as an end time of 0, as in the service. With this `now` that is
  // 10,000,000,000 ms ago, far beyond the limit of 1,800,000.
  const std::uint64_t ended = c.ended_ms_ago == ~0ull ? 0 : now - c.ended_ms_ago;
  EXPECT_EQ(findings_stale(flags, ended, now), c.stale);
}

// The rows cover both sides of the 30-minute limit and the order of the rules. A running scan wins
// even when none has ended, and findings that are not fresh are stale after just one second.
INSTANTIATE_TEST_SUITE_P(Table, Stale,
                         ::testing::Values(StaleCase{"LoginStartNoScan", false, false, ~0ull, true},
                                           StaleCase{"Scanning", true, false, ~0ull, false},
                                           StaleCase{"TenMinutesFresh", false, true, 600'000, false},
                                           StaleCase{"ThirtyMinutesExactly", false, true, 1'800'000, false},
                                           StaleCase{"ThirtyOneMinutes", false, true, 1'860'000, true},
                                           StaleCase{"NotFresh", false, false, 1'000, true},
                                           StaleCase{"EndInTheFuture", false, true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- actions ----

TEST(TrayActionWords, DeserializeAndMessage) {
  EXPECT_EQ(*tray_action_deserialize(core::JsonValue("open_call")), TrayAction::OpenCall);
  EXPECT_EQ(*tray_action_deserialize(core::JsonValue("close")), TrayAction::Close);
  // The message lists the words in a fixed order, so adding or moving an action changes this text.
  EXPECT_EQ(tray_action_deserialize(core::JsonValue("explode")).error(),
            "unknown variant `explode`, expected one of `review`, `open`, `open_safe`, `open_call`, `open_all`, "
            "`scan`, `settings`, `quit`, `close`");
  // A number is not a word and gives an error instead of an action.
  EXPECT_FALSE(tray_action_deserialize(core::JsonValue(3)));
  EXPECT_EQ(tray_action_for_menu_id("review_or_open"), TrayAction::Review);
  // Two menu ids lead to the same action: the heading and the review entry.
  EXPECT_EQ(tray_action_for_menu_id("review"), TrayAction::Review);
  EXPECT_EQ(tray_action_for_menu_id("quit"), TrayAction::Quit);
  EXPECT_FALSE(tray_action_for_menu_id("disk"));
  EXPECT_FALSE(tray_action_for_menu_id("when"));
  // "close" is a word for the command only; no menu entry has it.
  EXPECT_FALSE(tray_action_for_menu_id("close"));
  EXPECT_EQ(tray_action_trace_name(TrayAction::OpenSafe), "OpenSafe");
}

TEST_F(TrayTest, OpenActionsOpenTheMainWindowAndClose) {
  left_click();
  panel_page_loaded(*tray);
  tray_menu_event(*tray, "review_or_open");
  // The action closes the panel itself; no focus event was sent.
  EXPECT_FALSE(host->window_visible("panel"));
  tray_menu_event(*tray, "open");
  tray_menu_event(*tray, "open_safe");
  tray_menu_event(*tray, "open_call");
  tray_menu_event(*tray, "open_all");
  tray_menu_event(*tray, "settings");
  // Has no action, so the eight calls give only seven entries in the list below.
  tray_menu_event(*tray, "disk");
  // With nothing left to free, review is no longer the primary action, so the same action opens
  // without the plan, as the last entry shows.
  fresh(0);
  tray_run_action(*tray, TrayAction::Review);
  EXPECT_EQ(host->opened, (std::vector<OpenAsk>{{"overview", "safe", true},
                                                {"overview", std::nullopt, false},
                                                {"overview", "safe", false},
                                                {"overview", "call", false},
                                                {"overview", "all", false},
                                                {"settings", std::nullopt, false},
                                                {"overview", "safe", false}}));
}

TEST_F(TrayTest, ActionsFromTheCommandRunOnTheMainThread) {
  ASSERT_TRUE(tray_post_action(tray, TrayAction::Settings));
  // Only queued so far: the caller may be on another thread, so nothing may open before the main
  // thread runs its posts.
  EXPECT_TRUE(host->opened.empty());
  host->run_posts();
  EXPECT_EQ(host->opened, (std::vector<OpenAsk>{{"settings", std::nullopt, false}}));
  // An empty pointer stands for a Tray that has ended. The error comes back at once, with nothing
  // posted.
  std::weak_ptr<Tray> gone;
  EXPECT_EQ(tray_post_action(gone, TrayAction::Open).error(), "The menu bar is not running.");
}

TEST_F(TrayTest, CloseHidesAndQuitExitsWithZero) {
  left_click();
  panel_page_loaded(*tray);
  tray_run_action(*tray, TrayAction::Close);
  EXPECT_FALSE(host->window_visible("panel"));
  // Unlike the opening actions, Close leaves the main window alone.
  EXPECT_TRUE(host->opened.empty());

  tray_run_action(*tray, TrayAction::Quit);
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

}  // namespace
}  // namespace kestu::tray
