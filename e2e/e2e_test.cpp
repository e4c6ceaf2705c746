// The whole program the way a user meets it, under a private X server (run by
// testing/run_under_xvfb.sh with a temporary home): the built `kestu` started
// by WebKitWebDriver in a test run over a fixture home, one real scan, one
// clean and its undo, a refused command and navigation, and how closing the
// window ends the process. Each step waits for what it checks, never a fixed
// time; a screenshot of every step is kept in KESTU_E2E_SHOTS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/shell/demo/webdriver.h"
#include "testing/fixture_home.h"
#include "testing/testing.h"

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

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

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

  // Starts the driver and the program; `settings` (when given) is written as
  // the data folder's settings file first.
  void open(std::optional<json> settings = std::nullopt) {
    fs::create_directories(data());
    if (settings) {
      std::ofstream(data() / "settings.json") << settings->dump(2);
    }
    env_.emplace();
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_TEST", "1"));
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_DATA_DIR", data().string()));
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_ROOTS", home().string()));
    env_->push_back(std::make_unique<testing::ScopedEnv>("KESTU_AUTOMATION", "1"));
    env_->push_back(std::make_unique<testing::ScopedEnv>("LANG", "C.UTF-8"));
    auto driver = WebDriverProcess::start(dir_.path() / "driver.log");
    if (!driver) GTEST_SKIP() << "WebKitWebDriver could not start: " << driver.error();
    driver_.emplace(std::move(*driver));
    auto session = WebDriverSession::open(driver_->base(), program(), {});
    ASSERT_TRUE(session) << session.error() << "\n" << testing::read_file(dir_.path() / "driver.log");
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

  // Keeps a screenshot of the window as `name`.png in KESTU_E2E_SHOTS.
  void shot(const std::string& name) {
    const char* folder = std::getenv("KESTU_E2E_SHOTS");
    if (folder == nullptr || !session_) return;
    auto png = session_->get("/screenshot");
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

  void TearDown() override {
    if (session_) session_->close();
    session_.reset();
    driver_.reset();
    env_.reset();
  }

  testing::TempDir dir_;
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

TEST_F(Program, ClosingTheWindowEndsTheProgramWhenNoMenuBarItemIsShown) {
  open(json{{"menuBar", false}});
  if (HasFatalFailure() || IsSkipped()) return;
  // The program the driver started: the process of our binary whose data
  // folder is this test's.
  const auto running = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec) != fs::path(program())) continue;
      std::string environ;
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      environ.assign(std::istreambuf_iterator<char>(in), {});
      if (environ.find("KESTU_DATA_DIR=" + data().string() + std::string(1, '\0')) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(running());
  shot("09-before-close");
  (void)session_->remove("/window");
  EXPECT_TRUE(wait_for([&] { return !running(); }, 30s)) << "the program lived on after its window closed";
}

TEST_F(Program, OneScanFillsTheListsThenOneCleanIsUndoneByteForByte) {
  open();
  if (HasFatalFailure() || IsSkipped()) return;
  // The first start with no saved findings scans the roots by itself; a test
  // run over its own roots keeps the user's saved findings: no index.bin.
  ASSERT_TRUE(wait_for([&] { return fs::exists(data() / "scan-history.jsonl"); }, 120s));
  EXPECT_FALSE(fs::exists(data() / "index.bin"));
  shot("02-overview-after-scan");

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
  EXPECT_TRUE(wait_for([&] { return !exists("[data-testid=history-card] [data-testid=history-undo]"); }, 30s))
      << text("[data-testid=screen-history]");
  shot("08-after-undo");
}

}  // namespace
}  // namespace kestu::e2e
