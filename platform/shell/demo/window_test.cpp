// Window tests under a display (run by testing/run_under_xvfb.sh inside xvfb-run):
// the demo driven through WebKitWebDriver, the demo run directly for its exit
// paths, and a shell inside this process for dialogs and window facts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/shell/demo/demo_bundle.h"
#include "platform/shell/demo/webdriver.h"
#include "platform/shell/gl_renderer.h"
#include "testing/testing.h"

extern char** environ;

namespace kestu::platform::shell::demo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string demo_binary() {
  const char* path = std::getenv("KESTU_SHELL_DEMO");
  return path ? path : "";
}

// Polls `done` until it holds or `limit` has passed: room for a window's work
// on a loaded machine.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  return testing::wait_until(done, limit);
}

// ---- the demo through WebDriver -------------------------------------------------

constexpr const char* invoke_script = R"js(
const done = arguments[arguments.length - 1];
window.__KESTU_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ok: v}), (e) => done({err: e}));
)js";

class DemoSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (demo_binary().empty()) {
      skip_reason_ = "KESTU_SHELL_DEMO does not name the demo program";
      return;
    }
    dir_ = new testing::TempDir();
    ::setenv("KESTU_DEMO_LOG", (dir_->path() / "demo.log").c_str(), 1);
    ::setenv("KESTU_TEST", "1", 1);
    ::setenv("KESTU_AUTOMATION", "1", 1);
    auto driver = WebDriverProcess::start(dir_->path() / "driver.log");
    if (!driver) {
      skip_reason_ = "WebKitWebDriver could not start: " + driver.error();
      return;
    }
    driver_ = new WebDriverProcess(std::move(*driver));
    auto session = WebDriverSession::open(driver_->base(), demo_binary(), {"--keep-running"});
    if (!session) {
      failure_ = "no WebDriver session with the demo: " + session.error() + "\n" +
                 testing::read_file(dir_->path() / "driver.log");
      return;
    }
    session_ = new WebDriverSession(std::move(*session));
  }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete driver_;
    driver_ = nullptr;
    delete dir_;
    dir_ = nullptr;
    ::unsetenv("KESTU_AUTOMATION");
    ::unsetenv("KESTU_DEMO_LOG");
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    // Each test starts on the main page, loaded.
    auto url = session().get("/url");
    ASSERT_TRUE(url) << url.error();
    if (*url != "kestu://localhost/index.html") {
      ASSERT_TRUE(session().post("/url", {{"url", "kestu://localhost/index.html"}}));
      // Its scripts have run once it is complete (the driver may answer before).
      ASSERT_TRUE(wait_for([] {
        return session().execute("return document.readyState", json::array()).value_or(json()) == "complete";
      }));
    }
  }

  static WebDriverSession& session() { return *session_; }
  static std::string log() { return testing::read_file(dir_->path() / "demo.log"); }

  static json js(const std::string& script, const json& args = json::array()) {
    auto value = session().execute(script, args);
    EXPECT_TRUE(value) << value.error() << " in " << script;
    return value ? *value : json();
  }

  // The page's invoke(cmd, args): {"ok": reply} or {"err": text}.
  static json invoke(const std::string& cmd, const json& args) {
    auto value = session().execute_async(invoke_script, json::array({cmd, args}));
    EXPECT_TRUE(value) << value.error();
    return value ? *value : json();
  }

  static inline std::string skip_reason_, failure_;
  static inline testing::TempDir* dir_ = nullptr;
  static inline WebDriverProcess* driver_ = nullptr;
  static inline WebDriverSession* session_ = nullptr;
};

TEST_F(DemoSession, WindowComesFromItsRecord) {
  EXPECT_EQ(js("return [window.innerWidth, window.innerHeight]"), json({1320, 860}));
  const json screen = js("return [screen.width, screen.height]");
  auto rect = session().get("/window/rect");
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ((*rect)["x"], (screen[0].get<int>() - 1320) / 2);
  EXPECT_EQ((*rect)["y"], (screen[1].get<int>() - 860) / 2);

  // It cannot be made smaller than 720 × 480, and it can grow.
  auto small = session().post("/window/rect", {{"width", 400}, {"height", 300}});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ((*small)["width"], 720);
  EXPECT_EQ((*small)["height"], 480);
  auto big = session().post("/window/rect", {{"width", 1400}, {"height", 900}});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["width"], 1400);
  ASSERT_TRUE(session().post("/window/rect", {{"width", 1320}, {"height", 860}}));
}

