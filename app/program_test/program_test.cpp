// The built program under a display (run by testing/run_under_xvfb.sh inside
// xvfb-run, with a temporary home and XDG folders): a test run driven through
// WebKitWebDriver, a failing setup, and the second start of a non-test run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "platform/shell/demo/webdriver.h"
#include "testing/testing.h"

extern char** environ;

namespace kestu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using platform::shell::demo::WebDriverProcess;
using platform::shell::demo::WebDriverSession;

std::string program() {
  const char* path = std::getenv("KESTU_PROGRAM");
  return path ? path : "";
}

// Room for the program's start on a loaded machine.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  return testing::wait_until(done, limit);
}

struct ProgramRun {
  int status = -1;
  std::string err;
};

// Runs the program with `args`, standard error to a file; kills it after 120 s.
ProgramRun start_program(const std::vector<std::string>& args, const fs::path& err_file) {
  ProgramRun run;
  std::string binary = program();
  std::vector<std::string> words(args);
  std::vector<char*> argv{binary.data()};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = testing::read_file(err_file);
  return run;
}

// The environment of one case: test-run switches set or removed, automation
// allowed, put back afterwards. A test run scans only `roots`, which also
// keeps reports from being sent.
struct CaseEnv {
  CaseEnv(std::optional<fs::path> data_dir, std::optional<fs::path> roots_dir)
      : test("KESTU_TEST", data_dir ? std::optional<std::string>("1") : std::nullopt),
        data("KESTU_DATA_DIR", data_dir ? std::optional(data_dir->string()) : std::nullopt),
        roots("KESTU_ROOTS", roots_dir ? std::optional(roots_dir->string()) : std::nullopt),
        automation("KESTU_AUTOMATION", "1") {}
  testing::ScopedEnv test, data, roots, automation;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program().empty()) GTEST_SKIP() << "KESTU_PROGRAM does not name the program";
  }

  // A driver and a session with a fresh program; the main page loaded.
  void open_session() {
    auto driver = WebDriverProcess::start(dir.path() / "driver.log");
    if (!driver) GTEST_SKIP() << "WebKitWebDriver could not start: " << driver.error();
    driver_.emplace(std::move(*driver));
    auto session = WebDriverSession::open(driver_->base(), program(), {});
    ASSERT_TRUE(session) << session.error() << "\n" << testing::read_file(dir.path() / "driver.log");
    session_.emplace(std::move(*session));
    ASSERT_TRUE(wait_for([&] { return js("return document.readyState") == "complete"; }));
  }

  json js(const std::string& script) {
    auto value = session_->execute(script);
    EXPECT_TRUE(value) << value.error() << " in " << script;
    return value ? *value : json();
  }

  void TearDown() override {
    if (session_) session_->close();
    session_.reset();
    driver_.reset();
  }

  testing::TempDir dir;
  std::optional<WebDriverProcess> driver_;
  std::optional<WebDriverSession> session_;
};

// What the page's first module found: the snapshot global is taken (read and
// deleted) by the page's start, so it is gone only when the start-up script ran
// before the page's own scripts; the other four stay. Read once the page drew
// its frame, which takes the snapshot: after the intro's first frame, so on a
// busy machine well after the load.
constexpr const char* drawn_script = R"js(
return document.readyState === 'complete' && !window.__kestuBeforeReload
       && document.getElementById('root') !== null && document.getElementById('root').childElementCount > 0;
)js";
constexpr const char* globals_script = R"js(
return {
  platform: window.__KESTU_PLATFORM__,
  snapshotTaken: !('__KESTU_SNAPSHOT__' in window),
  settings: typeof window.__KESTU_SETTINGS__ === 'object' && window.__KESTU_SETTINGS__ !== null
            && window.__KESTU_SETTINGS__.freeAfter === '24h',
  run: window.__KESTU_RUN__ && window.__KESTU_RUN__.open,
  update: window.__KESTU_UPDATE__ && typeof window.__KESTU_UPDATE__.configured,
};
)js";

