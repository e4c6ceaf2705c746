// The whole program the way a user meets it, under a private X server (run by
// testing/run_under_xvfb.sh with a temporary home): the built `kestu` started
// by WebKitWebDriver in a test run over a fixture home, one real scan, one
// clean and its undo, a refused command and navigation, every theme choice
// with full and with reduced motion, everything that moves only with full
// motion, and how closing the window ends the process or, with the menu-bar
// item taken by a desktop on the private session bus (run_under_xvfb.sh
// --bus), leaves it to the tray's Quit; and, as a user's run outside test
// mode, whether the first start adds the login item in the temporary home:
// only where the desktop shows tray icons. A test run changes no rendering
// setting: the program draws as it would for a user on this display.
// Each step waits for what it checks, never a fixed time; a screenshot of every
// step, taken once the page has settled, is kept in KESTU_E2E_SHOTS.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/demo/webdriver.h"
#include "scanner/items.h"
#include "service/index_file.h"
#include "testing/desktop_bus.h"
#include "testing/fixture_home.h"
#include "testing/testing.h"

extern char** environ;

namespace kestu::e2e {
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

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  return testing::wait_until(done, limit);
}

// The bytes of standard base64 `text` (GLib's decoder).
std::string base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// `text` as one shell word.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the default main context on a thread of its own while it lives: the
// desktop on the bus answers the program while the test waits on the driver.
class Pumping {
 public:
  Pumping()
      : thread_([](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// Every file under `root` with its bytes, by path relative to it.
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = testing::read_file(it->path());
  }
  return out;
}

// One run of the program in a test run over a fixture home: its own data
// folder, roots and a driver session; the window's page loaded.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program().empty()) GTEST_SKIP() << "KESTU_PROGRAM does not name the program";
    files_ = testing::make_fixture_home(home());
  }

  fs::path home() const { return dir_.path() / "fixture-home"; }
  fs::path data() const { return dir_.path() / "data"; }
  // Outside a test run: the data folder and the autostart folder of the
  // temporary home that run_under_xvfb.sh set up.
  static fs::path xdg(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? fs::path(value) : fs::path();
  }
  static fs::path user_data() { return xdg("XDG_DATA_HOME") / "app.kestu.desktop"; }
  static fs::path autostart() { return xdg("XDG_CONFIG_HOME") / "autostart"; }

  // What the program wrote to standard error (its trace lines), and its exit
  // status once it has ended.
  fs::path program_log() const { return dir_.path() / "program.log"; }
  fs::path exit_status() const { return dir_.path() / "exit-status"; }
  bool ended() const { return fs::exists(exit_status()); }
  bool traced(std::string_view line) const {
    return testing::read_file(program_log()).find(" ms] " + std::string(line) + "\n") != std::string::npos;
  }

  // The running program of this test: the process of our binary whose data
  // folder is this test's.
  std::optional<pid_t> program_pid() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec) != fs::path(program())) continue;
      std::string environ;
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      environ.assign(std::istreambuf_iterator<char>(in), {});
      if (environ.find("KESTU_DATA_DIR=" + data().string() + std::string(1, '\0')) != std::string::npos) {
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
      }
    }
    return std::nullopt;
  }

  // Starts the driver and the program; `settings` (when given) is written as
  // the data folder's settings file first. The driver starts the program
  // through a script that keeps its standard error and its exit status; when
  // the driver ends the script, the program goes with it. With `desktop`, the
  // desktop on the bus answers the program while the window opens.
  // With `test_run` false the program runs as a user's would: no test
  // switches, its data folder and login item in the temporary home's XDG
  // folders (see user_data()), the real login-item backend.
  void open(std::optional<json> settings = std::nullopt, testing::Desktop* desktop = nullptr, bool test_run = true) {
    const fs::path folder = test_run ? data() : user_data();
    fs::create_directories(folder);
    if (settings) {
      std::ofstream(folder / "settings.json") << settings->dump(2);
    }
    const fs::path launcher = testing::write_script(
        dir_.path() / "launch",
        "setpriv --pdeathsig KILL -- " + shell_word(program()) + " \"$@\" 2>>" + shell_word(program_log().string()) +
            "\necho $? >" + shell_word(exit_status().string() + ".part") + " && mv " +
            shell_word(exit_status().string() + ".part") + " " + shell_word(exit_status().string()) + "\n");
    env_.emplace();
    auto when_tested = [&](std::string value) { return test_run ? std::optional(std::move(value)) : std::nullopt; };
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_TEST", when_tested("1")));
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_DATA_DIR", when_tested(data().string())));
    if (whole_home_) {
      env_->push_back(std::make_unique<testing::ScopedEnv>("HOME", home().string()));
    } else {
      env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_ROOTS", when_tested(home().string())));
    }
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_AUTOMATION", "1"));
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_TRACE", "1"));
    env_->push_back(std::make_unique<testing::ScopedEnv>("LANG", "C.UTF-8"));
    auto driver = WebDriverProcess::start(dir_.path() / "driver.log");
    if (!driver) GTEST_SKIP() << "WebKitWebDriver could not start: " << driver.error();
    driver_.emplace(std::move(*driver));
    std::optional<Pumping> pumping;
    if (desktop != nullptr) pumping.emplace();
    auto session = WebDriverSession::open(driver_->base(), launcher.string(), {});
    pumping.reset();
    ASSERT_TRUE(session) << session.error() << "\n"
                         << testing::read_file(dir_.path() / "driver.log") << testing::read_file(program_log());
    session_.emplace(std::move(*session));
    ASSERT_TRUE(wait_for([&] { return js("return document.readyState") == "complete"; }));
  }

  json js(const std::string& script, const json& args = json::array()) {
    auto value = session_->execute(script, args);
    EXPECT_TRUE(value) << value.error() << " in " << script;
    return value ? *value : json();
  }

  // Runs `body` (an async function body whose value is the answer) in the page.
  json js_async(const std::string& body) {
    auto value = session_->execute_async("const done = arguments[0]; (async () => {" + body +
                                         "})().then(done, (e) => done({error: String(e && e.message || e)}));");
    EXPECT_TRUE(value) << value.error() << " in " << body;
    return value ? *value : json();
  }

  bool exists(const std::string& selector) {
    return js("return document.querySelector(arguments[0]) !== null", json::array({selector})) == true;
  }

  bool wait_selector(const std::string& selector, std::chrono::milliseconds limit = 60s) {
    return wait_for([&] { return exists(selector); }, limit);
  }

  void click(const std::string& selector) {
    ASSERT_TRUE(wait_selector(selector)) << "no " << selector << " on the page";
    js("document.querySelector(arguments[0]).click()", json::array({selector}));
  }

  std::string text(const std::string& selector) {
    const json value =
        js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", json::array({selector}));
    return value.is_string() ? value.get<std::string>() : std::string();
  }

  // Waits until the page shows what a person would see: the launch intro
  // gone, no animation or transition with an end still running (a view
  // transition's own included), and two frames drawn since.
  bool settle() {
    return wait_for(
        [&] {
          return js_async(R"js(
if (document.getElementById('intro') !== null) return false;
const moving = document.getAnimations().filter(
    (a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
if (moving.length > 0) return false;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return true;
)js") == true;
        },
        60s);
  }

  // The program still runs: its process is there, it has not ended, and its
  // page answers.
  ::testing::AssertionResult runs() {
    if (ended()) {
      return ::testing::AssertionFailure() << "the program ended with status " << testing::read_file(exit_status())
                                           << testing::read_file(program_log());
    }
    if (!program_pid()) return ::testing::AssertionFailure() << "no process of the program";
    auto answer = session_->execute("return document.readyState", json::array());
    if (!answer) return ::testing::AssertionFailure() << "the page does not answer: " << answer.error();
    return ::testing::AssertionSuccess();
  }

  // Presses the element that `selector` finds through the driver, as a
  // pointer would (the driver scrolls it into view and clicks its middle).
  void press(const std::string& selector) {
    ASSERT_TRUE(wait_selector(selector)) << "no " << selector << " on the page";
    auto found = session_->post("/element", {{"using", "css selector"}, {"value", selector}});
    ASSERT_TRUE(found) << found.error();
    const std::string element = found->begin().value().get<std::string>();
    auto clicked = session_->post("/element/" + element + "/click", json::object());
    if (!clicked) {
      // The driver answers an error at once when the program died under the click.
      (void)wait_for([&] { return ended(); }, 10s);
      FAIL() << clicked.error() << " on " << selector << "\n"
             << (ended() ? "the program ended with status " + testing::read_file(exit_status()) : std::string())
             << testing::read_file(program_log());
    }
  }

  // The settings file's member `key`, or null while it is missing or unreadable.
  json saved(const std::string& key) const {
    const json file = json::parse(testing::read_file(data() / "settings.json"), nullptr, false);
    return file.is_object() && file.contains(key) ? file[key] : json();
  }

  // Keeps a screenshot of the window as `name`.png in KESTU_E2E_SHOTS, once
  // the page has settled.
  void shot(const std::string& name) {
    const char* folder = std::getenv("KESTU_E2E_SHOTS");
    if (folder == nullptr || !session_) return;
    EXPECT_TRUE(settle()) << "the page did not settle for " << name;
    auto png = session_->screenshot();
    if (!png || !png->is_string()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::ofstream(fs::path(folder) / (name + ".png"), std::ios::binary) << base64_decode(png->get<std::string>());
  }

  // Opens a section from the header, through "More" when the bar folded it.
  void section(const std::string& screen) {
    const std::string pill = "[data-screen=" + screen + "]";
    const bool shown = js("const p = [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent);"
                          "if (p) { p.click(); return true; } return false;",
                          json::array({pill})) == true;
    if (!shown) {
      click("[data-testid=more]");
      click("[role=menu] " + pill);
    }
    ASSERT_TRUE(wait_selector("[data-testid=screen-" + screen + "]")) << screen;
  }

  // Closes the window the way its close button does. The driver's own close
  // ends the whole session and stops the program with it, so the page asks
  // instead, after the script's turn. The window can be gone before the
  // driver has passed the script's answer on, so that answer is not checked:
  // the caller checks what the close did.
  void close_window() { (void)session_->execute("setTimeout(() => window.close(), 0)", json::array()); }

  void TearDown() override {
    if (session_) session_->close();
    session_.reset();
    driver_.reset();
    env_.reset();
  }

  testing::TempDir dir_;
  // The program's home is the fixture home, scanned as a user's home is
  // (every engine, index.bin saved), instead of the fixture as its only root.
  bool whole_home_ = false;
  std::vector<testing::FixtureFile> files_;
  std::optional<std::vector<std::unique_ptr<testing::ScopedEnv>>> env_;
  std::optional<WebDriverProcess> driver_;
  std::optional<WebDriverSession> session_;
};

TEST_F(Program, StartsOnTheNativeBridgeWithItsGlobalsAndPolicy) {
  open();
  if (HasFatalFailure() || IsSkipped()) return;
  const json start = js(R"js(
return {
  platform: window.__KESTU_PLATFORM__,
  snapshotTaken: !('__KESTU_SNAPSHOT__' in window),
  settings: typeof window.__KESTU_SETTINGS__,
  run: typeof window.__KESTU_RUN__,
  update: typeof window.__KESTU_UPDATE__,
  bridge: typeof window.__KESTU_IPC__,
  sample: document.querySelector('[data-testid=sample-chip]') !== null,
};
)js");
  EXPECT_EQ(start, json({{"platform", "linux"},
                         {"snapshotTaken", true},
                         {"settings", "object"},
                         {"run", "object"},
                         {"update", "object"},
                         {"bridge", "object"},
                         {"sample", false}}));
  // The policy the page was served with names its script hashes: an inline
  // script the page did not ship is refused.
  const json inline_ran = js(R"js(
window.__inlineRan = false;
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true;';
document.head.appendChild(s);
return window.__inlineRan;
)js");
  EXPECT_EQ(inline_ran, false);
  const json policy = js_async(R"js(
return await new Promise((resolve) => {
  document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true});
  const s = document.createElement('script');
  s.textContent = 'void 0;';
  document.head.appendChild(s);
});
)js");
  ASSERT_TRUE(policy.is_string()) << policy;
  EXPECT_NE(policy.get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  shot("01-start");

  // The main window may not call the panel's commands, and does not leave
  // the program's own pages.
  const json refused = js_async(R"js(
try {
  await window.__KESTU_IPC__.invoke('tray_summary', {});
  return 'answered';
} catch (e) {
  return String(e);
}
)js");
  EXPECT_EQ(refused, "Command tray_summary not allowed by ACL");
  const json origin =
      js("window.__stay = true; const o = location.origin; location.href = 'https://example.invalid/'; return o;");
  EXPECT_FALSE(wait_for(
      [&] {
        const json now = js("return [location.origin, window.__stay === true]");
        return now != json::array({origin, true});
      },
      3s))
      << "the window left for an outside address";
}

TEST_F(Program, ABusyPageStillDrawsFramesWhileAScanStreamsItsBatches) {
  open();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "scan-history.jsonl"); }, 120s));
  // A page held up for a second by the first batch of a scan, then taking
  // 25 ms over each one after: what the core sent meanwhile waits in the
  // program, not in the page, so the page draws frames between the batches
  // that follow. Counts the longest run of batches with no frame between two
  // of them.
  const json started = js_async(R"js(
const seen = {batches: 0, run: 0, longest: 0, frames: 0, done: false};
window.__seen = seen;
const tick = () => { seen.frames += 1; requestAnimationFrame(tick); };
requestAnimationFrame(tick);
let framesAtLast = -1;
const channel = new window.__KESTU_IPC__.Channel((batch) => {
  const end = performance.now() + (seen.batches === 0 ? 1000 : 25);
  while (performance.now() < end) {}
  seen.run = seen.frames === framesAtLast ? seen.run + 1 : 0;
  seen.longest = Math.max(seen.longest, seen.run);
  framesAtLast = seen.frames;
  seen.batches += 1;
  seen.done = batch.progress.phase === 'done';
});
return await window.__KESTU_IPC__.invoke('scan_start', {scope: {rows: 20000, startedBy: 'rescan'}, onBatch: channel});
)js");
  ASSERT_TRUE(started.is_number()) << started;
  ASSERT_TRUE(wait_for([&] { return js("return window.__seen.done") == true; }, 180s)) << js("return window.__seen");
  const json seen = js("return window.__seen");
  EXPECT_GE(seen["batches"].get<int>(), 40) << seen;
  EXPECT_LE(seen["longest"].get<int>(), 2) << seen;
}