TEST_F(DemoSession, PolicyBlocksInlineAndOutsideScriptsAndAllowsDataImages) {
  ASSERT_TRUE(wait_for([] { return js("return window.__violations.length").get<int>() >= 3; }));
  const json page =
      js("return {inline: window.__inlineRan === true, app: window.__appRan === true,"
         " image: document.getElementById('dot').naturalWidth,"
         " blocked: window.__violations.map((v) => v.directive + ' ' + v.blocked).sort()}");
  EXPECT_EQ(page["inline"], false);
  EXPECT_EQ(page["app"], true);
  EXPECT_EQ(page["image"], 8);
  EXPECT_EQ(page["blocked"],
            json({"connect-src http://127.0.0.1:9/outside.json", "img-src http://127.0.0.1:9/outside.png",
                  "script-src-elem http://127.0.0.1:9/outside.js"}));
}

TEST_F(DemoSession, InvokeReachesTheDispatcherAndReturnsItsJson) {
  const json args = {{"text", "caf\u00e9 \u2028 \"quoted\""}, {"list", {1, 2.5, nullptr, true}}};
  EXPECT_EQ(invoke("demo_echo", args), json({{"ok", args}}));
  EXPECT_EQ(js("return document.getElementById('bridge').textContent"), "present");
}

TEST_F(DemoSession, RefusedAndFailedCallsRejectWithTheExactText) {
  struct Case {
    std::string cmd;
    json args;
    std::string text;
  };
  const std::vector<Case> cases{
      {"demo_secret", json::object(), "Command demo_secret not allowed by ACL"},
      {"plugin:event|emit", {{"event", "x"}}, "Command plugin:event|emit not allowed by ACL"},
      {"plugin:dialog|open", json::object(), "plugin dialog not found"},
      {"nope", json::object(), "Command nope not found"},
      {"demo_unhandled", json::object(), "Command demo_unhandled not found"},
      {"demo_stream", json::object(), "demo_stream needs a count and a channel."},
      {"demo_stream",
       {{"count", 1}, {"onEvent", "abc"}},
       "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"},
      {"plugin:event|listen",
       {{"event", "bad name!"}, {"handler", 1}},
       "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.cmd, c.args), json({{"err", c.text}})) << c.cmd;
}

TEST_F(DemoSession, WorkerThreadStreamsAThousandOrderedChannelMessages) {
  const json result = session()
                          .execute_async(R"js(
const done = arguments[0];
const got = [];
const channel = new window.__KESTU_IPC__.Channel((m) => got.push(m.i));
window.__KESTU_IPC__.invoke('demo_stream', {count: 1000, onEvent: channel}).then(async (reply) => {
  const until = Date.now() + 10000;
  while (got.length < 1000 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
  document.getElementById('count').textContent = String(got.length);
  done({reply, count: got.length, ordered: got.every((v, i) => v === i)});
}, (e) => done({err: e}));
)js")
                          .value_or(json());
  EXPECT_EQ(result, json({{"reply", 1000}, {"count", 1000}, {"ordered", true}}));
}

TEST_F(DemoSession, EventsReachListenersUntilTheyUnlisten) {
  const json result = session()
                          .execute_async(R"js(
const done = arguments[0];
const ipc = window.__KESTU_IPC__;
const heard = [];
(async () => {
  const unlisten = await ipc.listen('demo://done', (e) => heard.push([e.event, e.payload]));
  await ipc.invoke('demo_stream', {count: 1, onEvent: new ipc.Channel()});
  const until = Date.now() + 10000;
  while (heard.length < 1 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
  await unlisten();
  await ipc.invoke('demo_stream', {count: 2, onEvent: new ipc.Channel()});
  // The event of the second call would come before its reply.
  await new Promise((r) => setTimeout(r, 0));
  done(heard);
})().catch((e) => done({err: String(e)}));
)js")
                          .value_or(json());
  EXPECT_EQ(result, json::array({json::array({"demo://done", {{"count", 1}}})}));
}

TEST_F(DemoSession, StartupScriptRunsBeforeThePageEveryLoad) {
  const std::string expected = "{\"text\":\"line\u2028sep \u00e9\"}";
  EXPECT_EQ(js("return document.getElementById('startup').textContent"), expected);
  // The new page is the one read, once it has run its scripts: the driver may
  // answer the refresh before the new page is loaded.
  js("window.__beforeRefresh = true");
  ASSERT_TRUE(session().post("/refresh", json::object()));
  ASSERT_TRUE(wait_for([] {
    return session()
               .execute("return !window.__beforeRefresh && document.readyState === 'complete'", json::array())
               .value_or(json()) == true;
  }));
  EXPECT_EQ(js("return document.getElementById('startup').textContent"), expected);
  EXPECT_EQ(js("return document.getElementById('bridge').textContent"), "present");
}

TEST_F(DemoSession, NavigationStaysInTheBundleAndOutsideAddressesGoToTheDefaultApplication) {
  // The page's script going to a web address by itself: refused here, and not
  // handed to the default application either.
  js("location.href = 'http://127.0.0.1:47111/outside.html'");
  js("window.open('https://example.com/opened-by-script')");

  // Links the user clicks that open new windows: data and file addresses are
  // refused outright, a web address goes to the default application. The
  // requests are decided in order, so once the last one is logged the others
  // (the script's too) were decided.
  for (const char* id : {"#data-link", "#file-link", "#outside-link"}) {
    auto link = session().post("/element", {{"using", "css selector"}, {"value", id}});
    ASSERT_TRUE(link) << link.error();
    const std::string element = link->begin().value().get<std::string>();
    ASSERT_TRUE(session().post("/element/" + element + "/click", json::object()));
  }
  ASSERT_TRUE(wait_for([] { return log().find("open outside https://example.com/page") != std::string::npos; }));
  EXPECT_EQ(log().find("open outside data:"), std::string::npos);
  EXPECT_EQ(log().find("open outside file:"), std::string::npos);
  EXPECT_EQ(log().find("open outside http://127.0.0.1:47111"), std::string::npos) << log();
  EXPECT_EQ(log().find("opened-by-script"), std::string::npos) << log();

  // Nothing outside was shown: one window, still on the bundle page.
  EXPECT_EQ(session().get("/url").value_or(json()), "kestu://localhost/index.html");
  EXPECT_EQ(session().get("/window/handles").value_or(json()).size(), 1u);
  EXPECT_EQ(log().find("page main http"), std::string::npos);
  EXPECT_EQ(js("return document.getElementById('bridge').textContent"), "present");

  // Other pages of the bundle are fine, and get the bridge.
  js("location.href = '/other.html'");
  ASSERT_TRUE(wait_for([] { return session().get("/url").value_or(json()) == "kestu://localhost/other.html"; }));
  ASSERT_TRUE(wait_for([] { return js("return document.readyState") == "complete"; }));
  EXPECT_EQ(js("return document.getElementById('bridge').textContent"), "present");
}

TEST_F(DemoSession, PageLoadsAreReportedStartedThenFinished) {
  const std::string text = log();
  const auto started = text.find("page main kestu://localhost/index.html Started");
  const auto finished = text.find("page main kestu://localhost/index.html Finished");
  ASSERT_NE(started, std::string::npos) << text;
  ASSERT_NE(finished, std::string::npos) << text;
  EXPECT_LT(started, finished);
}

TEST_F(DemoSession, TheMainWindowMayStartADrag) {
  EXPECT_EQ(session()
                .execute_async(R"js(
const done = arguments[0];
window.__KESTU_IPC__.startDragging().then((v) => done({ok: v}), (e) => done({err: e}));
)js")
                .value_or(json()),
            json({{"ok", nullptr}}));
}

TEST_F(DemoSession, ScreenshotShowsTheDemoOnItsDarkBackground) {
  auto shot = session().screenshot();
  ASSERT_TRUE(shot) << shot.error();
  gsize size = 0;
  guchar* png = g_base64_decode(shot->get<std::string>().c_str(), &size);
  const fs::path file = fs::current_path() / "shell-demo.png";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
  }
  g_free(png);
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 1320);
  const guchar* corner =
      gdk_pixbuf_get_pixels(image) + gdk_pixbuf_get_rowstride(image) * 800 + 10 * gdk_pixbuf_get_n_channels(image);
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{5, 6, 10}));
  g_object_unref(image);
}