TEST_F(Program, TestRunShowsTheFiveGlobalsBeforeThePageRunsAndAfterAReload) {
  const fs::path data = dir.path() / "fresh-data";
  CaseEnv env(data, dir.mkdir("roots"));
  open_session();
  if (HasFatalFailure() || IsSkipped()) return;
  const json expected = {{"platform", "linux"},
                         {"snapshotTaken", true},
                         {"settings", true},
                         {"run", {{"screen", "overview"}, {"scope", nullptr}, {"plan", false}, {"intro", true}}},
                         {"update", "boolean"}};
  ASSERT_TRUE(wait_for([&] { return js(drawn_script) == true; }));
  EXPECT_EQ(js(globals_script), expected);
  // The page before the reload is marked, so that only the new one counts.
  js("window.__kestuBeforeReload = true; return true;");
  ASSERT_TRUE(session_->post("/refresh", json::object()));
  ASSERT_TRUE(wait_for([&] { return js(drawn_script) == true; }));
  EXPECT_EQ(js(globals_script), expected);

  // The fresh data folder got the default settings.
  auto settings = json::parse(testing::read_file(data / "settings.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object()) << testing::read_file(data / "settings.json");
  EXPECT_EQ(settings["menuBar"], true);
  EXPECT_EQ(settings["freeAfter"], "24h");
}

TEST_F(Program, ASetupFailureEndsWith101AndItsLine) {
  testing::ScopedEnv test("KESTU_TEST", "1"), data("KESTU_DATA_DIR", "");
  const ProgramRun run = start_program({}, dir.path() / "err.txt");
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_NE(run.err.find("Failed to setup app: unknown path: KESTU_DATA_DIR is empty"), std::string::npos) << run.err;
}

TEST_F(Program, ASecondStartBringsTheWindowAndEndsWithZero) {
  CaseEnv env(std::nullopt, std::nullopt);
  // A non-test run sends reports while they are on: off, so nothing leaves.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(xdg, nullptr);
  const fs::path data = fs::path(xdg) / "app.kestu.desktop";
  dir.write(data / "settings.json", R"({"reports": "off"})");  // an absolute path stands as it is
  open_session();
  if (HasFatalFailure() || IsSkipped()) return;
  // A listener of our own beside the page's.
  auto listening = session_->execute_async(R"js(
const done = arguments[0];
window.__opens = [];
window.__KESTU_IPC__.listen('kestu://open', (e) => window.__opens.push(e.payload)).then(() => done(true), (e) => done(String(e)));
)js");
  ASSERT_TRUE(listening && *listening == true) << (listening ? listening->dump() : listening.error());

  const ProgramRun second = start_program({"/tmp/some-file.txt"}, dir.path() / "second.txt");
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(wait_for([&] { return js("return window.__opens.length") == 1; }));
  EXPECT_EQ(js("return window.__opens[0]"),
            json({{"screen", "overview"}, {"scope", nullptr}, {"plan", false}, {"intro", true}}));
  EXPECT_EQ(js("return document.hasFocus()"), true);

  // A start by the login item while running changes nothing: second starts
  // are handled in order, so the next plain start's event is the second one.
  const ProgramRun login = start_program({"--login"}, dir.path() / "login.txt");
  EXPECT_EQ(login.status, 0) << login.err;
  const ProgramRun again = start_program({}, dir.path() / "again.txt");
  EXPECT_EQ(again.status, 0) << again.err;
  ASSERT_TRUE(wait_for([&] { return js("return window.__opens.length") >= 2; }));
  EXPECT_EQ(js("return window.__opens.length"), 2);

  // The data folder of a non-test run: the XDG one.
  auto settings = json::parse(testing::read_file(data / "settings.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings["reports"], "off");
  EXPECT_EQ(settings["freeAfter"], "24h");
}

}  // namespace
}  // namespace kestu::app