TEST_F(Program, ClosingTheWindowEndsTheProgramWhenNoMenuBarItemIsShown) {
  open(json{{"menuBar", false}});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(program_pid());
  shot("09-before-close");
  close_window();
  ASSERT_TRUE(wait_for([&] { return ended(); }, 120s)) << "the program lived on after its window closed";
  EXPECT_EQ(testing::read_file(exit_status()), "0\n") << testing::read_file(program_log());
  EXPECT_FALSE(program_pid());
}

TEST_F(Program, WithTheMenuBarItemTakenClosingTheWindowLeavesTheProgramToTheTraysQuit) {
  testing::Desktop desktop;
  if (desktop.bus() == nullptr) GTEST_SKIP() << "no session bus (run through testing/run_under_xvfb.sh --bus)";
  ASSERT_TRUE(desktop.start_watcher());
  open(json{{"menuBar", true}}, &desktop);
  if (HasFatalFailure() || IsSkipped()) return;
  // The desktop took the item, and the program knows it.
  ASSERT_TRUE(testing::pump_until([&] { return traced("menu bar item taken by the desktop"); }, 60s))
      << testing::read_file(program_log());
  ASSERT_EQ(desktop.registered.size(), 1U);
  const std::string item = desktop.registered[0];
  shot("10-menu-bar-before-close");

  close_window();
  ASSERT_TRUE(testing::pump_until([&] { return traced("window closed") || ended(); }, 30s))
      << testing::read_file(program_log());
  // The program traces "window closed" in the main-loop turn that asks to
  // exit; that request is decided in a later turn. The item answers on the
  // main loop too, in order, so three answers in a row mean the close's turn
  // ended, the exit request was decided, and the loop went on after it: a
  // program that took the exit stops answering.
  std::optional<int> quit;
  for (int turn = 0; turn < 3; ++turn) {
    quit = desktop.menu_row_id(item, "Quit Kestu");
    ASSERT_TRUE(quit) << "the item stopped answering after the window closed (turn " << turn << ")\n"
                      << testing::read_file(program_log());
  }
  EXPECT_FALSE(ended()) << testing::read_file(program_log());
  EXPECT_TRUE(program_pid());

  // The tray's Quit ends it, with status 0.
  desktop.click_menu_row(item, *quit);
  ASSERT_TRUE(testing::pump_until([&] { return ended(); }, 30s)) << "the program lived on after Quit";
  EXPECT_EQ(testing::read_file(exit_status()), "0\n") << testing::read_file(program_log());
}