// ---- the demo run directly: exits ----------------------------------------------

struct DemoResult {
  int status = -1;
  std::string log;
};

// Starts the demo with `flags`, logging to `log`, in this process's
// environment with `extra_env` and without the automation switch, the log and
// the collection settings (an in-process shell may have set them here); -1
// when it cannot start.
pid_t start_demo(const std::vector<std::string>& flags, const fs::path& log,
                 const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto is = [&](std::string_view name) {
      return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
    };
    if (is("KESTU_AUTOMATION") || is("KESTU_DEMO_LOG") ||
        std::ranges::any_of(page_collection_settings(), [&](const EnvSetting& s) { return is(s.name); }))
      continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("KESTU_DEMO_LOG=" + log.string());
  for (const auto& e : extra_env) env_text.push_back(e);
  std::string binary = demo_binary();
  std::vector<char*> envp, argv{binary.data()};
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> flag_text(flags);
  for (auto& f : flag_text) argv.push_back(f.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

DemoResult run_demo(const std::vector<std::string>& flags, const std::vector<std::string>& extra_env = {}) {
  DemoResult run;
  if (demo_binary().empty()) return run;
  testing::TempDir dir;
  const fs::path log = dir.path() / "demo.log";
  const pid_t pid = start_demo(flags, log, extra_env);
  if (pid < 0) return run;
  int status = 0;
  const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.log = testing::read_file(log) + "(killed: did not end)";
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.log = testing::read_file(log);
  return run;
}

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (demo_binary().empty()) GTEST_SKIP() << "KESTU_SHELL_DEMO does not name the demo program";
  }
};

