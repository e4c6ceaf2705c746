/*
 * Runs small shell scripts as the tool through `run_command` and compares the lines streamed to
 * the sink, the lines kept and the failure text. `run_script` writes the script into the case's
 * temporary folder, which also serves as HOME. A table covers how output is split and kept;
 * separate cases cover the exit status, the time limit, a pipe held open, the environment and the
 * free space reading. Where a script leaves a process behind, it writes an id to a file, because
 * `run_command` returns none.
 */
#include "apply/tool_command.h"

#include "core/tools.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kestu::apply {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Short times for tests; the limit is long enough for any well-behaved tool. The drain
// ends as soon as both streams are read to their end, so a long one costs nothing
// unless a process keeps a pipe open; a short one loses lines on a loaded machine.
constexpr CommandTimes kQuick{.limit = std::chrono::seconds(60), .poll = 5ms, .drain = 10s};

// `streamed` is held apart from `result` because a failed run returns only its error text, while
// the lines it sent before still need checking.
struct ScriptRun {
  std::vector<std::string> streamed;
  std::expected<CommandRun, std::string> result;
};

ScriptRun run_script(const TempDir& dir, std::string_view body, const CommandTimes& times = kQuick) {
  const fs::path tool = testing::write_script(dir / "bin/tool", body);
  ScriptRun run{{}, std::unexpected(std::string())};
  run.result = run_command(
      {tool.string()}, dir.path(), [&](const std::string& line) { run.streamed.push_back(line); }, times);
  return run;
}

// Whether the process runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The name in parentheses may itself hold spaces or a `)`, so the last `)` is the anchor and the
  // state letter sits two places on: in "42 (sleep) S" they are at 9 and 11.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int k = from; k <= to; ++k) lines.push_back("line " + std::to_string(k));
  return lines;
}

// With `two_streams` set, `kept` is not read: the kept lines are compared with the order in which
// they were actually streamed. That holds only while such a case writes no more than 30 lines.
struct OutputCase {
  const char* name;
  const char* body;
  std::vector<std::string> streamed;
  std::vector<std::string> kept;
  bool two_streams = false;  // lines of both streams: their order between the streams is not fixed
};

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class CommandOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CommandOutput, StreamsEveryLineAndKeepsTheLast30) {
  TempDir dir;
  const ScriptRun run = run_script(dir, GetParam().body);
  ASSERT_TRUE(run.result) << run.result.error();
  if (GetParam().two_streams) {
    EXPECT_EQ(sorted(run.streamed), sorted(GetParam().streamed));
    EXPECT_EQ(run.result->lines, run.streamed);
  } else {
    EXPECT_EQ(run.streamed, GetParam().streamed);
    EXPECT_EQ(run.result->lines, GetParam().kept);
  }
}

// In the carriage return case the bare "\r\n" yields the empty third line, and "c" is sent at the
// end of the stream. Byte 0377 cannot occur in UTF-8, so standard output stops at "ok" and "after"
// is lost, while standard error goes on. The 20000 lines come to about 209 KB, more than a default
// Linux pipe holds, so the tool reaches exit 0 only if its output is still being read.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandOutput,
    ::testing::Values(
        OutputCase{"hundred_lines", "i=1; while [ $i -le 100 ]; do echo \"line $i\"; i=$((i+1)); done",
                   numbered(1, 100), numbered(71, 100)},
        OutputCase{"crlf_and_a_last_line_without_feed",
                   "printf 'a\\r\\nb\\r\\n\\r\\nc'",
                   {"a", "b", "", "c"},
                   {"a", "b", "", "c"}},
        OutputCase{"a_lone_carriage_return_stays", "printf 'a\\rb\\nc\\r'", {"a\rb", "c\r"}, {"a\rb", "c\r"}},
        OutputCase{"invalid_utf8_ends_only_its_stream",
                   "printf 'ok\\n\\377 bad\\nafter\\n'; printf 'err 1\\nerr 2\\n' >&2",
                   {"ok", "err 1", "err 2"},
                   {},
                   true},
        OutputCase{"the_tool_may_write_on_after_invalid_utf8",
                   "printf 'ok\\n\\377\\n'; i=0; while [ $i -lt 20000 ]; do echo \"more $i\"; i=$((i+1)); done",
                   {"ok"},
                   {"ok"}},
        OutputCase{"utf8_text_passes", "printf 'caf\\303\\251 \\346\\227\\245\\n'", {"café 日"}, {"café 日"}},
        OutputCase{"no_input_reads_end_of_file_at_once", "cat; echo done", {"done"}, {"done"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandRun, AnExitCodeOtherThanZeroFailsNamingTheTool) {
  TempDir dir;
  const ScriptRun run = run_script(dir, "echo partial; exit 3");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "tool exited with code 3");
  EXPECT_EQ(run.streamed, std::vector<std::string>{"partial"});
}

// The shell kills itself, so there is no exit status and the code is -1, not the 137 a shell would
// report.
TEST(CommandRun, ASignalCountsAsCodeMinusOne) {
  TempDir dir;
  const ScriptRun run = run_script(dir, "kill -9 $$");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "tool exited with code -1");
}

