/*
 * Checks the dispatcher's promises: which names and windows are accepted, how bad arguments are
 * worded, where bodies run and that each call is answered once. Most tests send a call through a
 * Harness and compare the whole answer, so a changed message shows up here. The threading tests
 * add their own commands that wait on latches, which fixes the order of events without sleeping. A
 * Recorder collects the replies that arrive later from the pool.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "commands/commands.h"
#include "commands/test_support.h"

namespace kestu::commands {
namespace {

using test::Harness;
using test::Recorder;

TEST(RegisterCommands, NamesTheThirtyCommands) {
  Dispatcher d;
  register_commands(d);
  // Kept in byte order, since names() walks a sorted map. A new command must be entered at its
  // sorted place, not at the end.
  std::vector<std::string> expected = {
      "auto_free_preview", "feedback_context", "feedback_send",  "folder_pick",       "history_list", "history_notice",
      "icons_get",         "index_load",       "organizer_plan", "organizer_preview", "plan_apply",   "plan_build",
      "quarantine_free",   "reports_delete",   "reports_info",   "reports_shown",     "rules_list",   "scan_attach",
      "scan_cancel",       "scan_history",     "scan_start",     "settings_get",      "settings_set", "tray_action",
      "tray_summary",      "ui_ready",         "undo",           "update_check",      "update_get",   "update_install"};
  EXPECT_EQ(d.names(), expected);
}

TEST(Dispatch, UnknownNamesAreLeftUnanswered) {
  Harness h;
  // Near misses of a real name: other case, a trailing space and a cut-off end. Lookup is by exact
  // bytes, so none of them may match.
  for (std::string_view name : {"UI_READY", "ui_ready ", "ui_read", "", "nope"}) {
    Recorder r;
    Reply reply = r.reply();  // kept, as the shell keeps the call's reply to answer it itself
    EXPECT_EQ(h.dispatcher.dispatch("main", name, "{}", reply, r.channels()), Handled::No) << name;
    EXPECT_FALSE(reply.answered()) << name;
  }
}

struct PermissionCase {
  std::string window;
  std::string command;
  bool allowed;
};

class Permission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, FollowsTheWindowTable) {
  const PermissionCase& c = GetParam();
  Harness h;
  Answer answer = h.call(c.command, "{}", c.window);
  std::string refusal = "Command " + c.command + " not allowed by ACL";
  if (c.allowed) {
    // An allowed command may still fail, for instance because `{}` lacks an argument it needs, so
    // only the refusal text counts as wrong. The success branch comes first because error() may be
    // read only on a failure.
    EXPECT_TRUE(answer.has_value() ? true : answer.error() != refusal);
  } else {
    EXPECT_EQ(answer, Answer(std::unexpected(refusal)));
  }
}

// The last function names each case after window and command, as in main_ui_ready, so every pair
// may appear only once.
INSTANTIATE_TEST_SUITE_P(
    Windows, Permission,
    ::testing::Values(PermissionCase{"main", "ui_ready", true}, PermissionCase{"main", "update_get", true},
                      PermissionCase{"main", "history_list", true}, PermissionCase{"main", "tray_summary", false},
                      PermissionCase{"main", "tray_action", false}, PermissionCase{"panel", "tray_summary", true},
                      PermissionCase{"panel", "tray_action", true}, PermissionCase{"panel", "ui_ready", false},
                      PermissionCase{"panel", "plan_apply", false}, PermissionCase{"other", "ui_ready", false},
                      PermissionCase{"other", "tray_summary", false}),
    [](const auto& info) { return info.param.window + "_" + info.param.command; });

TEST(Permission, EveryCommandBelongsToExactlyOneWindow) {
  Dispatcher d;
  register_commands(d);
  for (const std::string& name : d.names()) {
    // Unequal results mean that one window may call the command and the other may not. A command
    // open to both, or to neither, fails.
    EXPECT_NE(window_may_call("main", name), window_may_call("panel", name)) << name;
  }
}

struct DecodeCase {
  std::string name;
  std::string command;
  std::string args;
  Answer answer;
};

Answer dispatch_fails(std::string text) { return std::unexpected(std::move(text)); }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// The calls go out as the Harness's default window, which acts as "main"; that is why the
// tray_action row gets the permission refusal.
TEST_P(Decode, AnswersTheTable) {
  const DecodeCase& c = GetParam();
  Harness h;
  EXPECT_EQ(h.call(c.command, c.args), c.answer);
}

// Each row gives a command, its raw arguments and the exact answer. A present but null `id` is a
// type error, not a missing key, because required() treats only an absent key as missing. Bytes
// that are not JSON fail for scan_cancel, which reads a key, but not for ui_ready, which reads
// none. StaleCancel shows that cancelling a scan that is not running succeeds. The TrayWordCase
// row has a bad word too, yet gets the permission text, since the window is checked before any
// decoding.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decode,
    ::testing::Values(
        DecodeCase{
            "MissingKey", "scan_cancel", "{}",
            dispatch_fails("invalid args `id` for command `scan_cancel`: command scan_cancel missing required key id")},
        DecodeCase{
            "IdAsText", "scan_cancel", R"({"id":"7"})",
            dispatch_fails("invalid args `id` for command `scan_cancel`: invalid type: string \"7\", expected u64")},
        DecodeCase{
            "NegativeId", "scan_cancel", R"({"id":-1})",
            dispatch_fails("invalid args `id` for command `scan_cancel`: invalid value: integer `-1`, expected u64")},
        DecodeCase{"NullForRequired", "scan_cancel", R"({"id":null})",
                   dispatch_fails("invalid args `id` for command `scan_cancel`: invalid type: null, expected u64")},
        DecodeCase{
            "BytesPayload", "scan_cancel", "\x01\x02 not json",
            dispatch_fails("invalid args `id` for command `scan_cancel`: command scan_cancel expected a value for key "
                           "id but the IPC call used a bytes payload")},
        DecodeCase{"StaleCancel", "scan_cancel", R"({"id":5})", Answer("null")},
        DecodeCase{"ChannelNotAChannel", "scan_attach", R"({"onBatch":"abc"})",
                   dispatch_fails("invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format")},
        DecodeCase{
            "ChannelNotText", "scan_attach", R"({"onBatch":3})",
            dispatch_fails("invalid args `onBatch` for command `scan_attach`: invalid type: integer `3`, expected a "
                           "string")},
        DecodeCase{"Attach", "scan_attach", R"({"onBatch":"__CHANNEL__:4"})", Answer("0")},
        DecodeCase{"ScopeMissing", "scan_start", R"({"onBatch":"__CHANNEL__:4"})",
                   dispatch_fails(
                       "invalid args `scope` for command `scan_start`: command scan_start missing required key scope")},
        DecodeCase{
            "ScopeEmptyArray", "scan_start", R"({"scope":[],"onBatch":"__CHANNEL__:4"})",
            dispatch_fails("invalid args `scope` for command `scan_start`: invalid length 0, expected struct ScanScope "
                           "with 2 elements")},
        DecodeCase{
            "ScopeThreeElements", "scan_start", R"({"scope":[1,"rescan",3],"onBatch":"__CHANNEL__:4"})",
            dispatch_fails("invalid args `scope` for command `scan_start`: invalid length 3, expected fewer elements "
                           "in array")},
        DecodeCase{
            "ScopeTriggerUnknown", "scan_start", R"({"scope":{"startedBy":"boot"},"onBatch":"__CHANNEL__:4"})",
            dispatch_fails("invalid args `scope` for command `scan_start`: unknown variant `boot`, expected one of "
                           "`launch`, `rescan`, `revalidate`, `menu_bar`, `menu_bar_opened`, `login`, `area_changed`, "
                           "`after_undo`")},
        DecodeCase{"StartChannelNotAChannel", "scan_start", R"({"scope":{},"onBatch":"abc"})",
                   dispatch_fails("invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format")},
        DecodeCase{"TrayWordCase", "tray_action", R"({"action":"Close"})",
                   dispatch_fails("Command tray_action not allowed by ACL")},
        DecodeCase{"NoArgsNeeded", "ui_ready", "not json at all", Answer("null")}),
    [](const auto& info) { return info.param.name; });

// The same bad word as in the table, now from the window that may send it, so decoding is reached.
// Words are matched with their case: `close` exists, `Close` does not.
TEST(Decode, TrayWordFromThePanelNamesTheKey) {
  Harness h;
  EXPECT_EQ(
      h.call("tray_action", R"({"action":"Close"})", "panel"),
      dispatch_fails("invalid args `action` for command `tray_action`: unknown variant `Close`, expected one of "
                     "`review`, `open`, `open_safe`, `open_call`, `open_all`, `scan`, `settings`, `quit`, `close`"));
}

TEST(State, IsTakenOnlyAfterTheArgumentsDecoded) {
  // No service or updates object is managed here. With `{}` the missing key is reported first;
  // only when `id` decodes does the missing state show. A body that took its state before its
  // arguments would fail the first check.
  Harness h(false);
  EXPECT_EQ(h.call("scan_cancel", "{}"),
            dispatch_fails("invalid args `id` for command `scan_cancel`: command scan_cancel missing required key id"));
  EXPECT_EQ(
      h.call("scan_cancel", R"({"id":1})"),
      dispatch_fails("state not managed for field `svc` on command `scan_cancel`. You must call `.manage()` before "
                     "using this command"));
  EXPECT_EQ(
      h.call("update_check"),
      dispatch_fails("state not managed for field `upd` on command `update_check`. You must call `.manage()` before "
                     "using this command"));
}

TEST(Dispatch, AnAsyncDecodingFailureIsAnsweredFromItsTask) {
  Harness h;
  std::latch hold(1);
  std::thread::id answered_on;
  h.dispatcher.add("test_wait", Runs::Async, [&](Invocation& call) -> Answer {
    // Holds the task until the test has seen that no answer exists. If dispatch() ran this body on
    // the calling thread, the test would hang here, because count_down comes after dispatch()
    // returns.
    hold.wait();
    return call.required("x", core::json_string);
  });
  Recorder r;
  ASSERT_EQ(h.dispatcher.dispatch("main", "test_wait", "{}", r.reply(), r.channels()), Handled::Yes);
  EXPECT_TRUE(r.answers().empty());  // dispatch returned before the task answered
  hold.count_down();
  auto answers = r.wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0],
            dispatch_fails("invalid args `x` for command `test_wait`: command test_wait missing required key x"));
}

TEST(Dispatch, ShortCommandsAnswerWhileLongOnesWait) {
  Harness h;
  std::latch release(1);
  h.dispatcher.add("test_slow", Runs::Blocking, [&](Invocation&) -> Answer {
    release.wait();
    return std::string("1");
  });
  Recorder slow;
  // Four tasks now occupy four pool threads, all answering to one Recorder. The commands below
  // also cover the Sync, Async and Blocking kinds, and the last two need the pool to grow beyond
  // those four threads.
  for (int i = 0; i < 4; ++i) h.dispatcher.dispatch("main", "test_slow", "{}", slow.reply(), slow.channels());
  EXPECT_TRUE(h.call("update_get").has_value());
  EXPECT_TRUE(h.call("update_check").has_value());
  EXPECT_EQ(h.call("update_install"), dispatch_fails("No update is waiting."));
  // Still empty, so the three answers above came while all the slow tasks were waiting.
  EXPECT_TRUE(slow.answers().empty());
  release.count_down();
  EXPECT_EQ(slow.wait_answers(4).size(), 4u);
}

TEST(Dispatch, TasksNotStartedAtShutdownAreAnsweredCancelled) {
  Recorder r;
  // Declared outside the block, so the latches outlive the dispatcher and the task that uses them.
  std::latch started(1), release(1);
  {
    Dispatcher d(1);  // one thread: the second task has to queue
    d.add("test_hold", Runs::Blocking, [&](Invocation&) -> Answer {
      started.count_down();
      release.wait();
      return std::string("1");
    });
    d.dispatch("main", "test_hold", "{}", r.reply(), r.channels());
    // Makes sure that the first task is running and not queued; otherwise shutdown could cancel it
    // as task 1.
    started.wait();
    d.dispatch("main", "test_hold", "{}", r.reply(), r.channels());
    // Cancels the queued second task at once but does not wait for the first, which is released
    // only below.
    d.shutdown();
    // A call after shutdown is still answered: it takes number 3 and is cancelled straight away.
    d.dispatch("main", "test_hold", "{}", r.reply(), r.channels());
    // Has to come before the block ends, because the destructor waits for the running task.
    release.count_down();
  }
  auto answers = r.wait_answers(3);
  ASSERT_EQ(answers.size(), 3u);
  // Answers are in order of arrival: the two cancellations come first, and the first call, held
  // until the release, comes last.
  EXPECT_EQ(answers[0], dispatch_fails("task 2 was cancelled"));
  EXPECT_EQ(answers[1], dispatch_fails("task 3 was cancelled"));
  EXPECT_EQ(answers[2], Answer("1"));
}

TEST(Dispatch, EveryCommandAnswersExactlyOnceOnEveryPath) {
  Harness with_state;
  Harness without_state(false);
  for (Harness* h : {&with_state, &without_state}) {
    for (const std::string& name : h->dispatcher.names()) {
      // Four kinds of arguments: an object without keys, JSON that is not an object, a byte that
      // is not JSON, and an object with some usable keys. With two harnesses, thirty commands and
      // two windows that makes 2 x 30 x 4 x 2 = 480 calls.
      for (std::string_view args : {"{}", "[]", "\x01", R"({"id":1,"onBatch":"__CHANNEL__:1"})"}) {
        for (std::string_view window : {"main", "panel"}) {
          Recorder r;
          // Handled::Yes is expected even from the window that may not call the command, because a
          // refusal is an answer too.
          ASSERT_EQ(h->dispatcher.dispatch(window, name, args, r.reply(), r.channels()), Handled::Yes);
          auto answers = r.wait_answers(1);
          ASSERT_EQ(answers.size(), 1u) << name;
          // Keeps the shell's text for an unanswered call from passing as a real answer.
          EXPECT_NE(answers[0], dispatch_fails(std::string(platform::shell::unanswered_text))) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestu::commands