TEST_F(DemoRun, ExitWithoutCodeCanBePreventedAndExitThreeEndsWithStatusThree) {
  const DemoResult run = run_demo({"--keep-running", "--exit-script"});
  EXPECT_EQ(run.status, 3) << run.log;
  const auto prevented = run.log.find("exit requested without code: prevented");
  const auto allowed = run.log.find("exit requested 3: allowed");
  ASSERT_NE(prevented, std::string::npos) << run.log;
  ASSERT_NE(allowed, std::string::npos) << run.log;
  EXPECT_LT(prevented, allowed);
  EXPECT_NE(run.log.find("exit 3\n"), std::string::npos) << run.log;
}

TEST_F(DemoRun, ClosingTheLastWindowRequestsAnExitWithoutCode) {
  const DemoResult run = run_demo({"--close"});
  EXPECT_EQ(run.status, 0) << run.log;
  const auto destroyed = run.log.find("window main destroyed");
  const auto requested = run.log.find("exit requested without code: allowed");
  ASSERT_NE(destroyed, std::string::npos) << run.log;
  ASSERT_NE(requested, std::string::npos) << run.log;
  EXPECT_LT(destroyed, requested);
}

TEST_F(DemoRun, CtrlQExitsWithCodeZero) {
  // Synthetic key events reach GTK only through core X events.
  const DemoResult run = run_demo({"--keep-running", "--ctrl-q"}, {"GDK_CORE_DEVICE_EVENTS=1"});
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("exit requested 0: allowed"), std::string::npos) << run.log;
}

// ---- the demo run directly: its web process ------------------------------------

// The processes below `ancestor`: its children, theirs, and so on.
std::vector<pid_t> descendants_of(pid_t ancestor) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c); })) continue;
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const std::string stat = testing::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> found;
  for (std::vector<pid_t> next{ancestor}; !next.empty();) {
    const pid_t pid = next.back();
    next.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

// The value of `name` in the environment process `pid` started with; none
// when it has no such variable or is gone.
std::optional<std::string> started_with(pid_t pid, std::string_view name) {
  const std::string environment = testing::read_file(fs::path("/proc") / std::to_string(pid) / "environ");
  const std::string prefix = std::string(name) + "=";
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// JavaScriptCore in the web process collects the whole heap at every
// collection, and before the heap has grown far: with generations, a
// screen's DOM wrappers reach the old generation and the garbage of every
// screen the page leaves waits for a full collection that seldom comes; with
// the engine's own growth, up to four times the live heap of garbage waits
// for the next one. A value the user set stands, each on its own.
TEST_F(DemoRun, TheWebProcessCollectsInFullAndSoonUnlessTheUserSaysOtherwise) {
  const std::span<const EnvSetting> settings = page_collection_settings();
  // What a user might set instead: the engine's own defaults.
  const std::map<std::string, std::string> users = {
      {"JSC_useGenerationalGC", "1"}, {"JSC_heapGrowthMaxIncrease", "3"}, {"JSC_largeHeapSize", "33554432"}};
  ASSERT_EQ(settings.size(), users.size());
  // No user value, then each setting given a value of the user's.
  for (std::size_t user = 0; user <= settings.size(); ++user) {
    std::vector<std::string> user_env;
    if (user < settings.size())
      user_env.push_back(std::string(settings[user].name) + "=" + users.at(std::string(settings[user].name)));
    SCOPED_TRACE(user_env.empty() ? std::string("nothing set") : user_env.front());
    testing::TempDir dir;
    const fs::path log = dir.path() / "demo.log";
    const pid_t demo = start_demo({"--keep-running"}, log, user_env);
    ASSERT_GE(demo, 0);
    // Once the page has loaded, its web process runs below the demo.
    pid_t web = -1;
    const bool found = wait_for([&] {
      if (testing::read_file(log).find("page main kestu://localhost/index.html Finished") == std::string::npos)
        return false;
      for (pid_t pid : descendants_of(demo)) {
        std::error_code ec;
        if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).filename() == "WebKitWebProcess")
          web = pid;
      }
      return web >= 0;
    });
    std::vector<std::string> values;
    for (const EnvSetting& setting : settings)
      values.push_back(found ? started_with(web, setting.name).value_or("(not set)") : "");
    ::kill(demo, SIGKILL);
    ::waitpid(demo, nullptr, 0);
    ASSERT_TRUE(found) << testing::read_file(log);
    for (std::size_t i = 0; i < settings.size(); ++i)
      EXPECT_EQ(values[i], i == user ? users.at(std::string(settings[i].name)) : settings[i].value) << settings[i].name;
  }
}

