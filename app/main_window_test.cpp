/*
 * Checks the script that the main window's page starts with, and what opening that window does in
 * a fake application. The first tests build the open request, the run info and the script from
 * plain strings and compare the exact text. The later ones run setup on a FakeApp, mostly call
 * open_main_window, and read the outcome from the fake host's windows and the log, so the order of
 * actions is compared as well as their effect. One test also saves an index file first and counts
 * its reads in the trace output.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/test_support.h"
#include "platform/shell/script_text.h"
#include "service/index_file.h"
#include "testing/testing.h"

namespace kestu::app {
namespace {

using test::FakeApp;

// An absent scope is written as null, not left out. The intro flag is true for the default request
// and false for both requests made by open_request_new.
TEST(OpenRequestJson, BuildersAndTheirJson) {
  EXPECT_EQ(open_request_json(open_request_default()),
            R"({"screen":"overview","scope":null,"plan":false,"intro":true})");
  EXPECT_EQ(open_request_json(open_request_new("settings", std::nullopt, false)),
            R"({"screen":"settings","scope":null,"plan":false,"intro":false})");
  EXPECT_EQ(open_request_json(open_request_new("overview", "call", true)),
            R"({"screen":"overview","scope":"call","plan":true,"intro":false})");
}

TEST(OpenRequestJson, RunInfoCarriesTheFlagsAndTheRequest) {
  service::ScanStateFlags flags;
  flags.fresh = true;
  flags.scanning = false;
  // The largest 64-bit count, 2^64 - 1, must come out digit for digit; a detour through a double
  // would round it to 18446744073709551616.
  flags.filesScanned = 18'446'744'073'709'551'615ull;
  EXPECT_EQ(run_info_json(flags, open_request_default()),
            R"({"fresh":true,"scanning":false,"filesScanned":18446744073709551615,)"
            R"("open":{"screen":"overview","scope":null,"plan":false,"intro":true}})");
}

// The findings' global as the shell writes a JSON text global: "window.
// __KESTU_SNAPSHOT__='TEXT';".
std::string snapshot_global(std::string_view text) { return "window.__KESTU_SNAPSHOT__='" + std::string(text) + "';"; }

TEST(StartupScript, FiveGlobalsInOrderWithLineSeparatorsEscaped) {
  // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029. The first literal is split before the b
  // because b is a hex digit and would be read as part of the escape; y is not, so the last
  // literal needs no split.
  StartupGlobals g{R"("linux")",
                   "{\"entries\":[{\"name\":\"a\xE2\x80\xA8"
                   "b\"}]}",
                   "{}", R"({"fresh":false})", "{\"notes\":\"x\xE2\x80\xA9y\"}"};
  auto script = main_window_script(g);
  ASSERT_TRUE(script) << script.error();
  // The findings stand in single quotes as a string, the other four globals as plain JavaScript
  // values. In both forms a separator comes out as a six-character escape.
  EXPECT_EQ(*script, "window.__KESTU_PLATFORM__=\"linux\";" +
                         snapshot_global("{\"entries\":[{\"name\":\"a\\u2028b\"}]}") +
                         "window.__KESTU_SETTINGS__={};"
                         "window.__KESTU_RUN__={\"fresh\":false};"
                         "window.__KESTU_UPDATE__={\"notes\":\"x\\u2029y\"};");
}

TEST(StartupScript, FindingsAsTheyAreOrEscapedGiveTheShellsLazyGlobal) {
  // Findings with nothing to escape stand as they are between the quotes; the
  // later globals are still made safe.
  StartupGlobals g{R"("linux")", std::string(R"({"entries":[{"name":"a é"}]})"), "{\"x\":\"\xE2\x80\xA8\"}", "{}",
                   "{}"};
  auto script = main_window_script(g);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script, "window.__KESTU_PLATFORM__=\"linux\";" + snapshot_global(R"({"entries":[{"name":"a é"}]})") +
                         "window.__KESTU_SETTINGS__={\"x\":\"\\u2028\"};"
                         "window.__KESTU_RUN__={};"
                         "window.__KESTU_UPDATE__={};");
  // Findings that need escaping give what the shell's own writer gives.
  for (const std::string snapshot : {R"({"a":"it's"})", R"({"a":"b\"c\\"})", "{\"a\":1,\n\"b\":2}"}) {
    SCOPED_TRACE(snapshot);
    g.snapshot = snapshot;
    // wrap_json_text_global rewrites the string it is given, so it works on a copy and g.snapshot
    // stays the bare findings for main_window_script.
    std::string expected = snapshot;
    // This turns the copy into the first two globals, with the platform text in front, so the last
    // three are left to append.
    ASSERT_TRUE(
        platform::shell::wrap_json_text_global(expected, "window.__KESTU_PLATFORM__=\"linux\";", "__KESTU_SNAPSHOT__"));
    expected += "window.__KESTU_SETTINGS__={\"x\":\"\\u2028\"};window.__KESTU_RUN__={};window.__KESTU_UPDATE__={};";
    EXPECT_EQ(main_window_script(g).value(), expected);
  }
  // The byte FF occurs nowhere in UTF-8. Here it sits in the settings while the findings still
  // hold the valid text of the last round, so the check is shown to cover more than the findings.
  g.settings = "{\"x\":\"\xFF\"}";
  EXPECT_EQ(main_window_script(g).error(), "The text for the page is not valid UTF-8.");
}

TEST(StartupScript, TextThatIsNotUtf8IsRefused) {
  StartupGlobals g{R"("linux")", "{\"name\":\"\xFF\"}", "{}", "{}", "{}"};
  EXPECT_EQ(main_window_script(g).error(), "The text for the page is not valid UTF-8.");
}

// A login start leaves no main window behind, so each test makes the first one itself. Updates are
// configured so that a check at opening can show up in the log.
class OpenMainWindow : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on an app whose
  // setup failed.
  void SetUp() override { ASSERT_TRUE(app.setup(LoginStart::Yes)); }
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
};

TEST_F(OpenMainWindow, ANewWindowGetsTheStartUpScriptAndAnUpdateCheckOnceTheLoopRuns) {
  // Drops whatever setup logged, since the whole log is compared below.
  app.log->clear();
  ASSERT_TRUE(open_main_window(app.app, open_request_new("settings", std::nullopt, false)));
  ASSERT_TRUE(app.host.windows.contains("main"));
  const test::FakeWindow& w = app.host.windows.at("main");
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(app.host.policy, ActivationPolicy::Regular);
  // The update loop has started (at the end of the setup step), so the
  // opening starts one check after its wait, on the update service's thread.
  EXPECT_EQ(*app.log, (std::vector<std::string>{"policy regular", "create main", "focus main",
                                                "update check at open after 5 s"}));
  EXPECT_TRUE(app.background.spawned.empty());

  // The five globals: the platform word of this build, the saved findings as
  // index_load answers them, the settings, the run with this request, the
  // update state.
  EXPECT_TRUE(w.script.starts_with("window.__KESTU_PLATFORM__=\"linux\";window.__KESTU_SNAPSHOT__='{\"entries\":[],"))
      << w.script;
  // The search text runs from the end of the findings across the closing quote into the settings.
  // It proves that the two globals touch without fixing what the findings hold in between.
  EXPECT_NE(w.script.find(",\"updatedAtMs\":0,\"sample\":false}';window.__KESTU_SETTINGS__={\"scan\":"),
            std::string::npos)
      << w.script;
  EXPECT_NE(w.script.find(";window.__KESTU_RUN__={\"fresh\":false,\"scanning\":false,\"filesScanned\":0,"
                          "\"open\":{\"screen\":\"settings\",\"scope\":null,\"plan\":false,\"intro\":false}};"
                          "window.__KESTU_UPDATE__={\"configured\":true,\"version\":\"0.3.3\","),
            std::string::npos)
      << w.script;
}

TEST_F(OpenMainWindow, AnExistingWindowIsBroughtBackAndToldWhatToShow) {
  ASSERT_TRUE(open_main_window(app.app, open_request_default()));
  // With a second window present, an event sent to all windows instead of main alone would be
  // noticed.
  app.host.windows["panel"] = {};
  test::FakeWindow& w = app.host.windows.at("main");
  // Hidden, minimized and unfocused at once, so that each step of bringing the window back has
  // something to undo.
  w.visible = false;
  w.iconified = true;
  w.focused = false;
  const std::string script = w.script;
  // Creating the window set Regular. This other value would be overwritten if opening an existing
  // window set the policy too.
  app.host.policy = ActivationPolicy::MenuBarOnly;
  app.log->clear();
  app.background.spawned.clear();

  ASSERT_TRUE(open_main_window(app.app, open_request_new("settings", std::nullopt, false)));
  // No creation, policy change or update check appears in this log, and the event comes last,
  // after the window is back in front.
  EXPECT_EQ(*app.log,
            (std::vector<std::string>{"unminimize main", "show main", "focus main", "emit kestu://open main"}));
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.iconified);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(w.script, script);
  EXPECT_EQ(w.events, (std::vector<std::pair<std::string, std::string>>{
                          {"kestu://open", R"({"screen":"settings","scope":null,"plan":false,"intro":false})"}}));
  EXPECT_TRUE(app.host.windows.at("panel").events.empty());
  EXPECT_EQ(app.host.policy, ActivationPolicy::MenuBarOnly);
  EXPECT_TRUE(app.background.spawned.empty());
}

// The host's message comes back unchanged as the error, and a window that was not made starts no
// update check.
TEST_F(OpenMainWindow, AFailedCreationIsTheAnswer) {
  app.host.create_failure = "no display";
  EXPECT_EQ(open_main_window(app.app, open_request_default()).error(), "no display");
  EXPECT_EQ(std::count(app.log->begin(), app.log->end(), "update check at open after 5 s"), 0);
}

// The number of times index.bin was read, from the trace of a call.
int index_reads(const std::function<void()>& call) {
  const testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  // A fatal assertion inside the call returns from the lambda alone, so the capture is still ended
  // below.
  call();
  const std::string text = ::testing::internal::GetCapturedStderr();
  int reads = 0;
  // Searching on from at + 1 keeps the same match from being counted twice; a text without a match
  // gives 0.
  for (auto at = text.find("index_load: "); at != std::string::npos; at = text.find("index_load: ", at + 1)) ++reads;
  return reads;
}

TEST(OpenMainWindowAtStart, TheFirstWindowShowsTheFindingsSetupReadAndALaterOneReadsAgain) {
  FakeApp app;
  {
    // Saves one finding into the data folder of the fake app before its setup runs, so that setup
    // has something to read.
    auto svc = service::load_scan_service(app.world.data(), nullptr, app.world.home(), std::nullopt);
    scanner::ScanItem saved;
    saved.id = "saved-finding";
    saved.name = "saved";
    svc->items.set({saved});
    service::save_index(*svc);
  }
  // One read in all: setup reads the findings, and the window it opens uses them instead of
  // loading the file a second time.
  EXPECT_EQ(index_reads([&] { ASSERT_TRUE(app.setup(LoginStart::No)); }), 1);
  // The field is empty once the window has its script, so these findings cannot turn up in a later
  // window.
  EXPECT_FALSE(app.app.saved_findings.has_value());
  EXPECT_NE(app.host.windows.at("main").script.find("\"id\":\"saved-finding\""), std::string::npos);

  // Closed and opened again: a fresh script, read from the file again.
  app.host.windows.erase("main");
  EXPECT_EQ(index_reads([&] { ASSERT_TRUE(open_main_window(app.app, open_request_default())); }), 1);
  EXPECT_NE(app.host.windows.at("main").script.find("\"id\":\"saved-finding\""), std::string::npos);
}

// No window opens at a login start to use the findings up, so a value kept by setup would still be
// here.
TEST(OpenMainWindowAtStart, ALoginStartKeepsNoFindingsForALaterWindow) {
  FakeApp app;
  ASSERT_TRUE(app.setup(LoginStart::Yes));
  EXPECT_FALSE(app.app.saved_findings.has_value());
}

// This window is created during setup, before the update loop starts, so its opening brings no
// check. Updates are configured here to rule that out as the reason for a missing check.
TEST(OpenMainWindowAtStart, TheWindowOfANormalStartGetsNoUpdateCheck) {
  FakeApp app{{.updates_configured = true}};
  ASSERT_TRUE(app.setup(LoginStart::No));
  EXPECT_TRUE(app.host.windows.contains("main"));
  EXPECT_TRUE(app.background.spawned.empty());
  EXPECT_EQ(std::count(app.log->begin(), app.log->end(), "update check at open after 5 s"), 0);
}

}  // namespace
}  // namespace kestu::app