// ---- a quit asked by a signal: a logout, a shutdown, a task manager's End ----

// How one case signals the running program: the signal, and whether a second
// one follows while the quit waits for the clean.
struct SignalCase {
  int signal;
  const char* name;
  bool twice;
};

// The program over the fixture home as a user's home, with stand-ins of brew
// and pnpm in ~/.local/bin that the test holds: brew's dry run (in every
// scan) while the file hold-scan exists, until release-scan; brew's clean-up
// (the first command of a clean) until release-clean; pnpm's store prune (the
// second) only notes that it ran. Each note goes to the gate folder.
class QuitSignal : public Program, public ::testing::WithParamInterface<SignalCase> {
 protected:
  fs::path gate() const { return dir_.path() / "gate"; }
  bool noted(const char* name) const { return fs::exists(gate() / name); }

  void stand_ins() {
    fs::create_directories(gate());
    const std::string g = shell_word(gate().string());
    testing::write_script(home() / ".local/bin/brew",
                          "G=" + g +
                              "\n"
                              "if [ \"$2\" = --dry-run ]; then\n"
                              "  if [ -e \"$G/hold-scan\" ]; then\n"
                              "    : > \"$G/scan-held\"\n"
                              "    while [ ! -e \"$G/release-scan\" ]; do sleep 0.05; done\n"
                              "  fi\n"
                              "  echo '==> This operation would free approximately 900MB of disk space.'\n"
                              "  exit 0\n"
                              "fi\n"
                              ": > \"$G/clean-held\"\n"
                              "while [ ! -e \"$G/release-clean\" ]; do sleep 0.05; done\n"
                              "echo 'Removing old downloads'\n"
                              ": > \"$G/brew-ended\"\n");
    testing::write_script(home() / ".local/bin/pnpm", "G=" + g + "\n: > \"$G/pnpm-ran\"\n");
    fs::create_directories(home() / ".cache/Homebrew/downloads");
    std::ofstream(home() / ".cache/Homebrew/downloads/old.bottle.tar.gz", std::ios::binary) << std::string(4096, 'b');
    fs::create_directories(home() / ".local/share/pnpm/store/v3");
    std::ofstream(home() / ".local/share/pnpm/store/v3/blob", std::ios::binary) << std::string(2'000'000, 'p');
  }