// ---- what WebKit left behind (before the in-process tests, whose folder
// picker may write GTK's list of recent files) ----------------------------------------------

TEST(WebKitStorage, NothingIsWrittenToTheCacheOrDataFolders) {
  for (const char* variable : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    const char* folder = std::getenv(variable);
    if (!folder) GTEST_SKIP() << variable << " is not set to a test folder";
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) entries.push_back(entry.path().string());
    EXPECT_TRUE(entries.empty()) << variable << " holds " << (entries.empty() ? "" : entries.front());
  }
}

// ---- a shell inside this process ------------------------------------------------

class InProcessShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellOptions options;
    options.bundle = demo_bundle();
    options.permit = [table = demo_access_table()](std::string_view window, std::string_view key, PageOrigin origin) {
      return check_access(table, window, key, origin);
    };
    options.dispatch = [this](Call& call) {
      calls_.push_back(call.command + " " + call.args);
      if (hold_calls_) {
        held_.push_back(call);
      } else {
        call.reply.ok("null");
      }
      return Handled::Yes;
    };
    // Closing the last window must not end these tests.
    options.on_exit_requested = [](std::optional<int>) { return ExitAnswer::Prevent; };
    options.on_page_load = [this](std::string_view, std::string_view, PageLoad load) {
      if (load == PageLoad::Finished) ++loads_;
    };
    auto shell = Shell::create(std::move(options));
    if (!shell) GTEST_SKIP() << shell.error();
    shell_ = std::move(*shell);
  }

  void TearDown() override { shell_.reset(); }

  // Runs the main loop until `done` holds or 60 s have passed.
  static bool spin_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      held = done();
    }
    g_source_remove(tick);
    return held;
  }

  // The first visible toplevel window for which `pick` holds.
  static GtkWidget* find_toplevel(const std::function<bool(GtkWidget*)>& pick) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it && !found; it = it->next) {
      auto* widget = GTK_WIDGET(it->data);
      if (gtk_widget_get_visible(widget) && pick(widget)) found = widget;
    }
    g_list_free(toplevels);
    return found;
  }

  bool called(const std::string& text) const { return std::ranges::find(calls_, text) != calls_.end(); }

  std::unique_ptr<Shell> shell_;
  std::vector<std::string> calls_;
  bool hold_calls_ = false;
  std::vector<Call> held_;
  int loads_ = 0;
};

TEST_F(InProcessShell, ConfirmIsANativeBoxThatAnswersTrueOnlyForOk) {
  for (const auto& [response, answer] : {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"}}) {
    ASSERT_TRUE(shell_->create_window(demo_window("index.html?confirm"), ""));
    GtkWidget* box = nullptr;
    ASSERT_TRUE(
        spin_until([&] { return (box = find_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })); }));
    gtk_dialog_response(GTK_DIALOG(box), response);
    EXPECT_TRUE(spin_until([&] { return called(std::string("demo_echo {\"confirmed\":") + answer + "}"); }));
    ASSERT_TRUE(shell_->close("main"));
    ASSERT_TRUE(spin_until([&] { return !shell_->has_window("main"); }));
  }
}

TEST_F(InProcessShell, AlertIsANativeMessageBox) {
  ASSERT_TRUE(shell_->create_window(demo_window("index.html?alert"), ""));
  GtkWidget* box = nullptr;
  ASSERT_TRUE(spin_until([&] { return (box = find_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); })); }));
  EXPECT_FALSE(called("demo_echo {\"alerted\":true}"));  // the page waits for the box
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(spin_until([&] { return called("demo_echo {\"alerted\":true}"); }));
}

