/*
 * Checks the tool helpers against real processes and files in temporary folders. The RunTool tests
 * write small shell scripts, run them through run_tool and judge the exit code, the output and
 * what is left running; scripts with background children leave a pid in a file, which read_pid and
 * process_ends then follow. The remaining tests compare the path and environment helpers with
 * exact expected values. The upper time bounds are wide so that a slow machine passes, yet shorter
 * than the 300 s sleeps they must tell apart.
 */
#include "core/tools.h"
#include "platform/tool_dirs.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace kestu::core {
namespace {

using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
using kestu::testing::write_script;
using Clock = std::chrono::steady_clock;

// True once the process is gone or a zombie, waiting up to the deadline.
bool process_ends(pid_t pid, std::chrono::seconds deadline) {
  return kestu::testing::wait_until(
      [&] {
        std::string stat = kestu::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        // An empty read means the process has no stat file any more, so it is gone.
        if (stat.empty()) return true;
        // The command name in parentheses may itself contain ")", so the last one is sought. In
        // "42 (sleep) Z 1" it is at 9 and the state letter at 11.
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
      },
      deadline, std::chrono::milliseconds(10));
}

// The pid a script wrote to `file` (a whole line), or -1 after a minute.
pid_t read_pid(const fs::path& file) {
  std::string text;
  const bool written = kestu::testing::wait_until(
      [&] {
        text = kestu::testing::read_file(file);
        // The closing newline shows that the number is complete; without this check half a pid
        // could be read.
        return !text.empty() && text.back() == '\n';
      },
      std::chrono::seconds(60), std::chrono::milliseconds(5));
  return written ? static_cast<pid_t>(std::stol(text)) : -1;
}

TEST(RunTool, GivesNothingWhenTheToolIsNotRun) {
  TempDir dir;
  fs::path plain = dir.write("plain", "#!/bin/sh\necho hi\n");
  // The file has a valid script line but no execute bit, so starting it must fail.
  fs::permissions(plain, fs::perms(0644));
  EXPECT_FALSE(run_tool({}, 5));
  EXPECT_FALSE(run_tool({(dir / "missing").string()}, 5));
  EXPECT_FALSE(run_tool({plain.string()}, 5));
  {
    ScopedEnv no_home("HOME", std::nullopt);
    // The marker would be created by the tool itself, so its absence shows that the tool was not
    // started at all, not merely that no result came back.
    fs::path marker = dir / "ran";
    fs::path tool = write_script(dir / "touch-tool", "touch '" + marker.string() + "'");
    EXPECT_FALSE(run_tool({tool.string()}, 5));
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(RunTool, ReturnsExitCodeAndStdoutBeforeStderr) {
  TempDir dir;
  // The script writes to standard error first, yet "ab" is expected: the two streams are joined in
  // a fixed order, not by time of writing.
  fs::path tool = write_script(dir / "ab", "printf b >&2\nprintf a\nexit 3");
  auto out = run_tool({tool.string()}, 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 3);
  EXPECT_EQ(out->output, "ab");
}

TEST(RunTool, PassesArgumentsUnexpandedAndGivesNoInput) {
  TempDir dir;
  // The brackets make the empty argument visible. The final cat ends at once only because standard
  // input is at its end; with an open input it would run into the time limit.
  fs::path tool = write_script(dir / "args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\ncat");
  auto out = run_tool({tool.string(), "$HOME", "a b", "*", ""}, 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->output, "[$HOME][a b][*][]");
}

TEST(RunTool, ASignalGivesMinusOneWithTheOutputSoFar) {
  TempDir dir;
  // $$ is the shell's own pid, so the signal ends the tool itself after "x" was written.
  fs::path tool = write_script(dir / "term", "printf x\nkill -TERM $$\nsleep 5");
  auto out = run_tool({tool.string()}, 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, -1);
  EXPECT_EQ(out->output, "x");
}

TEST(RunTool, ChildSeesOnlyTheListedEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  // Set in this process only to show that it does not reach the child.
  ScopedEnv extra("KESTU_SECRET_FOR_TEST", "leak");
  auto env_lines = [](const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  auto out = run_tool({"/usr/bin/env"}, 5);
  ASSERT_TRUE(out);
  // Compared as a set because the order in which env prints is not part of the contract. PATH
  // starts with /usr/bin, the tool's own folder, and does not repeat it.
  EXPECT_EQ(env_lines(out->output), (std::set<std::string>{
                                        "PATH=/usr/bin:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin",
                                        "HOME=/home/someone",
                                        "LANG=C",
                                        "HOMEBREW_NO_AUTO_UPDATE=1",
                                        "HOMEBREW_NO_ANALYTICS=1",
                                        "HOMEBREW_NO_ENV_HINTS=1",
                                    }));

  TempDir dir;
  fs::path tool = dir / "X.app/Contents/Developer/usr/bin/envtool";
  fs::create_directories(tool.parent_path());
  // The link gives a real program a path inside a developer folder; both variables must follow the
  // path as given, not the link's target.
  fs::create_symlink("/usr/bin/env", tool);
  out = run_tool({tool.string()}, 5);
  ASSERT_TRUE(out);
  auto lines = env_lines(out->output);
  EXPECT_TRUE(lines.contains("DEVELOPER_DIR=" + (dir / "X.app/Contents/Developer").string())) << out->output;
  EXPECT_TRUE(lines.contains("PATH=" + tool.parent_path().string() +
                             ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
  // The six variables of the first run plus DEVELOPER_DIR.
  EXPECT_EQ(lines.size(), 7u);
}

TEST(RunTool, TimeLimitKillsTheToolAndItsChildren) {
  TempDir dir;
  fs::path pid_file = dir / "child.pid";
  fs::path tool =
      write_script(dir / "slow", "sleep 300 &\necho $! > '" + pid_file.string() + "'\nprintf partial\nwait");
  auto start = Clock::now();
  auto out = run_tool({tool.string()}, 1);
  auto took = Clock::now() - start;
  // "partial" was already printed, but a run over the limit gives no result at all.
  EXPECT_FALSE(out);
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(120));  // not the child's five minutes
  pid_t child = read_pid(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_ends(child, std::chrono::seconds(60)));
}

TEST(RunTool, AGrandchildHoldingThePipeDoesNotHangTheCaller) {
  TempDir dir;
  fs::path pid_file = dir / "bg.pid";
  // The shell ends right after "done" while its background sleep still holds the inherited pipes,
  // so only the bounded wait in run_tool lets the call return early.
  fs::path tool = write_script(dir / "leaves", "sleep 300 &\necho $! > '" + pid_file.string() + "'\necho done");
  auto start = Clock::now();
  auto out = run_tool({tool.string()}, 200);
  auto took = Clock::now() - start;
  pid_t bg = read_pid(pid_file);
  // Killed before the assertions, since a failing ASSERT leaves the test and would leave the sleep
  // behind.
  if (bg > 0) ::kill(bg, SIGKILL);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->output, "done\n");
  EXPECT_LT(took, std::chrono::seconds(120));  // not the grandchild's five minutes
}

TEST(RunTool, ToolsOnOtherThreadsDoNotInheritEachOthersPipes) {
  TempDir dir;
  const fs::path started = dir / "started";
  const fs::path release = dir / "release";
  // Runs until the test releases it (at most a minute).
  fs::path slow =
      write_script(dir / "slow", "touch '" + started.string() + "'\ni=0\nwhile [ ! -e '" + release.string() +
                                     "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done");
  // While a slow tool runs on another thread its pipes are open here; a tool
  // started meanwhile must not get them (one holding a write end would keep
  // the other call's reader from ever seeing the end of its output).
  auto alone = run_tool({"/bin/ls", "/proc/self/fd"}, 10);
  auto slow_run = std::async(std::launch::async, [&] { return run_tool({slow.string()}, 120); });
  // The slow tool must have started before the second listing, or its pipes might not be open yet.
  EXPECT_TRUE(kestu::testing::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(60)));
  auto beside = run_tool({"/bin/ls", "/proc/self/fd"}, 10);
  // Released before the assertion: the future's destructor waits for the slow run even when the
  // test stops early.
  dir.write("release", "");
  ASSERT_TRUE(alone && beside);
  EXPECT_EQ(beside->output, alone->output);
  EXPECT_TRUE(slow_run.get());
}

TEST(ToolEnv, PathPutsTheToolsFolderFirstOnce) {
  EXPECT_EQ(tool_path_env("/usr/bin/mdls"), "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(tool_path_env("/opt/homebrew/bin/brew"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(tool_path_env("/Users/me/.cargo/bin/cargo"),
            "/Users/me/.cargo/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // The root has no folder of its own to put first.
  EXPECT_EQ(tool_path_env("/"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(ToolEnv, DeveloperDirEndsAtTheFirstDeveloperFolder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(developer_dir_env("/Applications/Xcode.app/Contents/Developer/usr/bin/simctl"),
            (Pairs{{"DEVELOPER_DIR", "/Applications/Xcode.app/Contents/Developer"}}));
  // With two developer folders nested, the outer one is named.
  EXPECT_EQ(developer_dir_env("/A.app/Contents/Developer/B.app/Contents/Developer/bin/t"),
            (Pairs{{"DEVELOPER_DIR", "/A.app/Contents/Developer"}}));
  // The mark includes a closing slash, so the developer folder itself does not count as lying
  // inside one.
  EXPECT_EQ(developer_dir_env("/A.app/Contents/Developer"), Pairs{});
  EXPECT_EQ(developer_dir_env("/usr/bin/git"), Pairs{});
}

TEST(ToolDirs, AddsTheLastNodeVersionByName) {
  TempDir home;
  // The 14 folders that are listed for any home, plus the platform's own, whose number differs by
  // system.
  const size_t common = 14 + platform::platform_tool_dirs(home.path()).size();
  EXPECT_EQ(tool_dirs(home.path()).size(), common);
  home.mkdir(".nvm/versions/node");
  // A versions folder with nothing in it adds no entry.
  EXPECT_EQ(tool_dirs(home.path()).size(), common);
  home.mkdir(".nvm/versions/node/v18.20.4");
  // By name "v9" sorts after "v18", so this older version is the one expected below.
  home.mkdir(".nvm/versions/node/v9.11.2");
  auto dirs = tool_dirs(home.path());
  ASSERT_EQ(dirs.size(), common + 1);
  EXPECT_EQ(dirs[0], fs::path("/opt/homebrew/bin"));
  EXPECT_EQ(dirs[5], home / ".cargo/bin");
  EXPECT_EQ(dirs[13], fs::path("/Applications/Xcode.app/Contents/Developer/usr/bin"));
  // The Node folder stands between the fixed folders and the platform's.
  EXPECT_EQ(dirs[14], home / ".nvm/versions/node/v9.11.2/bin");
  EXPECT_EQ(dirs.back(), platform::platform_tool_dirs(home.path()).back());
}

TEST(IsExecutable, NeedsARegularFileWithAnExecuteBit) {
  TempDir dir;
  struct Case {
    const char* name;
    int mode;
    bool expected;
  };
  // Any one of the three execute bits is enough, so mode 0001 counts although the owner could not
  // run the file.
  for (const Case& c : {Case{"exec", 0755, true}, Case{"plain", 0644, false}, Case{"others-only", 0001, true}}) {
    fs::path p = dir.write(c.name, "x");
    ::chmod(p.c_str(), static_cast<mode_t>(c.mode));
    EXPECT_EQ(is_executable(p), c.expected) << c.name;
  }
  fs::create_symlink(dir / "exec", dir / "link");
  EXPECT_TRUE(is_executable(dir / "link"));
  fs::path folder = dir.mkdir("folder");
  ::chmod(folder.c_str(), 0755);
  // The folder has execute bits too, so only the test for a regular file rejects it.
  EXPECT_FALSE(is_executable(folder));
  EXPECT_FALSE(is_executable(dir / "missing"));
}

}  // namespace
}  // namespace kestu::core