  void TearDown() override {
    // Whatever the test did, the stand-ins it held end.
    std::error_code ec;
    if (fs::exists(gate(), ec)) {
      std::ofstream(gate() / "release-scan");
      std::ofstream(gate() / "release-clean");
    }
    Program::TearDown();
  }

  // The processes of the icon decoder beside the program.
  std::size_t decoders() const {
    const fs::path decoder = fs::path(program()).parent_path() / "kestu-icon";
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec) == decoder) ++count;
    }
    return count;
  }

  std::size_t times_traced(const std::string& line) const {
    const std::string log = testing::read_file(program_log());
    const std::string needle = " ms] " + line + "\n";
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }
};

// A clean of two tool commands is held in its first, and a scan in its dry
// run, when the signal comes: the program quits as the tray's Quit does, once.
// The clean stops after the item it is in, with its journal written; the
// scan is written down as quit; the program ends with 0. A second signal
// during that quit ends the program at once.
TEST_P(QuitSignal, RunsTheQuitOnce) {
  const SignalCase& c = GetParam();
  stand_ins();
  whole_home_ = true;
  open(json{{"reports", "off"}, {"live", false}, {"setupDone", true}, {"welcomed", true}});
  if (HasFatalFailure() || IsSkipped()) return;
  auto log = [&] { return testing::read_file(program_log()); };
  // The first start scans by itself; both commands are offered.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "scan-history.jsonl"); }, 120s)) << log();
  const json plan = js_async(R"js(
const progress = new window.__KESTU_IPC__.Channel(() => {});
return await window.__KESTU_IPC__.invoke('plan_build', {itemIds: ['cmd:homebrew', 'cmd:pnpm-store'], onProgress: progress});
)js");
  ASSERT_TRUE(plan.contains("items") && plan["items"].size() == 2) << plan << log();
  ASSERT_EQ(plan["items"][0]["id"], "cmd:homebrew") << plan;

  // The clean, held in its first item.
  js("window.__events = [];"
     "const events = new window.__KESTU_IPC__.Channel((e) => window.__events.push(e));"
     "window.__KESTU_IPC__.invoke('plan_apply', {planId: arguments[0], planHash: arguments[1], onEvent: events})"
     "  .then((s) => { window.__applied = s; }, (e) => { window.__applied = {error: String(e)}; });",
     json::array({plan["id"], plan["hash"]}));
  ASSERT_TRUE(wait_for([&] { return noted("clean-held"); })) << log();
  // A scan, held in its dry run.
  std::ofstream(gate() / "hold-scan");
  const json scan = js_async(R"js(
const channel = new window.__KESTU_IPC__.Channel(() => {});
return await window.__KESTU_IPC__.invoke('scan_start', {scope: {rows: 0, startedBy: 'rescan'}, onBatch: channel});
)js");
  ASSERT_TRUE(scan.is_number()) << scan;
  ASSERT_TRUE(wait_for([&] { return noted("scan-held"); })) << log();

  const auto pid = program_pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, c.signal), 0);
  const std::string asked = std::string("quit asked by ") + c.name;
  ASSERT_TRUE(wait_for([&] { return traced(asked) || ended(); })) << log();
  ASSERT_FALSE(ended()) << "the program ended before its quit: " << testing::read_file(exit_status()) << log();

  if (c.twice) {
    // The quit waits for the clean's item; a second signal ends it there.
    ASSERT_EQ(::kill(*pid, c.signal), 0);
    ASSERT_TRUE(wait_for([&] { return ended(); }, 120s)) << log();
    EXPECT_EQ(testing::read_file(exit_status()), std::to_string(128 + c.signal) + "\n") << log();
    EXPECT_FALSE(noted("brew-ended"));
    EXPECT_FALSE(fs::exists(data() / "journal.json")) << "the quit went on after the second signal";
    return;
  }

  // The item in progress ends; the quit then ends the program.
  std::ofstream(gate() / "release-clean");
  ASSERT_TRUE(wait_for([&] { return ended(); }, 120s)) << "the program lived on after " << c.name << "\n" << log();
  EXPECT_EQ(testing::read_file(exit_status()), "0\n") << log();
  EXPECT_EQ(times_traced(asked), 1U) << log();

  // The clean stopped between its items, its journal complete: the first
  // command in it, the second never run.
  EXPECT_TRUE(noted("brew-ended"));
  EXPECT_FALSE(noted("pnpm-ran"));
  const json journal = json::parse(testing::read_file(data() / "journal.json"), nullptr, false);
  ASSERT_TRUE(journal.is_array() && journal.size() == 1) << journal;
  ASSERT_EQ(journal[0]["items"].size(), 1U) << journal;
  EXPECT_EQ(journal[0]["items"][0]["id"], "cmd:homebrew") << journal;

  // The held scan is written down as quit, once.
  std::size_t quit_lines = 0;
  std::istringstream history(testing::read_file(data() / "scan-history.jsonl"));
  for (std::string line; std::getline(history, line);) {
    const json record = json::parse(line, nullptr, false);
    if (record.is_object() && record["ended"] == "quit") ++quit_lines;
  }
  EXPECT_EQ(quit_lines, 1U) << testing::read_file(data() / "scan-history.jsonl");
  EXPECT_EQ(times_traced("scan " + scan.dump() + " written down: Quit"), 1U) << log();
  // No icon decoder outlives the program.
  EXPECT_TRUE(wait_for([&] { return decoders() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM", false}, SignalCase{SIGHUP, "SIGHUP", false},
                                           SignalCase{SIGINT, "SIGINT", false}, SignalCase{SIGTERM, "SIGTERM", true}),
                         [](const auto& info) {
                           return std::string(info.param.name + 3) + (info.param.twice ? "Twice" : "Once");
                         });

// ---- open at login, as a user's run: the real login item in the temporary home ----

// The names in the autostart folder (none when it is missing).
std::vector<std::string> autostart_entries() {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// A desktop on the private bus for a user's run, kept answering the program
// for the whole test on a thread of its own.
struct UserDesktop {
  enum class Kind { none, watcher_without_host, watcher_and_host };
  explicit UserDesktop(Kind kind) {
    if (kind != Kind::none) started = desktop.start_watcher(kind == Kind::watcher_and_host);
  }
  testing::Desktop desktop;
  bool started = false;
};

class UserRun : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    if (IsSkipped()) return;
    if (xdg("XDG_CONFIG_HOME").empty() || xdg("XDG_DATA_HOME").empty()) {
      GTEST_SKIP() << "no XDG folders (run through testing/run_under_xvfb.sh --bus)";
    }
    // Each run starts as a first start: no data folder, no login item.
    std::error_code ec;
    fs::remove_all(user_data(), ec);
    fs::remove_all(autostart(), ec);
  }
  void TearDown() override {
    Program::TearDown();
    std::error_code ec;
    fs::remove_all(user_data(), ec);
    fs::remove_all(autostart(), ec);
  }

  // A first start with nothing sent and the setup done, so the window's
  // screens are at hand; waits until the login item was brought in line. A
  // desktop on the bus is kept answering by the test's own Pumping.
  void first_start() {
    if (testing::Desktop().bus() == nullptr)
      GTEST_SKIP() << "no session bus (run through testing/run_under_xvfb.sh --bus)";
    open(json{{"reports", "off"}, {"setupDone", true}, {"welcomed", true}}, nullptr, false);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(wait_for([&] {
      return testing::read_file(program_log()).find("login item: LoginItemInfo") != std::string::npos;
    })) << testing::read_file(program_log());
  }

  // Settings' Startup card once its login row reads `login` (the screen reads
  // the settings again when it opens): the row and both switches.
  json startup_card(const std::string& login) {
    click("[data-testid=settings-button]");
    EXPECT_TRUE(wait_for([&] { return text("[data-testid=card-startup] [data-testid=login-text]") == login; }))
        << text("[data-testid=card-startup]");
    return js(R"js(
const card = document.querySelector('[data-testid=card-startup]');
card.scrollIntoView({block: 'center'});
const toggle = (id) => { const e = card.querySelector(`[data-testid=${id}]`); return {on: e.getAttribute('aria-checked') === 'true', disabled: e.disabled}; };
return {loginSwitch: toggle('toggle-login'), menuBar: toggle('toggle-menu-bar')};
)js");
  }

  json settings_reply() { return js_async("return await window.__KESTU_IPC__.invoke('settings_get', {});"); }
};