TEST_F(InProcessShell, FolderPickerAnswersTheChosenFolderOrNone) {
  testing::TempDir dir;
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  for (const bool accept : {false, true}) {
    std::optional<std::optional<fs::path>> answer;
    shell_->pick_folder("main", "Choose a folder", [&](std::optional<fs::path> chosen) { answer = chosen; });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until(
        [&] { return (chooser = find_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })); }));
    if (accept) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.path().c_str());
      ASSERT_TRUE(spin_until([&] {
        gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
        const bool there = current && dir.path() == current;
        g_free(current);
        return there;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    if (accept) {
      EXPECT_EQ(*answer, std::optional<fs::path>(dir.path()));
    } else {
      EXPECT_EQ(*answer, std::nullopt);
    }
  }
}

TEST_F(InProcessShell, BackgroundColourShowsWhereThePagePaintsNothing) {
  // A page the bundle does not hold: a plain-text answer with no background.
  ASSERT_TRUE(shell_->create_window(demo_window("missing.html"), ""));
  ASSERT_TRUE(spin_until([&] { return loads_ > 0; }));
  std::vector<int> pixel;
  EXPECT_TRUE(spin_until([&] {
    GtkWidget* window = find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w) && !GTK_IS_DIALOG(w); });
    GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
    if (!gdk_window) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 1300, 840, 1, 1);
    if (!shot) return false;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    pixel = {p[0], p[1], p[2]};
    g_object_unref(shot);
    return pixel == std::vector<int>{5, 6, 10};
  })) << "last pixel "
      << (pixel.empty() ? -1 : pixel[0]);
}

// Whether a library whose file name holds `part` is mapped into this process.
bool mapped(std::string_view part) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(InProcessShell, SoftwareRenderingKeepsTheGlDriverOutOfTheProgram) {
  if (gl_renderer() != GlRenderer::Software) GTEST_SKIP() << "this display is drawn by a GPU";
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  ASSERT_TRUE(spin_until([&] { return loads_ > 0; }));
  // Mesa's drivers (swrast_dri.so, libgallium) and the LLVM they compile with.
  EXPECT_FALSE(mapped("_dri.so"));
  EXPECT_FALSE(mapped("libgallium"));
  EXPECT_FALSE(mapped("libLLVM"));
  for (const std::string& name : keep_gl_out_of_process()) EXPECT_NE(std::getenv(name.c_str()), nullptr) << name;
  // What an update's new process is started without.
  EXPECT_EQ(gl_switches_set(), keep_gl_out_of_process());
}

// The collection settings the shell set for its web processes are this
// process's own: programs it opens for the user, and an update's new
// process, start without them.
TEST_F(InProcessShell, TheCollectionSettingsAreThisProcesssOwn) {
  std::vector<std::string> expected;
  for (const EnvSetting& setting : page_collection_settings()) {
    if (started_with(::getpid(), setting.name)) continue;  // the user's value stands
    const char* value = std::getenv(std::string(setting.name).c_str());
    EXPECT_EQ(value ? std::string(value) : "(not set)", setting.value) << setting.name;
    EXPECT_EQ(std::ranges::count(own_environment(), std::string(setting.name)), 1) << setting.name;
    expected.emplace_back(setting.name);
  }
  EXPECT_EQ(collect_page_garbage(), expected);
  for (const std::string& name : gl_switches_set()) EXPECT_EQ(std::ranges::count(own_environment(), name), 1) << name;
}

// A view transition needs compositing layers. Where WebKit cannot composite
// in this process (its own default policy is then "never": no GL in GDK, the
// DMA-BUF renderer off, as with the software switches) the views offer none,
// since running one would end the program; elsewhere one runs to its end.
TEST_F(InProcessShell, AViewTransitionRunsToItsEndOrIsNotOffered) {
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  ASSERT_TRUE(spin_until([&] { return loads_ > 0; }));
  GtkWidget* window = find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w) && !GTK_IS_DIALOG(w); });
  ASSERT_NE(window, nullptr);
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  webkit_web_view_evaluate_javascript(view, R"js(
if (typeof document.startViewTransition !== 'function') {
  document.title = 'transition: none';
} else {
  const shade = document.body.style.background;
  document.startViewTransition(() => { document.body.style.background = shade === 'black' ? 'white' : 'black'; })
      .finished.then(() => { document.title = 'transition: finished'; },
                     (e) => { document.title = 'transition: failed ' + e; });
}
)js",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string title;
  ASSERT_TRUE(spin_until([&] {
    const char* t = webkit_web_view_get_title(view);
    title = t ? t : "";
    return title.starts_with("transition: ");
  }));
  WebKitSettings* defaults = webkit_settings_new();
  const bool composites =
      webkit_settings_get_hardware_acceleration_policy(defaults) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  g_object_unref(defaults);
  EXPECT_EQ(title, composites ? "transition: finished" : "transition: none");
}

