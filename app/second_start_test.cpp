/*
 * Checks how login_flag reads arguments, what a second start does to the window, and when a login
 * start ends itself. FakeApp stands in for the desktop: background work is stored in
 * background.spawned, and posted tasks wait for host.run_posts(). A test can therefore run the
 * exit check by hand, change the state between its steps, and look at each step without a real
 * wait.
 */
#include "app/second_start.h"

#include <gtest/gtest.h>

#include "app/test_support.h"

namespace kestu::app {
namespace {

using test::FakeApp;

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  LoginStart expected;
};

class LoginFlag : public ::testing::TestWithParam<FlagCase> {};

// The comparison is on whole strings, byte for byte, so a prefix, another case, a leading blank or
// a stray byte does not count. With no arguments the search from index 1 has nothing to look at
// and the answer is No.
TEST_P(LoginFlag, OnlyAnExactArgumentAfterTheProgramPathCounts) {
  EXPECT_EQ(login_flag(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginFlag,
                         ::testing::Values(FlagCase{"Alone", {"/usr/bin/kestu", "--login"}, LoginStart::Yes},
                                           FlagCase{"AfterOthers", {"kestu", "a", "--login", "b"}, LoginStart::Yes},
                                           FlagCase{"AsProgramPath", {"--login"}, LoginStart::No},
                                           FlagCase{"AsProgramPathWithOthers", {"--login", "x"}, LoginStart::No},
                                           FlagCase{"Prefix", {"kestu", "--login=1"}, LoginStart::No},
                                           FlagCase{"Case", {"kestu", "--LOGIN"}, LoginStart::No},
                                           FlagCase{"Blank", {"kestu", " --login"}, LoginStart::No},
                                           FlagCase{"NotText", {"kestu", "--login\xFF"}, LoginStart::No},
                                           FlagCase{"Nothing", {}, LoginStart::No}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SecondCase {
  const char* name;
  std::vector<std::string> args;
  // Whether the main window exists afterwards; LoginAsProgramPath opens it, because the first
  // element is never taken for a flag.
  bool opens;
};

class SecondStart : public ::testing::TestWithParam<SecondCase> {};

TEST_P(SecondStart, ALoginStartChangesNothingAnyOtherBringsTheWindow) {
  FakeApp app;
  // A login start opens no main window, so one found later comes from the second start.
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  app.log->clear();
  on_second_instance(app.app, GetParam().args, "/somewhere");
  EXPECT_EQ(app.host.windows.contains("main"), GetParam().opens);
  if (!GetParam().opens) {
    EXPECT_TRUE(app.log->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondStart,
                         ::testing::Values(SecondCase{"Login", {"/usr/bin/kestu", "--login"}, false},
                                           SecondCase{"LoginAfterOthers", {"kestu", "x", "--login"}, false},
                                           SecondCase{"Plain", {"kestu"}, true},
                                           SecondCase{"File", {"kestu", "/home/u/file.txt"}, true},
                                           SecondCase{"LoginAsProgramPath", {"--login"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecondStartWithWindow, TheExistingWindowGetsTheDefaultRequest) {
  FakeApp app;
  ASSERT_TRUE(app.setup(LoginStart::No));
  // Minimized beforehand, to show that the second start brings the window back as well as sending
  // it the request.
  app.host.windows.at("main").iconified = true;
  on_second_instance(app.app, std::vector<std::string>{"kestu"}, "/");
  const test::FakeWindow& w = app.host.windows.at("main");
  EXPECT_FALSE(w.iconified);
  // An existing window gets the request as one event; a new one would carry it in its init script.
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].second, R"({"screen":"overview","scope":null,"plan":false,"intro":true})");
}

// The login-start exit check: one wait of 30 s, then one look.
struct ExitCheckCase {
  const char* name;
  bool menu_bar_setting;
  bool tray_shown;
  bool window_opened;
  bool exits;
};

class LoginExitCheck : public ::testing::TestWithParam<ExitCheckCase> {};

TEST_P(LoginExitCheck, EndsOnlyWhenNothingIsShown) {
  const ExitCheckCase& c = GetParam();
  FakeApp app{{.tray_shown = c.tray_shown}};
  app.settings(std::string("\"menuBar\": ") + (c.menu_bar_setting ? "true" : "false"));
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  // Setup stores the check here without running it, which leaves time to open a window first.
  ASSERT_EQ(app.background.spawned.size(), 1u) << "the check starts when the item is not up at setup";
  app.tray->shown = c.tray_shown;
  if (c.window_opened) {
    ASSERT_TRUE(app.host.create_window(*app.context.window("main"), ""));
  }

  // Runs the body of the check on this thread; the fake records the wait.
  app.background.spawned[0]();
  EXPECT_EQ(app.background.waits, std::vector<std::chrono::seconds>{std::chrono::seconds(30)});
  EXPECT_TRUE(app.host.exits.empty()) << "the exit is asked on the main thread";
  app.host.run_posts();
  // An exit is asked for with code 0, which handle_run_event lets through, unlike a request
  // without a code.
  EXPECT_EQ(app.host.exits, c.exits ? std::vector<std::optional<int>>{0} : std::vector<std::optional<int>>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginExitCheck,
                         ::testing::Values(ExitCheckCase{"MenuBarOffNoWindow", false, false, false, true},
                                           ExitCheckCase{"MenuBarOffWithWindow", false, false, true, false},
                                           ExitCheckCase{"ItemNotShownNoWindow", true, false, false, true},
                                           ExitCheckCase{"ItemNotShownWithWindow", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginExitCheckLater, TheItemTurnedOnDuringTheWaitKeepsTheProgram) {
  FakeApp app;
  app.settings("\"menuBar\": false");
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  ASSERT_EQ(app.background.spawned.size(), 1u);
  // Both the setting and the visible item are needed for the item to be up, so both are changed
  // before the check runs.
  app.app.svc->settings.with_locked([](service::Settings& s) { s.menuBar = true; });
  app.tray->shown = true;
  app.background.spawned[0]();
  // No task was posted: the check returned after its wait, before any look at the windows.
  EXPECT_EQ(app.host.run_posts(), 0u);
  EXPECT_TRUE(app.host.exits.empty());
}

// What counts is the state at the moment of the look, not whether a window was ever open.
TEST(LoginExitCheckLater, AWindowOpenedAndClosedAgainDoesNotKeepTheProgram) {
  FakeApp app;
  app.settings("\"menuBar\": false");
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  ASSERT_TRUE(app.host.create_window(*app.context.window("main"), ""));
  app.host.windows.erase("main");
  app.background.spawned[0]();
  app.host.run_posts();
  EXPECT_EQ(app.host.exits, std::vector<std::optional<int>>{0});
}

}  // namespace
}  // namespace kestu::app