const std::string kNoTrayLogin =
    "Your desktop shows no tray icons, so Kestu doesn\u2019t open at login: it would start with no window and no icon.";

TEST_F(UserRun, WithoutAWatcherTheFirstStartInstallsNoLoginItemAndSettingsSaysWhy) {
  UserDesktop desktop(UserDesktop::Kind::none);
  first_start();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(autostart_entries(), std::vector<std::string>{}) << testing::read_file(program_log());
  EXPECT_TRUE(traced("login item: the desktop shows no tray icons, so none is kept"))
      << testing::read_file(program_log());
  const json reply = settings_reply();
  EXPECT_EQ(reply["trayShown"], false) << reply;
  EXPECT_EQ(reply["loginItem"]["state"], "off") << reply;
  EXPECT_EQ(reply["settings"]["launchAtLogin"], true) << "the choice stays for a desktop with a tray";
  const json card = startup_card(kNoTrayLogin);
  EXPECT_EQ(card["loginSwitch"], json({{"on", false}, {"disabled", true}})) << card;
  EXPECT_EQ(card["menuBar"], json({{"on", false}, {"disabled", true}})) << card;
  shot("11-startup-without-a-tray");
}

// A watcher with no host (a panel that shows no status items): the same, and
// closing the window ends the program, as the Startup card says.
TEST_F(UserRun, AWatcherWithoutAHostIsADesktopWithoutTrayIcons) {
  UserDesktop desktop(UserDesktop::Kind::watcher_without_host);
  ASSERT_TRUE(desktop.started);
  Pumping pumping;
  first_start();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(autostart_entries(), std::vector<std::string>{}) << testing::read_file(program_log());
  ASSERT_TRUE(wait_for([&] {
    return traced("menu bar: no status-item host on the session bus, so the item is not shown");
  })) << testing::read_file(program_log());
  const json reply = settings_reply();
  EXPECT_EQ(reply["trayShown"], false) << reply;
  const json card = startup_card(kNoTrayLogin);
  EXPECT_EQ(card["menuBar"], json({{"on", false}, {"disabled", true}})) << card;
  close_window();
  ASSERT_TRUE(wait_for([&] { return ended(); }, 120s)) << "the program lived on after its window closed\n"
                                                       << testing::read_file(program_log());
  EXPECT_EQ(testing::read_file(exit_status()), "0\n") << testing::read_file(program_log());
}