// The WebKit web processes this process has started and that still run.
std::set<int> web_processes() {
  std::set<int> found;
  std::error_code ec;
  // Processes come and go while the folder is read: errors end the reading, never the test.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid()) continue;
    if (text.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) found.insert(std::stoi(name));
  }
  return found;
}

TEST_F(InProcessShell, APreparedWindowStartsItsWebProcessUnseenAndIsTakenOverWithItsStartUpScript) {
  const std::set<int> before = web_processes();
  std::set<int> started;
  shell_->prepare_window(demo_window("index.html?listen"));
  EXPECT_FALSE(shell_->has_window("main"));
  EXPECT_TRUE(shell_->window_labels().empty());
  EXPECT_FALSE(shell_->is_visible("main"));
  ASSERT_TRUE(spin_until([&] {
    started.clear();
    std::ranges::set_difference(web_processes(), before, std::inserter(started, started.end()));
    return !started.empty();
  })) << "no web process started before the window was created";
  EXPECT_EQ(find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w); }), nullptr);
  EXPECT_EQ(loads_, 0);

  // The start-up script comes after the bridge and before the page's own.
  ASSERT_TRUE(shell_->create_window(demo_window("index.html?listen"),
                                    "window.__KESTU_IPC__.invoke('demo_echo', {startup: true});"));
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
  ASSERT_TRUE(spin_until([&] { return called("demo_echo {\"listening\":true}") && loads_ > 0; }));
  const auto startup = std::ranges::find(calls_, "demo_echo {\"startup\":true}");
  ASSERT_NE(startup, calls_.end());
  EXPECT_LT(startup, std::ranges::find(calls_, "demo_echo {\"listening\":true}"));
  EXPECT_EQ(loads_, 1);
  // The page runs in the process started beforehand.
  std::set<int> now = web_processes();
  EXPECT_TRUE(std::ranges::includes(now, started));
  EXPECT_TRUE(shell_->is_visible("main"));
}

TEST_F(InProcessShell, APageStartsWithTheMemoryCacheAndItsFirstCallTurnsItOff) {
  ASSERT_TRUE(shell_->create_window(demo_window("index.html?listen"), ""));
  GtkWidget* toplevel = find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w); });
  ASSERT_NE(toplevel, nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel))));
  // No call has come yet: the files the page preloads are kept for its own requests.
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  ASSERT_TRUE(spin_until([&] { return called("demo_echo {\"listening\":true}"); }));
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

TEST_F(InProcessShell, APreparedWindowOfAnotherRecordIsDroppedForTheNewOne) {
  WindowConfig prepared = demo_window();
  prepared.title = "Prepared";
  shell_->prepare_window(prepared);
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  ASSERT_TRUE(spin_until([&] { return loads_ > 0; }));
  GtkWidget* shown = find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w) && !GTK_IS_DIALOG(w); });
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown)), "Kestu");
  // The prepared one is gone, not left hidden.
  std::vector<std::string> titles;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    if (GTK_IS_WINDOW(it->data) && !GTK_IS_DIALOG(it->data))
      titles.emplace_back(gtk_window_get_title(GTK_WINDOW(it->data)) ? gtk_window_get_title(GTK_WINDOW(it->data)) : "");
  }
  g_list_free(toplevels);
  EXPECT_EQ(std::ranges::count(titles, std::string("Prepared")), 0) << ::testing::PrintToString(titles);
}

TEST_F(InProcessShell, WindowsAreFoundByLabel) {
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(shell_->is_visible("main"));
  EXPECT_FALSE(shell_->is_iconified("main"));
  EXPECT_EQ(shell_->create_window(demo_window(), "").error(), "A window labelled main exists already.");
  WindowConfig outside = demo_window("https://example.com/");
  outside.label = "other";
  EXPECT_EQ(shell_->create_window(outside, "").error(), "A window can only show a page of Kestu's own bundle.");
  EXPECT_EQ(shell_->show("panel").error(), "No window is labelled panel.");
  EXPECT_EQ(shell_->emit_to("panel", "x", "1").error(), "No window is labelled panel.");
  EXPECT_EQ(shell_->emit("x", "\"\xFF\"").error(), "The text for the page is not valid UTF-8.");
  ASSERT_TRUE(shell_->hide("main"));
  EXPECT_FALSE(shell_->is_visible("main"));
  ASSERT_TRUE(shell_->show("main"));
  EXPECT_TRUE(shell_->is_visible("main"));
  ASSERT_TRUE(shell_->move("main", 20, 30));
  EXPECT_TRUE(spin_until([&] {
    auto g = shell_->geometry("main");
    return g && g->x == 20 && g->y == 30 && g->width == 1320 && g->height == 860;
  }));
}