TEST(CommandRun, AToolThatCannotStartIsNamed) {
  TempDir dir;
  std::vector<std::string> streamed;
  const auto missing = run_command({(dir / "nothing-here").string()}, dir.path(),
                                   [&](const std::string& line) { streamed.push_back(line); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't start: No such file or directory (os error 2)");
  EXPECT_TRUE(streamed.empty());
}

TEST(CommandRun, PastTheLimitTheToolIsKilledAndItsOutputDropped) {
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  const ScriptRun run = run_script(dir, "echo started; sleep 60 & echo $! > " + pid_file.string() + "; wait",
                                   {.limit = 300ms, .poll = 5ms, .drain = 300ms});
  ASSERT_FALSE(run.result);
  // The minutes in the text are a fixed constant, so they stay 15 although the limit here is 300
  // ms.
  EXPECT_EQ(run.result.error(), "Stopped after 15 minutes");
  // The whole process group went, the tool's own child included.
  const pid_t sleeper = std::stoi(testing::read_file(pid_file));
  // Shows that `running` can answer true, without which the next check would prove nothing.
  ASSERT_TRUE(running(::getpid()));
  EXPECT_TRUE(testing::wait_until([&] { return !running(sleeper); }, 60s, 10ms));
}

// While lines keep coming the loop in `run_command` goes straight to the next one without looking
// at the child, so the clock must be read after each line for the limit to take effect.
TEST(CommandRun, AToolThatNeverPausesItsOutputIsStillHeldToTheLimit) {
  TempDir dir;
  const ScriptRun run = run_script(dir, "while :; do echo more; done", {.limit = 300ms, .poll = 5ms, .drain = 300ms});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "Stopped after 15 minutes");
  EXPECT_FALSE(run.streamed.empty());
}

TEST(CommandRun, AProcessLeftHoldingThePipeEndsTheRunAfterTheDrain) {
  TempDir dir;
  const fs::path group_file = dir / "group";
  // The tool's own child keeps standard output open long after the tool exits.
  const auto start = std::chrono::steady_clock::now();
  // The shell leads its own group, so `$$` is also the group id that the kill below needs. It
  // exits at once, but the sleeper keeps the pipes open and the channel never closes; the wait for
  // more lines ends at the 2 s drain and the run still succeeds.
  const ScriptRun run = run_script(dir, "echo $$ > " + group_file.string() + "; echo before; sleep 600 &",
                                   {.limit = std::chrono::seconds(60), .poll = 5ms, .drain = 2s});
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(-std::stoi(testing::read_file(group_file)), SIGKILL);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.streamed, std::vector<std::string>{"before"});
  EXPECT_LT(took, 300s);  // not the sleeper's ten minutes
}

// The child's environment, read back with env(1) started as the tool.
TEST(CommandRun, TheEnvironmentIsExactlyTheSevenVariablesInOrder) {
  TempDir dir;
  // Set in this process only, so it would show up among the lines if the child inherited the
  // environment.
  testing::ScopedEnv secret("KESTU_SECRET_FOR_TEST", "leak");
  const fs::path developer = dir / "Xcode.app/Contents/Developer";
  fs::create_directories(developer / "usr/bin");
  fs::create_symlink("/usr/bin/env", developer / "usr/bin/env");
  for (const auto& [tool, dev_dir] : std::vector<std::pair<fs::path, std::string>>{
           {"/usr/bin/env", ""}, {developer / "usr/bin/env", developer.string()}}) {
    std::vector<std::string> lines;
    const auto run = run_command(
        {tool.string()}, dir.path(), [&](const std::string& l) { lines.push_back(l); }, kQuick);
    ASSERT_TRUE(run) << run.error();
    std::vector<std::string> expected = {
        "PATH=" + core::tool_path_env(tool), "HOME=" + dir.path().string(), "LANG=C",
        "HOMEBREW_NO_AUTO_UPDATE=1",         "HOMEBREW_NO_ANALYTICS=1",     "HOMEBREW_NO_ENV_HINTS=1",
    };
    if (!dev_dir.empty()) expected.push_back("DEVELOPER_DIR=" + dev_dir);
    // env(1) prints its variables in the order it received them, so this checks the order too: six
    // lines for the plain tool, seven inside the developer folder.
    EXPECT_EQ(lines, expected) << tool;
  }
}

TEST(FreeBytes, ReadsTheVolumeOrNothing) {
  TempDir dir;
  EXPECT_TRUE(free_bytes(dir.path()).has_value());
  EXPECT_EQ(free_bytes(dir / "missing/deeper"), std::nullopt);
  // The explicit length 6 keeps the NUL and the "x"; without it the string would end at "/tmp", a
  // folder that can be read.
  EXPECT_EQ(free_bytes(fs::path(std::string("/tmp\0x", 6))), std::nullopt);
}

}  // namespace
}  // namespace kestu::apply