// A login start ("kestu --login", as the login item starts the program) on a
// desktop that shows no tray icons writes no login item where there was none,
// as a normal start does not: the next normal start would only remove it.
TEST_F(UserRun, ALoginStartWithoutTrayIconsWritesNoLoginItem) {
  UserDesktop desktop(UserDesktop::Kind::none);
  if (testing::Desktop().bus() == nullptr)
    GTEST_SKIP() << "no session bus (run through testing/run_under_xvfb.sh --bus)";
  fs::create_directories(user_data());
  std::ofstream(user_data() / "settings.json")
      << json{{"reports", "off"}, {"setupDone", true}, {"welcomed", true}, {"launchAtLogin", true}}.dump(2);
  testing::ScopedEnv trace("KESTU_TRACE", "1");
  testing::ScopedEnv lang("LANG", "C.UTF-8");
  std::string binary = program();
  std::string login = "--login";
  char* argv[] = {binary.data(), login.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, program_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // The program ends by itself half a minute after a login start that shows
  // nothing; it is not waited for.
  struct Ends {
    pid_t pid;
    ~Ends() {
      ::kill(pid, SIGTERM);
      int status = 0;
      if (!testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
  } ends{pid};

  ASSERT_TRUE(wait_for([&] { return traced("started at login: menu bar only"); }, 120s))
      << testing::read_file(program_log());
  ASSERT_TRUE(wait_for([&] {
    return testing::read_file(program_log()).find("login item: LoginItemInfo") != std::string::npos;
  })) << testing::read_file(program_log());
  EXPECT_EQ(autostart_entries(), std::vector<std::string>{}) << testing::read_file(program_log());
  EXPECT_TRUE(traced("login item: the desktop shows no tray icons, so none is kept"))
      << testing::read_file(program_log());
  const json saved = json::parse(testing::read_file(user_data() / "settings.json"), nullptr, false);
  EXPECT_EQ(saved.value("launchAtLogin", false), true) << "the choice stays for a desktop with a tray";
}

TEST_F(UserRun, WithAWatcherAndAHostTheLoginItemIsWritten) {
  UserDesktop desktop(UserDesktop::Kind::watcher_and_host);
  ASSERT_TRUE(desktop.started);
  Pumping pumping;
  first_start();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(wait_for([&] { return traced("menu bar item taken by the desktop"); }))
      << testing::read_file(program_log());
  const std::vector<std::string> entries = autostart_entries();
  ASSERT_EQ(entries.size(), 1U) << testing::read_file(program_log());
  const std::string entry = testing::read_file(autostart() / entries[0]);
  EXPECT_NE(entry.find("--login"), std::string::npos) << entry;
  EXPECT_NE(entry.find(fs::canonical(program()).string()), std::string::npos) << entry;
  const json reply = settings_reply();
  EXPECT_EQ(reply["trayShown"], true) << reply;
  EXPECT_EQ(reply["loginItem"]["state"], "on") << reply;
  EXPECT_EQ(reply["settings"]["launchAtLogin"], true) << reply;
  const json card = startup_card(
      "Starts in the tray without a window and scans about a minute after you log in. Your desktop can also turn this "
      "off in its startup apps (~/.config/autostart).");
  EXPECT_EQ(card["loginSwitch"], json({{"on", true}, {"disabled", false}})) << card;
  EXPECT_EQ(card["menuBar"], json({{"on", true}, {"disabled", false}})) << card;
  shot("12-startup-with-a-tray");
}

TEST_F(Program, OneScanFillsTheListsThenOneCleanIsUndoneByteForByte) {
  open();
  if (HasFatalFailure() || IsSkipped()) return;
  // The first start with no saved findings scans the roots by itself; a test
  // run over its own roots keeps the user's saved findings: no index.bin.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "scan-history.jsonl"); }, 120s));
  EXPECT_FALSE(fs::exists(data() / "index.bin"));
  // The setup over the overview draws its map of the projects found.
  EXPECT_TRUE(wait_selector("[data-testid=setup-map] .setup-tile", 120s)) << text("[data-testid=setup]");
  shot("02-setup-after-scan");

  // A scan of our own on a channel: batches with the findings, the last one
  // done, and one more history line.
  const json started = js_async(R"js(
window.__batches = [];
const channel = new window.__KESTU_IPC__.Channel((batch) => window.__batches.push(batch));
return await window.__KESTU_IPC__.invoke('scan_start', {scope: {rows: 0, startedBy: 'rescan'}, onBatch: channel});
)js");
  ASSERT_TRUE(started.is_number()) << started;
  ASSERT_TRUE(wait_for([&] {
    return js("const b = window.__batches; return b.length > 0 && b[b.length - 1].progress.phase === 'done'") == true;
  })) << js("return window.__batches");
  const std::string found = js("return JSON.stringify(window.__batches.flatMap((b) => b.upserts))").get<std::string>();
  for (const char* expected : {"code/webapp/node_modules", "code/webapp/dist", "code/engine/target"}) {
    EXPECT_NE(found.find(expected), std::string::npos) << expected << " not in " << found;
  }
  ASSERT_TRUE(wait_for([&] {
    const std::string lines = testing::read_file(data() / "scan-history.jsonl");
    return std::count(lines.begin(), lines.end(), '\n') == 2;
  }));

  // The first start shows the setup; the user skips it.
  click("[data-testid=setup-skip]");
  ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=setup-skip]"); }));
  section("projects");
  ASSERT_TRUE(wait_selector("[data-testid=entry-row]")) << "the projects list stayed empty";
  const std::string rows = text("[data-testid=engine-list]");
  EXPECT_NE(rows.find("webapp"), std::string::npos) << rows;
  EXPECT_NE(rows.find("engine"), std::string::npos) << rows;
  shot("03-projects");

  // Tick only the webapp's build output, review it and clean it.
  const fs::path dist = home() / "code/webapp/dist";
  const auto before = tree_bytes(dist);
  ASSERT_FALSE(before.empty());
  const json item_id = js(R"js(
const rows = [...document.querySelectorAll('[data-testid=entry-row]')];
const row = rows.find((r) => r.textContent.includes('webapp'));
if (!row) return null;
row.click();
return row.dataset.id;
)js");
  ASSERT_TRUE(item_id.is_string()) << "no webapp row";
  // The box's accessible name is its visible name: a left-to-right path carries no isolate marks.
  const std::string dist_row = "[data-testid=item-row] [aria-label=\"Select " + dist.string() + "\"]";
  ASSERT_TRUE(wait_selector(dist_row)) << text("[data-testid=engine-list]");
  js("for (const c of document.querySelectorAll('[data-testid=item-row] .check[aria-checked=true]')) c.click();");
  click(dist_row);
  shot("04-ticked");
  click("[data-testid=review]");
  ASSERT_TRUE(wait_selector("[data-testid=plan-sheet]"));
  ASSERT_TRUE(wait_for([&] {
    return js("const b = document.querySelector('[data-testid=plan-apply]'); return !!b && !b.disabled") == true ||
           exists("[data-testid=plan-typed]");
  }));
  if (exists("[data-testid=plan-typed]")) {
    js(R"js(
const field = document.querySelector('[data-testid=plan-typed]');
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
set.call(field, 'clean');
field.dispatchEvent(new Event('input', {bubbles: true}));
)js");
  }
  ASSERT_TRUE(wait_for([&] {
    return js("const b = document.querySelector('[data-testid=plan-apply]'); return !!b && !b.disabled") == true;
  })) << text("[data-testid=plan-sheet]");
  shot("05-plan-review");
  click("[data-testid=plan-apply]");
  ASSERT_TRUE(wait_selector("[data-testid=plan-done]")) << text("[data-testid=plan-sheet]");
  shot("06-plan-done");
  EXPECT_FALSE(fs::exists(dist));
  const auto quarantined = tree_bytes(data() / "quarantine");
  std::size_t held = 0;
  for (const auto& [rel, bytes] : quarantined) {
    if (rel.find("main.js") != std::string::npos && bytes == before.at("assets/main.js")) ++held;
  }
  EXPECT_EQ(held, 1U) << "the moved build output is not in the quarantine";

  // History shows the clean; its undo puts the folder back byte for byte.
  click("[data-testid=plan-done-button]");
  ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=plan-done]"); }));
  section("history");
  ASSERT_TRUE(wait_selector("[data-testid=history-card]"));
  shot("07-history");
  click("[data-testid=history-card] [data-testid=history-undo]");
  ASSERT_TRUE(wait_for([&] { return fs::exists(dist); })) << text("[data-testid=screen-history]");
  EXPECT_EQ(tree_bytes(dist), before);
  // The card follows: nothing of the clean is left to undo.
  EXPECT_TRUE(wait_for([&] { return !exists("[data-testid=history-card] [data-testid=history-undo]"); }, 120s))
      << text("[data-testid=screen-history]");
  shot("08-after-undo");
}

// Sets the access and change times of `path` to `when` (Unix seconds).
bool date_file(const fs::path& path, std::int64_t when) {
  const timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The Big files findings (engine files) that index.bin holds, by id; none
// when the file cannot be read.
std::optional<std::vector<scanner::ScanItem>> saved_big_files(const fs::path& index) {
  const auto decoded = service::decode_index(testing::read_file(index));
  if (!decoded) return std::nullopt;
  std::vector<scanner::ScanItem> files;
  for (const auto& item : decoded->snapshot.entries) {
    if (item.engine == scanner::Engine::files) files.push_back(item);
  }
  std::ranges::sort(files, [](const auto& a, const auto& b) { return a.id < b.id; });
  return files;
}

std::string ids_of(const std::optional<std::vector<scanner::ScanItem>>& items) {
  if (!items) return "(no index)";
  std::string text;
  for (const auto& item : *items) text += item.id + " (" + std::to_string(item.items.size()) + " files) ";
  return text;
}

// Scanned as a user's home, with live refresh on: a file made and removed in
// ~/Downloads makes the watch walk the folder again, and Big files stays as it
// was, on screen and in index.bin.
TEST_F(Program, LiveRefreshAfterAFileCameAndWentInDownloadsKeepsBigFiles) {
  const fs::path downloads = home() / "Downloads";
  const fs::path installer = downloads / "tool-1.0.deb";
  fs::create_directories(downloads);
  std::ofstream(installer, std::ios::binary) << std::string(2'000'000, 'd');
  const fs::path film = downloads / "film.mp4";
  {
    const int fd = ::open(film.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool reserved = ::posix_fallocate(fd, 0, 101'000'000) == 0;
    ::close(fd);
    if (!reserved) GTEST_SKIP() << "this file system cannot reserve a 101 MB file";
  }
  const std::int64_t then = static_cast<std::int64_t>(::time(nullptr)) - 200 * 86'400;
  ASSERT_TRUE(date_file(installer, then) && date_file(film, then));
  whole_home_ = true;
  open(json{{"reports", "off"}, {"live", true}, {"thresholds", {{"bigFileMb", 100}}}});
  if (HasFatalFailure() || IsSkipped()) return;
  auto log = [&] { return testing::read_file(program_log()); };
  // The first start scans by itself, saves index.bin and then watches the home.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "index.bin"); }, 120s)) << log();
  ASSERT_TRUE(wait_for([&] { return log().find("] watching 1 folders\n") != std::string::npos; }, 60s)) << log();
  if (exists("[data-testid=setup-skip]")) {
    click("[data-testid=setup-skip]");
    ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=setup-skip]"); }));
  }
  section("files");
  const std::string shown_script = R"js(
const rows = [...document.querySelectorAll('[data-testid=screen-files] [data-testid=entry-row]')];
const pill = [...document.querySelectorAll('[data-screen=files]')].find((e) => e.offsetParent);
return {ids: rows.map((r) => r.dataset.id), rows: rows.map((r) => r.textContent), pill: pill ? pill.textContent : null};
)js";
  ASSERT_TRUE(wait_for([&] {
    const json ids = js(shown_script)["ids"];
    return ids == json::array({"files:big-videos", "files:installers-downloads"}) ||
           ids == json::array({"files:installers-downloads", "files:big-videos"});
  })) << js(shown_script);
  const json shown = js(shown_script);
  const auto saved = saved_big_files(data() / "index.bin");
  ASSERT_TRUE(saved && saved->size() == 2) << ids_of(saved);
  shot("11-big-files-before-live-refresh");

  // A file comes and goes. A change while a scan runs is left to that scan,
  // so the change is made again until the watch has walked the folder.
  const std::string rescanned = "] watch: rescanned [\"" + downloads.string() + "\"] in ";
  bool walked = false;
  for (int attempt = 0; attempt < 5 && !walked; ++attempt) {
    std::ofstream(downloads / "x") << "x";
    fs::remove(downloads / "x");
    walked = wait_for([&] { return log().find(rescanned) != std::string::npos; }, 30s);
  }
  ASSERT_TRUE(walked) << log();
  ASSERT_TRUE(wait_for([&] {
    const std::string text = log();
    return text.find("] index saved (", text.find(rescanned)) != std::string::npos;
  })) << log();
  // The batch of the rescan went to the page before this answer comes back.
  EXPECT_EQ(js_async(R"js(
await window.__KESTU_IPC__.invoke('settings_get', {});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return true;
)js"),
            true);
  EXPECT_EQ(js(shown_script), shown);
  const auto saved_after = saved_big_files(data() / "index.bin");
  EXPECT_TRUE(saved_after == saved) << "before: " << ids_of(saved) << "\nafter: " << ids_of(saved_after);
  shot("12-big-files-after-live-refresh");
}

// Every theme choice in Settings, in the window the program draws with its own
// rendering settings, with full motion (the change runs inside a view
// transition where the view offers one) and with reduced motion (it never
// does). After each press the program still runs, the root carries the
// theme, and the settings file keeps it.
// A home with loose files in ~/Downloads and no ~/Desktop (a desktop that
// shows no icons may have none), scanned as a user's home: the Organizer opens
// on Downloads, the one folder it offers, and proposes its files.
TEST_F(Program, TheOrganizerOfAHomeWithoutADesktopFolderOpensOnDownloads) {
  const fs::path downloads = home() / "Downloads";
  fs::create_directories(downloads);
  ASSERT_FALSE(fs::exists(home() / "Desktop"));
  const std::int64_t then = static_cast<std::int64_t>(::time(nullptr)) - 2 * 86'400;
  for (const char* name : {"invoice.pdf", "photo.jpg", "report.docx", "scan.png", "song.mp3", "tool.zip"}) {
    std::ofstream(downloads / name, std::ios::binary) << "the bytes of " << name;
    ASSERT_TRUE(date_file(downloads / name, then)) << name;
  }
  whole_home_ = true;
  open(json{{"reports", "off"}, {"setupDone", true}, {"welcomed", true}});
  if (HasFatalFailure() || IsSkipped()) return;
  // The first start scans by itself; the window is the user's once that scan
  // is written down and the launch has settled.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "scan-history.jsonl"); }, 120s));
  ASSERT_TRUE(settle());
  section("organizer");
  if (HasFatalFailure()) return;
  const std::string shown_script = R"js(
const screen = document.querySelector('[data-testid=screen-organizer]');
return {
  keys: [...screen.querySelectorAll('.organizer-keys [data-testid^=organizer-key-]')].map(
      (b) => b.getAttribute('aria-pressed') === 'true' ? `[${b.textContent}]` : b.textContent),
  title: screen.querySelector('[data-testid=organizer-title]')?.textContent ?? null,
  failure: screen.querySelector('[data-testid=organizer-error]')?.textContent ?? null,
  moves: screen.querySelectorAll('[data-testid=organizer-move]').length,
};
)js";
  ASSERT_TRUE(wait_for([&] { return js(shown_script)["title"].is_string(); })) << js(shown_script);
  const json shown = js(shown_script);
  EXPECT_EQ(shown["keys"], json::array({"[Downloads]"})) << shown;
  EXPECT_EQ(shown["title"], "6 files to tidy in ~/Downloads") << shown;
  EXPECT_EQ(shown["failure"], nullptr) << shown;
  EXPECT_EQ(shown["moves"], 6) << shown;
  shot("13-organizer-without-a-desktop-folder");
  EXPECT_TRUE(runs());
}