TEST_F(InProcessShell, EventsReachOnlyTheWindowThatListens) {
  ASSERT_TRUE(shell_->create_window(demo_window("index.html?listen"), ""));
  ASSERT_TRUE(spin_until([&] { return called("demo_echo {\"listening\":true}"); }));
  ASSERT_TRUE(shell_->emit_to("main", "demo://other", "{\"n\":0}"));
  ASSERT_TRUE(shell_->emit_to("main", "demo://done", "{\"n\":1,\"text\":\"a\u2028b\"}"));
  EXPECT_TRUE(spin_until([&] { return called("demo_echo {\"heard\":{\"n\":1,\"text\":\"a\u2028b\"}}"); }));
  ASSERT_TRUE(shell_->emit("demo://done", "[2]"));
  EXPECT_TRUE(spin_until([&] { return called("demo_echo {\"heard\":[2]}"); }));
  EXPECT_FALSE(called("demo_echo {\"heard\":{\"n\":0}}"));
}

TEST_F(InProcessShell, RepliesAndChannelsOutliveTheirWindowHarmlessly) {
  hold_calls_ = true;
  ASSERT_TRUE(shell_->create_window(demo_window("index.html?listen"), ""));
  // The page's listen call is the shell's own; its next call is held here.
  ASSERT_TRUE(spin_until([&] { return !held_.empty(); }));
  auto made = held_.front().channel("__CHANNEL__:5");
  ASSERT_TRUE(made) << made.error();
  std::optional<Channel> channel = std::move(*made);
  EXPECT_TRUE(channel->send("{\"before\":true}"));
  ASSERT_TRUE(shell_->close("main"));
  ASSERT_TRUE(spin_until([&] { return !shell_->has_window("main"); }));
  // Sending, answering and dropping after the window went do nothing.
  std::jthread worker([&] { EXPECT_TRUE(channel->send("{\"after\":true}")); });
  worker.join();
  EXPECT_TRUE(held_.front().reply.ok("null"));
  held_.clear();
  channel.reset();
  ASSERT_TRUE(spin_until([] { return !g_main_context_pending(nullptr); }));
}

TEST_F(InProcessShell, APageFromElsewhereGetsNoBridgeAndItsCallsAreRefused) {
  ASSERT_TRUE(shell_->create_window(demo_window(), ""));
  ASSERT_TRUE(spin_until([&] { return loads_ > 0; }));
  GtkWidget* window = find_toplevel([](GtkWidget* w) { return GTK_IS_WINDOW(w) && !GTK_IS_DIALOG(w); });
  ASSERT_NE(window, nullptr);
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  // Content shown under an outside address without a navigation (as WebKit
  // does for error pages): the lock never saw it, so only the address check
  // before dispatch stands between it and the commands.
  webkit_web_view_load_alternate_html(view, R"html(<script>
    const port = window.webkit.messageHandlers.kestu;
    port.postMessage({cmd: 'demo_echo', args: '{}'}).then(
      (r) => { document.title = JSON.stringify([typeof window.__KESTU_IPC__, r]); },
      (e) => { document.title = JSON.stringify([typeof window.__KESTU_IPC__, String(e)]); });
  </script>)html",
                                      "https://outside.example/", nullptr);
  std::string title;
  ASSERT_TRUE(spin_until([&] {
    const char* t = webkit_web_view_get_title(view);
    title = t ? t : "";
    return title.starts_with("[");
  }));
  EXPECT_EQ(title, R"(["undefined","0Command demo_echo not allowed by ACL"])");
  EXPECT_FALSE(called("demo_echo {}"));
}

TEST_F(InProcessShell, MonitorsCarryScaleAndWorkArea) {
  const auto monitors = shell_->monitors();
  ASSERT_FALSE(monitors.empty());
  const int primaries = static_cast<int>(std::ranges::count_if(monitors, [](const Monitor& m) { return m.primary; }));
  EXPECT_LE(primaries, 1);
  for (const Monitor& m : monitors) {
    EXPECT_GE(m.scale, 1);
    EXPECT_GT(m.width, 0);
    EXPECT_LE(m.work_width, m.width);
    EXPECT_LE(m.work_height, m.height);
  }
}

}  // namespace
}  // namespace kestu::platform::shell::demo