class ThemeChange : public Program, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThemeChange, EachChoiceShowsAndIsSavedWhileTheProgramRuns) {
  const std::string motion = GetParam();
  open(json{{"setupDone", true}, {"welcomed", true}, {"theme", "system"}, {"motion", motion}});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(wait_for([&] { return js("return document.documentElement.dataset.motion") == motion; }));
  ASSERT_TRUE(settle());
  press("[data-testid=settings-button]");
  ASSERT_TRUE(wait_selector("[data-testid=screen-settings] [data-testid=theme]"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs());
  EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme')"), json());

  for (const std::string theme : {"dark", "light", "system"}) {
    SCOPED_TRACE(theme + " with " + motion + " motion");
    press("[data-testid=theme] [data-value=" + theme + "]");
    if (HasFatalFailure()) return;
    const json attribute = theme == "system" ? json() : json(theme);
    EXPECT_TRUE(wait_for([&] { return saved("theme") == theme || ended(); }))
        << testing::read_file(data() / "settings.json");
    EXPECT_TRUE(wait_for(
        [&] { return ended() || js("return document.documentElement.getAttribute('data-theme')") == attribute; }));
    // A view transition ends a few frames after the change: the program must outlive it.
    EXPECT_TRUE(ended() || settle());
    ASSERT_TRUE(runs());
    EXPECT_EQ(js("return document.documentElement.getAttribute('data-theme')"), attribute);
    EXPECT_EQ(js("return document.querySelector('[data-testid=theme] [aria-checked=true]')?.dataset.value"), theme);
    EXPECT_EQ(saved("theme"), theme);
    shot("theme-" + motion + "-" + theme);
  }
}

INSTANTIATE_TEST_SUITE_P(Motion, ThemeChange, ::testing::Values("full", "reduced"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// With full motion, everything that moves only then, once each: the launch
// intro, the first-run setup through its steps, the move from screen to
// screen through every section and Settings, a sheet, and the plan sheet.
class FullMotion : public Program {};

TEST_F(FullMotion, EveryScreenAndSheetOpensWhileTheProgramRuns) {
  open(json{{"motion", "full"}});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(js("return document.documentElement.dataset.motion"), "full");
  ASSERT_TRUE(wait_for([&] { return !exists("#intro"); })) << "the launch intro stayed";
  ASSERT_TRUE(runs());

  // The setup shows on a first start; its steps move in one by one.
  ASSERT_TRUE(wait_selector("[data-testid=setup-stage]"));
  std::vector<std::string> steps;
  while (exists("[data-testid=setup]") && steps.size() < 8) {
    const json step = js("return document.querySelector('[data-testid=setup-stage]')?.dataset.step ?? null");
    if (step.is_string() && (steps.empty() || steps.back() != step.get<std::string>()))
      steps.push_back(step.get<std::string>());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(runs()) << "in the setup at " << step;
    press("[data-testid=setup-next]");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] {
      return ended() || !exists("[data-testid=setup]") ||
             js("return document.querySelector('[data-testid=setup-stage]')?.dataset.step ?? null") != step;
    }));
  }
  EXPECT_GE(steps.size(), 2U) << ::testing::PrintToString(steps);
  ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=setup]"); }));
  ASSERT_TRUE(wait_for([&] { return saved("setupDone") == true; }));
  ASSERT_TRUE(runs());

  // Every section and Settings, each leaving screen sliding out as the next comes in.
  // Overview last: the program starts on it.
  const std::vector<std::string> names = {"projects", "caches",    "system",  "apps",
                                          "files",    "organizer", "history", "overview"};
  for (const std::string& name : names) {
    section(name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(settle()) << name;
    ASSERT_TRUE(runs()) << "on " << name;
  }
  press("[data-testid=settings-button]");
  ASSERT_TRUE(wait_selector("[data-testid=screen-settings]"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs()) << "on settings";

  // A sheet slides in and out.
  press("[data-testid=history-open]");
  ASSERT_TRUE(wait_selector("[data-testid=scan-history]"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs()) << "with the scan history sheet";
  shot("motion-sheet");
  press("[data-testid=scan-history] [data-testid=sheet-close]");
  ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=scan-history]"); }));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs()) << "after the scan history sheet";

  // The plan sheet over something ticked in Projects.
  section("projects");
  ASSERT_TRUE(wait_selector("[data-testid=entry-row]", 120s)) << "the projects list stayed empty";
  js("document.querySelector('[data-testid=entry-row]').click()");
  ASSERT_TRUE(wait_selector("[data-testid=item-row] .check"));
  if (!exists("[data-testid=item-row] .check[aria-checked=true]")) click("[data-testid=item-row] .check");
  ASSERT_TRUE(wait_selector("[data-testid=item-row] .check[aria-checked=true]"));
  ASSERT_TRUE(settle());
  press("[data-testid=review]");
  ASSERT_TRUE(wait_selector("[data-testid=plan-sheet]"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs()) << "with the plan sheet";
  shot("motion-plan-sheet");
  press("[data-testid=plan-sheet] [data-testid=sheet-close]");
  ASSERT_TRUE(wait_for([&] { return !exists("[data-testid=plan-sheet]"); }));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(runs()) << "after the plan sheet";
}

}  // namespace
}  // namespace kestu::e2e
