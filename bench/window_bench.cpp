// The window benchmark: the built program in a test run under a private X
// server, started by bench/run.sh through testing/run_under_xvfb.sh, which
// passes it its settings as variables:
//
//   KESTU_PROGRAM      the built program
//   KESTU_BENCH_TREE   the synthetic home
//   KESTU_BENCH_PARTS  which parts to run, among "paint scan frames memory screens clicks list visits" (all
//                      when unset);
//                      "scroll" or "batches" run one half of "frames"
//   KESTU_BENCH_RUNS   how many runs each repeated figure takes (5 when unset;
//                      fewer only while developing, bench/run.sh never asks fewer)
//   KESTU_BENCH_VISITS what a round of "visits" shows (every screen when unset), screen words
//                      and "settings" and "plan" separated by spaces: "overview projects"
//                      compares one section with the whole round
//
// Each repeated figure is printed as "median X (min Y, max Z) of N runs".
//
// paint   First paint: the program started directly with a saved index of
//         2,000 findings and the tree as its roots; the time from the start of
//         the process to each trace mark, among them the page's first frame
//         (the "ui ready" trace line) and the first findings of the launch
//         scan sent to the window. One warm-up start, then each start and the
//         spread of every mark; then the same with empty roots, no walk
//         beside the start. Then first starts: each with a fresh, empty data
//         folder (no settings, no saved index), the spread of every mark,
//         "window created" the figure.
// scan    The whole scan of the tree in the window, through WebKitWebDriver,
//         a fresh program each run: its launch scan warms the caches, then the
//         Rescan button is clicked until the page shows the scan finished.
//         Per run and as spreads: the time in the window, to the first batch
//         in the page, the program's own scan time (its trace), and the peak
//         memory (VmHWM) of the program and of each of its WebKit processes.
// frames  The page's frame times in the window, with the probes
//         bench/page_frames.mjs uses on the browser mock (bench/frame_probes.js).
//         "scroll": each engine list flung for 5 s with 10,055 findings, the
//         projects list once a run and the spread of its median fps and worst
//         frame, every other list twice (the second tells a first-time cost
//         from the steady one). "batches": a rescan streaming 100 batches of
//         500 findings on the Overview and on Projects, a fresh page load each
//         run; the spread of the worst frame between the click and the scan
//         shown finished, and of the median fps.
// memory  A long session: the window with 10,055 findings, every screen
//         visited and the plan sheet opened and closed, 10 rounds, a fresh
//         program each session. The first session prints the resident memory
//         (VmRSS) of the web process and of the program after each round;
//         every session its web process growth from the first round to the
//         last; then the spread of the growth and of both after the last round.
// screens The Overview shown again and again, as a user flips through the
//         sections with the shortcuts: a home of eight projects with a year of
//         git activity and a few caches, scanned by the program; after one
//         visit of every section, 30 rounds of the Overview and History, then
//         in a fresh program 30 rounds of every section (Ctrl+1 to Ctrl+8).
//         Prints the web process's resident memory (VmRSS) after the warm-up
//         visit and every 5 rounds, and its growth after the last round (goal:
//         within 10 % of the warm-up figure).
// clicks  Clicks as a user makes them, in a normal run (not a test run: the
//         home, its XDG folders and nothing else set) on a home of about
//         30,000 files with eight git projects and a year of commits, 150
//         projects without git, a dozen Linux apps and caches, a fresh copy and program
//         each run: the section pills twice round, Review, Move to quarantine
//         and Undo from History three times, then Free now's Delete
//         permanently. Per click the ms from the click to the first frame
//         painted, to the frame that shows its change painted and the next one
//         (goal: within 100 ms), to the frame that shows it done, and the
//         longest frame until half a second after (goal: within 100 ms).
// list    The longest engine list of the same home, in a normal run, scrolled
//         from the top to the bottom and back 30 times: the web process's
//         resident memory warm and every 5 rounds (the least of readings over
//         10 s, once freed memory went back), and its growth (goal: within
//         10 % of the warm figure).
// visits  Every screen again and again, as a user clicks, in a normal run on
//         the same home: after one visit of every screen, 30 rounds of every
//         section by its pill, Settings by the header's button and the plan
//         sheet (a box ticked on Projects, Review, Cancel, the box unticked);
//         the web process's resident memory after the first visits and every
//         5 rounds (the least of readings over 10 s), its growth (goal: within
//         10 % of the first figure) and the largest change over 5 rounds in
//         the last 15 (goal: within 1 %).
#include "bench/sample_findings.h"
#include "bench/spread.h"
#include "platform/shell/demo/webdriver.h"
#include "service/index_file.h"
#include "service/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestu;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::Goal;
using bench::print_spread;
using platform::shell::demo::WebDriverProcess;
using platform::shell::demo::WebDriverSession;

constexpr int kSavedFindings = 2000;
constexpr int kScrollMs = 5000;
constexpr int kMemoryRounds = 10;
constexpr int kScreenRounds = 30;
// With 36 generated projects and 19 fixed findings: 10,055 findings to scroll,
// and 50,000 findings that a rescan sends in 100 batches of 500.
constexpr int kScrollRows = 10000;
constexpr int kBatchRows = 50000 - 55;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the benchmark: thrown, so that the driver and the program it started end with it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path make_temp_folder(const std::string& stem) {
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
  return pattern;
}

// A data folder with the first-run setup done and no menu-bar item, and, when
// `findings` > 0, a saved index of that many findings.
fs::path data_folder(const fs::path& parent, const std::string& name, int findings) {
  const fs::path data = parent / name;
  fs::create_directories(data);
  ::unsetenv("KESTU_TRACE");  // the program's trace, not the benchmark's own
  std::ofstream(data / "settings.json") << R"({"setupDone": true, "menuBar": false})";
  if (findings > 0) {
    auto svc = service::load_scan_service(data, nullptr, "/nonexistent", std::nullopt);
    svc->items.set(bench::sample_findings(findings));
    service::save_index(*svc);
    if (!fs::exists(data / "index.bin")) fail("the saved index was not written");
  }
  return data;
}

// The environment of a test run of the program over `roots` with `data`.
void set_run_environment(const fs::path& data, const fs::path& roots, bool automation) {
  ::setenv("KESTU_TEST", "1", 1);
  ::setenv("KESTU_DATA_DIR", data.c_str(), 1);
  ::setenv("KESTU_ROOTS", roots.c_str(), 1);
  ::setenv("KESTU_TRACE", "1", 1);
  if (automation) {
    ::setenv("KESTU_AUTOMATION", "1", 1);
  } else {
    ::unsetenv("KESTU_AUTOMATION");
  }
}

// --- Processes -------------------------------------------------------------

pid_t parent_of(pid_t pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t child = std::stoi(name);
    if (parent_of(child) == pid) out.push_back(child);
  }
  return out;
}

// The program process whose environment holds `variable` (NAME=value), or -1.
pid_t program_process_with(const fs::path& program, const std::string& variable) {
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != exe) continue;
    const std::string env = '\0' + read_text(entry.path() / "environ");
    if (env.find('\0' + variable + '\0') == std::string::npos) continue;
    return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// The program process running with `data` as its data folder, or -1.
pid_t program_process(const fs::path& program, const fs::path& data) {
  return program_process_with(program, "KESTU_DATA_DIR=" + data.string());
}

struct Memory {
  std::string name;
  double peak_mb = 0;
};

// The peak resident memory (VmHWM) of `pid`, by the name of its program.
std::optional<Memory> peak_memory(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  const std::string name = fs::read_symlink(proc / "exe", ec).filename().string();
  std::istringstream status(read_text(proc / "status"));
  for (std::string line; std::getline(status, line);) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kb) == 1) return Memory{name, kb / 1024.0};
  }
  return std::nullopt;
}

// The resident memory (VmRSS) of `pid` in MB; -1 when it is gone.
double resident_mb(pid_t pid) {
  std::istringstream status(read_text(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) return kb / 1024.0;
  }
  return -1;
}

// The child of `pid` running the program named `name`, or -1.
pid_t child_named(pid_t pid, const std::string& name) {
  for (pid_t child : children_of(pid)) {
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(child) / "exe", ec).filename() == name) return child;
  }
  return -1;
}

// --- Figures ---------------------------------------------------------------

// The median fps, 95th percentile and worst of a run of frame times (ms).
struct FrameFigures {
  long fps = 0;
  double p95 = 0, worst = 0;
};

FrameFigures frame_figures(std::vector<double> frames) {
  if (frames.empty()) return {};
  std::sort(frames.begin(), frames.end());
  const auto at = [&](double share) { return frames[static_cast<std::size_t>(std::floor(frames.size() * share))]; };
  const double median = at(0.5);
  return {median > 0 ? std::lround(1000 / median) : 0L, at(0.95), frames.back()};
}

// The same figures as bench/page_frames.mjs gives for a run of frame times.
std::string frame_line(const std::string& label, const std::vector<double>& frames, const std::string& hud) {
  const FrameFigures f = frame_figures(frames);
  const auto over = [&](double ms) {
    return static_cast<long>(std::count_if(frames.begin(), frames.end(), [&](double f) { return f > ms; }));
  };
  char out[512];
  std::snprintf(out, sizeof out,
                "  %-26s %3ld fps median · p95 %.1f ms · worst %.1f ms · %ld/%zu frames over 16.7 ms · %ld over 33.4 "
                "ms%s%s%s",
                label.c_str(), f.fps, f.p95, f.worst, over(17.7), frames.size(), over(33.4),
                hud.empty() ? "" : "  [overlay: ", hud.c_str(), hud.empty() ? "" : "]");
  return out;
}

// --- First paint -----------------------------------------------------------

// The trace lines of a start, in the order they come, with their labels.
struct Mark {
  const char* line;
  const char* label;
};
constexpr Mark kMarks[] = {
    {"] main", "main (the program's first trace line)"},
    {"] setup", "setup (application context built)"},
    {"] window created", "window created"},
    {" Started", "page load started"},
    {" Finished", "page load finished"},
    {"] ui ready", "first frame (ui ready)"},
    {"first findings sent to the window", "first findings of the launch scan sent"},
};
constexpr std::size_t kMarkCount = std::size(kMarks);
constexpr std::size_t kWindowCreated = 2, kUiReady = 5, kFirstFindings = 6;

// Milliseconds from the spawn to each mark; -1 for a mark not seen.
using StartTimes = std::array<double, kMarkCount>;

// Reads `fd` line by line until `stop` says so or `limit` passes; `line` gets
// each whole line with the milliseconds since `start`.
void read_lines(int fd, Clock::time_point start, std::chrono::milliseconds limit,
                const std::function<bool(const std::string&, double)>& line) {
  std::string pending;
  char buf[8192];
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    const double at = ms_since(start);
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string whole = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line(whole, at)) return;
    }
  }
}

// Whether a start waits for the launch scan's first findings.
enum class Findings { Wait, None };

// One start of the program with `data` and `roots`; ended once the first
// frame (and the first findings, when awaited) came.
StartTimes start_once(const fs::path& program, const fs::path& roots, const fs::path& data, Findings findings) {
  set_run_environment(data, roots, false);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) fail("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::string binary = program.string();
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (spawned != 0) fail("the program could not be started");

  StartTimes times;
  times.fill(-1);
  std::string log;
  read_lines(pipefd[0], start, std::chrono::seconds(60), [&](const std::string& line, double at) {
    log += line + '\n';
    for (std::size_t i = 0; i < kMarkCount; ++i) {
      if (times[i] < 0 && line.find(kMarks[i].line) != std::string::npos) times[i] = at;
    }
    return times[kUiReady] >= 0 && (findings == Findings::None || times[kFirstFindings] >= 0);
  });
  // The program and its WebKit processes, which share the pipe, end before the next start.
  ::kill(pid, SIGTERM);
  read_lines(pipefd[0], start, std::chrono::seconds(20), [](const std::string&, double) { return false; });
  ::close(pipefd[0]);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (times[kUiReady] < 0 || (findings == Findings::Wait && times[kFirstFindings] < 0))
    fail("the program did not paint or send findings:\n" + log);
  return times;
}

// The data folder of a start: set up with a saved index of 2,000 findings,
// or fresh and empty, as on the very first start.
enum class Data { Saved, Fresh };

// Starts (after one to warm the caches), a data folder of their own each;
// prints each and the spread of every mark, `figure` with its goal.
void paint_starts(const fs::path& program, const fs::path& roots, const fs::path& work, const std::string& name,
                  Data data, Findings findings, std::size_t figure, Goal goal) {
  const auto folder = [&](int run) {
    const std::string each = name + "-" + std::to_string(run);
    if (data == Data::Saved) return data_folder(work, each, kSavedFindings);
    fs::create_directories(work / each);
    return work / each;
  };
  (void)start_once(program, roots, folder(0), findings);
  std::array<std::vector<double>, kMarkCount> seen;
  for (int run = 1; run <= bench::bench_runs(); ++run) {
    const StartTimes t = start_once(program, roots, folder(run), findings);
    std::printf("  start %d: window created %.0f ms, first frame %.0f ms", run, t[kWindowCreated], t[kUiReady]);
    if (findings == Findings::Wait) std::printf(", first findings %.0f ms", t[kFirstFindings]);
    std::printf("\n");
    for (std::size_t i = 0; i < kMarkCount; ++i) {
      if (t[i] >= 0) seen[i].push_back(t[i]);
    }
  }
  std::printf("  ms from the process start:\n");
  for (std::size_t i = 0; i < kMarkCount; ++i) {
    // Findings not waited for come only now and then before the start ends.
    if (seen[i].empty() || (i == kFirstFindings && findings == Findings::None)) continue;
    print_spread(kMarks[i].label, seen[i], "ms", 0, i == figure ? std::optional(goal) : std::nullopt);
  }
}

void first_paint(const fs::path& program, const fs::path& tree, const fs::path& work) {
  std::printf("first paint: the program started with a saved index of %d findings, roots %s\n", kSavedFindings,
              tree.c_str());
  paint_starts(program, tree, work, "paint", Data::Saved, Findings::Wait, kUiReady, Goal{1000});
  // The same with roots that hold nothing to walk: the page's start without a
  // launch scan competing for the processor.
  const fs::path empty = work / "paint-empty-roots";
  fs::create_directories(empty);
  std::printf("first paint: the same with empty roots (no walk beside the start)\n");
  paint_starts(program, empty, work, "paint-empty", Data::Saved, Findings::None, kUiReady, Goal{1000});
  std::printf("first start: the program started with a fresh, empty data folder each time, roots %s\n", tree.c_str());
  paint_starts(program, tree, work, "first", Data::Fresh, Findings::None, kWindowCreated, Goal{300});
}

// --- The program under WebKitWebDriver --------------------------------------

class Window {
 public:
  Window(const fs::path& program, const fs::path& data, const fs::path& roots, const fs::path& log) : log_(log) {
    set_run_environment(data, roots, true);
    open(program);
  }
  // A normal run (not a test run) over `home`, which the caller made the environment's.
  Window(const fs::path& program, const fs::path& log) : log_(log) { open(program); }
  ~Window() {
    session_.reset();
    driver_.reset();
  }

  void open(const fs::path& program) {
    auto driver = WebDriverProcess::start(log_);
    if (!driver) fail("WebKitWebDriver could not start: " + driver.error());
    driver_.emplace(std::move(*driver));
    auto session = WebDriverSession::open(driver_->base(), program.string(), {});
    if (!session) fail("no session: " + session.error() + "\n" + read_text(log_));
    session_.emplace(std::move(*session));
    if (auto set = session_->post("/timeouts", {{"script", 55000}}); !set) fail(set.error());
    wait(
        R"js(return document.readyState === 'complete' && document.querySelector('[data-testid=scan-status]') !== null)js");
  }

  json js(const std::string& script, const json& args = json::array()) {
    auto value = session_->execute(script, args);
    if (!value) fail(value.error() + " in " + script);
    return *value;
  }

  // Runs `body` (an async function body) in the page; answers its value or the error.
  std::expected<json, std::string> try_async(const std::string& body, const json& args = json::array()) {
    auto value = session_->execute_async(
        "const done = arguments[arguments.length - 1]; const args = arguments;"
        "(async () => {" +
            body + "})().then(done, (e) => done({error: String(e && e.message || e)}));",
        args);
    if (!value) return std::unexpected(value.error() + " in " + body);
    if (value->is_object() && value->contains("error"))
      return std::unexpected((*value)["error"].dump() + " in " + body);
    return *value;
  }

  json js_async(const std::string& body, const json& args = json::array()) {
    auto value = try_async(body, args);
    if (!value) fail(value.error());
    return *value;
  }

  // Waits in the page until `condition` (a function body) is true, a frame at
  // a time; each call to the driver waits at most 45 s (its HTTP limit is 60).
  void wait(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(170)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // The driver now and then cannot read an answer of a busy page: a wait is asked again.
      const auto ok = try_async("const ok = () => { " + condition +
                                " };"
                                "const end = performance.now() + 45000;"
                                "while (!ok()) {"
                                "  if (performance.now() > end) return false;"
                                "  await new Promise((r) => requestAnimationFrame(r));"
                                "}"
                                "return true;");
      if (ok && *ok == true) return;
      if (Clock::now() > deadline) fail("waited in vain for: " + condition + (ok ? "" : "\n" + ok.error()));
    }
  }

  // The page has a finished scan on show.
  void wait_scan_finished() {
    wait(
        R"js(return (document.querySelector('[data-testid=announcer]')?.textContent ?? '').startsWith('Scan finished') && document.querySelector('.status-dot.is-scanning') === null)js");
  }

  void go(const std::string& search) {
    const json here = session_->get("/url").value_or(json());
    if (!here.is_string()) fail("the window has no address");
    std::string url = here.get<std::string>();
    url = url.substr(0, url.find_first_of("?#")) + search;
    if (auto went = session_->post("/url", {{"url", url}}); !went) fail(went.error());
    wait(
        R"js(return document.readyState === 'complete' && document.querySelector('[data-testid=scan-status]') !== null)js");
  }

  // Opens a section from the header, through "More" when the bar folded it.
  void section(const std::string& screen) {
    js_async(R"js(
const pill = `[data-screen=${args[0]}]`;
const shown = [...document.querySelectorAll(pill)].find((e) => e.offsetParent);
if (shown) {
  shown.click();
} else {
  document.querySelector('[data-testid=more]').click();
  await new Promise((r) => requestAnimationFrame(r));
  document.querySelector(`[role=menu] ${pill}`).click();
}
)js",
             json::array({screen}));
    wait("return document.querySelector('[data-testid=screen-" + screen + "]') !== null");
  }

  struct Rescan {
    double first = -1;  // ms from the click to the first batch in the page (files counted while scanning)
    double total = 0;   // ms from the click to the frame that shows the scan finished
  };

  // Clicks Rescan and waits until the page shows the scan finished. The page
  // is watched for changes rather than once a frame: a page busy with batches
  // may show no frame between the first one and the end.
  Rescan rescan() {
    const json t = js_async(R"js(
const scanning = () => document.querySelector('.status-dot.is-scanning') !== null;
const counted = () => /· [1-9][\d,]* files/.test(document.querySelector('[data-testid=scan-status]')?.textContent ?? '');
const announced = () => (document.querySelector('[data-testid=announcer]')?.textContent ?? '').startsWith('Scan finished');
const t0 = performance.now();
let started = false;
let first = -1;
await new Promise((resolve, reject) => {
  const check = () => {
    if (scanning()) started = true;
    if (started && first < 0 && scanning() && counted()) first = performance.now() - t0;
    if (started && announced() && !scanning()) {
      observer.disconnect();
      resolve();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class'] });
  setTimeout(() => reject(new Error('the scan did not finish in 45 s')), 45000);
  document.querySelector('[data-testid=rescan]').click();
  check();
});
await new Promise((r) => requestAnimationFrame(r));
return { first, total: performance.now() - t0 };
)js");
    return {t["first"].get<double>(), t["total"].get<double>()};
  }

  void toggle_overlay() {
    js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'F', ctrlKey: true, shiftKey: true, bubbles: true}))");
  }

  // Starts recording every animation frame with the probes the page benchmark
  // uses; `take_frames` answers and clears them. Again after each page load.
  void record_frames() { js(read_text(KESTU_FRAME_PROBES) + "\nwindow.__kestuProbes.record();"); }
  std::vector<double> take_frames() { return js("return window.__frames.take()").get<std::vector<double>>(); }
  std::string hud() {
    const json text = js("return document.querySelector('[data-testid=perf-hud]')?.textContent ?? ''");
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  const fs::path& log() const { return log_; }

 private:
  fs::path log_;
  std::optional<WebDriverProcess> driver_;
  std::optional<WebDriverSession> session_;
};

// --- The whole scan in the window ------------------------------------------

// The last "scan N: ... total S s" and "scan N: first findings ... after M ms" lines of the log.
std::pair<double, double> traced_scan(const fs::path& log) {
  const std::string text = read_text(log);
  double total = -1, first = -1;
  const std::regex total_line(R"(scan \d+: .* total ([\d.]+) s)");
  const std::regex first_line(R"(scan \d+: first findings sent to the window after (\d+) ms)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), total_line); it != std::sregex_iterator(); ++it)
    total = std::stod((*it)[1]) * 1000;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), first_line); it != std::sregex_iterator(); ++it)
    first = std::stod((*it)[1]);
  return {total, first};
}

void whole_scan(const fs::path& program, const fs::path& tree, const fs::path& work) {
  std::printf(
      "whole scan of %s in the window (a fresh program each run; after its launch scan, Rescan clicked until the "
      "page shows the scan finished)\n",
      tree.c_str());
  std::vector<double> in_window, first_batch, traced;
  std::map<std::string, std::vector<double>> peaks;  // VmHWM in MB by program name
  for (int run = 1; run <= bench::bench_runs(); ++run) {
    const std::string name = "scan-" + std::to_string(run);
    const fs::path data = data_folder(work, name, 0);
    Window window(program, data, tree, work / ("driver-" + name + ".log"));
    window.wait_scan_finished();  // the launch scan warms the caches
    const Window::Rescan t = window.rescan();
    const auto [traced_total, traced_first] = traced_scan(window.log());
    std::printf(
        "  run %d: %.0f ms in the window (first batch in the page %.0f ms); the program's scan %.0f ms (first "
        "findings sent %.0f ms); peak",
        run, t.total, t.first, traced_total, traced_first);
    in_window.push_back(t.total);
    first_batch.push_back(t.first);
    traced.push_back(traced_total);
    const pid_t pid = program_process(program, data);
    if (pid < 0) fail("the program's process was not found");
    std::vector<pid_t> all{pid};
    for (pid_t child : children_of(pid)) all.push_back(child);
    for (pid_t each : all) {
      if (auto m = peak_memory(each)) {
        peaks[m->name].push_back(m->peak_mb);
        std::printf(" %s %.1f MB", m->name.c_str(), m->peak_mb);
      }
    }
    std::printf("\n");
  }
  print_spread("the scan in the window", in_window, "ms");
  print_spread("first batch in the page", first_batch, "ms");
  print_spread("the program's own scan (its trace)", traced, "ms");
  for (const auto& [name, mb] : peaks) {
    print_spread(name + " peak (VmHWM)", mb, "MB", 1, name == "kestu" ? std::optional(Goal{150}) : std::nullopt);
  }
}

// --- Frame times in the window ---------------------------------------------

void scroll_lists(Window& window);
void batch_frames(Window& window);

void frame_times(const fs::path& program, const fs::path& work, bool scroll, bool batches) {
  // Roots with a few plain files: the scan counts files but finds nothing, so
  // the lists hold only the generated findings.
  const fs::path roots = work / "frames-roots";
  fs::create_directories(roots);
  for (int i = 0; i < 8; ++i) std::ofstream(roots / ("note-" + std::to_string(i) + ".txt")) << "kestu";
  const fs::path data = data_folder(work, "frames", 0);
  Window window(program, data, roots, work / "driver-frames.log");
  std::printf("page frames: the program's window (WebKitGTK under Xvfb), 1320x860\n");

  if (scroll) scroll_lists(window);
  if (batches) batch_frames(window);
}

void scroll_lists(Window& window) {
  window.go("?rows=" + std::to_string(kScrollRows));
  window.record_frames();
  window.wait_scan_finished();
  window.toggle_overlay();
  const int flings = bench::bench_runs();
  std::printf("scrolling each engine list for %d s (rows=%d, %d findings); projects %d times, the others twice\n",
              kScrollMs / 1000, kScrollRows, kScrollRows + 55, flings);
  std::vector<double> fps, worst;
  for (const std::string screen : {"projects", "caches", "system", "apps", "files"}) {
    window.section(screen);
    window.wait("return document.querySelector('[data-testid=screen-" + screen +
                "] [data-testid=engine-list]') !== null");
    window.js_async("await new Promise((r) => setTimeout(r, 300));");
    window.take_frames();
    // 90 px a frame (a fast fling), down to the end and back up; then again,
    // which tells a first-time cost from the steady one.
    const int passes = screen == "projects" ? flings : 2;
    for (int pass = 1; pass <= passes; ++pass) {
      window.take_frames();
      const json rows = window.js_async("return await window.__kestuProbes.fling(args[0]);", json::array({kScrollMs}));
      const auto frames = window.take_frames();
      const std::string again = pass == 1 ? "" : passes == 2 ? ", again" : ", fling " + std::to_string(pass);
      const std::string label = screen + again + " (" + rows.dump() + " rows drawn)";
      std::printf("%s\n", frame_line(label, frames, window.hud()).c_str());
      if (screen == "projects") {
        const FrameFigures f = frame_figures(frames);
        fps.push_back(static_cast<double>(f.fps));
        worst.push_back(f.worst);
      }
    }
  }
  print_spread("projects list: median fps of a fling", fps, "fps", 0, Goal{30, true});
  print_spread("projects list: worst frame of a fling", worst, "ms", 0, Goal{100});
}

void batch_frames(Window& window) {
  std::printf(
      "a rescan streaming 100 batches of 500 findings (rows=%d, %d findings, sent as fast as the window takes "
      "them), frames from the click to the scan shown finished, the page loaded anew each run\n",
      kBatchRows, kBatchRows + 55);
  for (const std::string screen : {"overview", "projects"}) {
    std::vector<double> fps, worst;
    for (int run = 1; run <= bench::bench_runs(); ++run) {
      window.go("?rows=" + std::to_string(kBatchRows));
      window.record_frames();
      window.wait_scan_finished();
      window.section(screen);
      window.js_async("await new Promise((r) => setTimeout(r, 300));");
      window.toggle_overlay();
      window.take_frames();
      const Window::Rescan t = window.rescan();
      // The frame that showed the end is recorded at the next one.
      window.js_async("await new Promise((r) => requestAnimationFrame(r));");
      const auto frames = window.take_frames();
      std::printf(
          "  (%s, run %d: first batch in the page %.0f ms after the click, the scan shown finished at %.0f ms)\n",
          screen.c_str(), run, t.first, t.total);
      std::printf("%s\n", frame_line("while on " + screen, frames, window.hud()).c_str());
      const FrameFigures f = frame_figures(frames);
      fps.push_back(static_cast<double>(f.fps));
      worst.push_back(f.worst);
    }
    print_spread("on " + screen + ": worst frame", worst, "ms", 0, Goal{100});
    print_spread("on " + screen + ": median fps", fps, "fps");
  }
}

// --- Memory over a long session --------------------------------------------

struct Session {
  double growth = 0;              // % of the web process from round 1 to the last
  double web_mb = 0, own_mb = 0;  // VmRSS after the last round
};

// One session in a fresh program; `rounds` prints the memory after each round.
Session memory_session(const fs::path& program, const fs::path& work, int number, bool rounds) {
  const fs::path roots = work / "memory-roots";
  fs::create_directories(roots);
  std::ofstream(roots / "note.txt") << "kestu";
  const std::string name = "memory-" + std::to_string(number);
  const fs::path data = data_folder(work, name, 0);
  Window window(program, data, roots, work / ("driver-" + name + ".log"));
  window.go("?rows=" + std::to_string(kScrollRows));
  window.wait_scan_finished();
  const pid_t pid = program_process(program, data);
  if (pid < 0) fail("the program's process was not found");
  const pid_t web = child_named(pid, "WebKitWebProcess");
  if (web < 0) fail("the web process was not found");
  if (rounds) {
    std::printf("  session %d, after each round:\n", number);
    std::printf("  %-10s %16s %12s\n", "round", "web process MB", "kestu MB");
    std::printf("  %-10s %16.1f %12.1f\n", "start", resident_mb(web), resident_mb(pid));
  }
  std::vector<double> web_mb, own_mb;
  for (int round = 1; round <= kMemoryRounds; ++round) {
    for (const char* screen : {"overview", "projects", "caches", "system", "apps", "files", "organizer", "history"})
      window.section(screen);
    window.js("document.querySelector('[data-testid=settings-button]').click()");
    window.wait("return document.querySelector('[data-testid=screen-settings]') !== null");
    window.section("projects");
    window.wait("return document.querySelector('[data-testid=review]') !== null");
    window.js("document.querySelector('[data-testid=review]').click()");
    window.wait("return document.querySelector('[data-testid=plan-list] [data-testid=plan-row]') !== null");
    window.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}))");
    window.wait(
        "return [...document.querySelectorAll('[data-testid=plan-sheet]')].every((e) => e.closest('.is-ghost'))");
    window.section("overview");
    // Let the page settle (and its collector run) before reading.
    window.js_async("await new Promise((r) => setTimeout(r, 1000));");
    web_mb.push_back(resident_mb(web));
    own_mb.push_back(resident_mb(pid));
    if (rounds) std::printf("  %-10d %16.1f %12.1f\n", round, web_mb.back(), own_mb.back());
  }
  const Session out{web_mb.front() > 0 ? (web_mb.back() / web_mb.front() - 1) * 100 : 0, web_mb.back(), own_mb.back()};
  std::printf("  session %d: web process %.1f MB after round 1, %.1f MB after round %d (%+.1f %%); kestu %.1f MB",
              number, web_mb.front(), out.web_mb, kMemoryRounds, out.growth, out.own_mb);
  if (auto peak = peak_memory(pid)) std::printf("; peaks (VmHWM) kestu %.1f MB", peak->peak_mb);
  if (auto peak = peak_memory(web)) std::printf(", web process %.1f MB", peak->peak_mb);
  std::printf("\n");
  return out;
}

void memory_rounds(const fs::path& program, const fs::path& work) {
  std::printf(
      "memory over a long session: %d findings; each round visits every screen and opens and closes the plan "
      "sheet, %d rounds a session, a fresh program each session\n",
      kScrollRows + 55, kMemoryRounds);
  std::vector<double> growth, web_mb, own_mb;
  for (int number = 1; number <= bench::bench_runs(); ++number) {
    const Session s = memory_session(program, work, number, number == 1);
    growth.push_back(s.growth);
    web_mb.push_back(s.web_mb);
    own_mb.push_back(s.own_mb);
  }
  print_spread("web process growth, round 1 to " + std::to_string(kMemoryRounds), growth, "%", 1, Goal{25});
  print_spread("web process after round " + std::to_string(kMemoryRounds), web_mb, "MB", 1);
  print_spread("kestu after round " + std::to_string(kMemoryRounds), own_mb, "MB", 1);
}

// --- The Overview shown again and again ------------------------------------

// A home of eight projects, each a git repository whose reflog holds a year of
// commits on about half the days, with its dependency or build folder, and a
// few caches: the Overview's calendar, biggest wins and dials all have
// something to draw. The same tree for the same day.
fs::path activity_home(const fs::path& work, const std::string& name = "activity-home") {
  const fs::path home = work / name;
  std::uint64_t seed = 52;
  const auto next = [&seed] {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  const auto files = [&](const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i)
      write(folder / ("d" + std::to_string(i / 50)) / ("f" + std::to_string(i) + ".js"),
            std::string(20 + next() % 400, 'x'));
  };
  struct Project {
    const char* name;
    const char* marker;
    const char* marker_text;
    const char* output;
    int idle_days;  // days since the last commit
  };
  const Project projects[] = {
      {"webapp", "package.json", R"({"name": "webapp"})", "node_modules", 0},
      {"api", "package.json", R"({"name": "api"})", "node_modules", 0},
      {"engine", "Cargo.toml", "[package]\nname = \"engine\"\n", "target", 3},
      {"site", "package.json", R"({"name": "site"})", "node_modules", 10},
      {"tools", "pyproject.toml", "[project]\nname = \"tools\"\n", ".venv", 40},
      {"mobile", "package.json", R"({"name": "mobile"})", "node_modules", 5},
      {"infra", "package.json", R"({"name": "infra"})", "node_modules", 90},
      {"parser", "Cargo.toml", "[package]\nname = \"parser\"\n", "target", 0},
  };
  const auto hex = [&] {
    char out[41];
    for (int i = 0; i < 40; ++i) out[i] = "0123456789abcdef"[next() % 16];
    out[40] = 0;
    return std::string(out);
  };
  const long now = static_cast<long>(std::time(nullptr));
  for (const Project& p : projects) {
    const fs::path root = home / "code" / p.name;
    write(root / p.marker, p.marker_text);
    write(root / ".gitignore", std::string(p.output) + "/\n");
    files(root / p.output, 2000);
    files(root / "src", 40);
    const fs::path git = root / ".git";
    write(git / "HEAD", "ref: refs/heads/main\n");
    write(git / "config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n");
    write(git / "refs/heads/main", hex() + "\n");
    write(git / "index", "");
    fs::create_directories(git / "objects");
    std::string reflog;
    for (int day = 365; day > p.idle_days; --day) {
      if (next() % 100 >= 45) continue;
      const int commits = std::array{1, 1, 2, 3, 5, 8}[next() % 6];
      for (int c = 0; c < commits; ++c) {
        const long at = now - day * 86400L + static_cast<long>(next() % 80000);
        reflog += hex() + " " + hex() + " Dev <dev@example.org> " + std::to_string(at) + " +0000\tcommit: change\n";
      }
    }
    write(git / "logs/HEAD", reflog);
  }
  files(home / ".npm/_cacache/content-v2", 2000);
  files(home / ".cache/pip/http", 1500);
  return home;
}

// Sets the times of `path` to `days` days ago.
void age_path(const fs::path& path, int days) {
  const std::time_t at = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  const timespec times[2] = {{at, 0}, {at, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The home of a developer as a user has it: the activity home's eight git
// projects with a year of commits and its caches, 150 smaller projects without
// git, their files dated months back (each with its node_modules), and a dozen
// Linux applications installed in the user's own folders, last used long ago,
// with their settings and data. About 30,000 files.
fs::path real_home(const fs::path& work, const std::string& name) {
  const fs::path home = activity_home(work, name);
  const auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  for (int p = 0; p < 150; ++p) {
    const fs::path root = home / "work" / ("app-" + std::to_string(p));
    const int days = 60 + (p * 37) % 400;
    write(root / "package.json", R"({"name": "app-)" + std::to_string(p) + R"("})");
    write(root / "src/index.js", "export default 1;\n");
    for (int k = 0; k < 60; ++k) {
      const fs::path file =
          root / "node_modules" / ("pkg-" + std::to_string(k % 12)) / ("m" + std::to_string(k) + ".js");
      write(file, std::string(200 + (p * 31 + k * 17) % 3000, 'x'));
      age_path(file, days);
      age_path(file.parent_path(), days);
    }
    for (const char* each : {"package.json", "src/index.js", "src", "node_modules", ""}) age_path(root / each, days);
  }
  const char* const apps[] = {"chartmaker", "notepadx", "pixelforge", "tunebox",   "mapview",  "termplus",
                              "dbstudio",   "gitlens",  "mailbird",   "voicenote", "synthlab", "codeshot"};
  for (const char* app : apps) {
    const fs::path bin = home / ".local/bin" / app;
    write(bin, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin, fs::perms::owner_all, fs::perm_options::add);
    const fs::path entry = home / ".local/share/applications" / (std::string(app) + ".desktop");
    write(entry, std::string("[Desktop Entry]\nType=Application\nName=") + app + "\nExec=" + bin.string() +
                     " %U\nIcon=" + app + "\nCategories=Utility;\n");
    for (int k = 0; k < 40; ++k) {
      write(home / ".config" / app / ("state-" + std::to_string(k) + ".json"), std::string(500, 'c'));
      write(home / ".local/share" / app / "data" / ("blob-" + std::to_string(k)), std::string(4000, 'd'));
    }
    for (const fs::path& each : {bin, entry, home / ".config" / app, home / ".local/share" / app}) age_path(each, 200);
  }
  return home;
}

const char* const kSections[] = {"overview", "projects", "caches", "system", "apps", "files", "organizer", "history"};

// Shows a section with its shortcut (Ctrl+1 to Ctrl+8) and waits until it is
// the only screen, then a moment, as a user looks before the next one.
void show_section(Window& window, int index) {
  window.js(
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: String(arguments[0]), ctrlKey: true, bubbles: true, "
      "cancelable: true}))",
      json::array({index + 1}));
  window.wait(std::string("return document.querySelector('[data-testid=screen-") + kSections[index] +
              "]') !== null && document.querySelectorAll('.screen-frame').length === 1");
  window.js_async("await new Promise((r) => setTimeout(r, 150));");
}

// One fresh program on the activity home: every section once, then `rounds`
// rounds of the sections named by their shortcut indexes.
void screen_rounds(const fs::path& program, const fs::path& work, const fs::path& home, const std::string& name,
                   const std::vector<int>& round) {
  const fs::path data = data_folder(work, "screens-" + name, 0);
  Window window(program, data, home, work / ("driver-screens-" + name + ".log"));
  window.wait_scan_finished();
  const pid_t pid = program_process(program, data);
  if (pid < 0) fail("the program's process was not found");
  const pid_t web = child_named(pid, "WebKitWebProcess");
  if (web < 0) fail("the web process was not found");
  const auto settle = [&] { window.js_async("await new Promise((r) => setTimeout(r, 1000));"); };
  for (int index = 0; index < 8; ++index) show_section(window, index);
  show_section(window, 0);
  settle();
  const double warm = resident_mb(web);
  std::string names;
  for (int index : round) names += std::string(names.empty() ? "" : ", ") + kSections[index];
  std::printf("  %s, each round: %s\n", name.c_str(), names.c_str());
  std::printf("  %-10s %16s %12s\n", "round", "web process MB", "kestu MB");
  std::printf("  %-10s %16.1f %12.1f\n", "warm", warm, resident_mb(pid));
  double last = warm;
  for (int number = 1; number <= kScreenRounds; ++number) {
    for (int index : round) show_section(window, index);
    if (number % 5 != 0) continue;
    settle();
    last = resident_mb(web);
    std::printf("  %-10d %16.1f %12.1f\n", number, last, resident_mb(pid));
  }
  const double growth = (last / warm - 1) * 100;
  std::printf("  %s: web process %.1f MB warm, %.1f MB after round %d (%+.1f %%)\n", name.c_str(), warm, last,
              kScreenRounds, growth);
  print_spread("web process growth, " + name, {growth}, "%", 1, Goal{10});
}

void overview_rounds(const fs::path& program, const fs::path& work) {
  const fs::path home = activity_home(work);
  std::printf(
      "the Overview shown again and again: a home of 8 projects with a year of git activity; after one visit of "
      "every section, %d rounds in a fresh program each, the web process's memory after the warm-up and every 5 "
      "rounds\n",
      kScreenRounds);
  screen_rounds(program, work, home, "Overview and History", {0, 7});
  screen_rounds(program, work, home, "every section", {0, 1, 2, 3, 4, 5, 6, 7});
}

// --- Clicks and a long list in a normal run ----------------------------------

// The program's environment of a normal run over `home`: the home, its XDG
// folders and no test override; WebDriver may drive the window. Set back as it
// was when it ends.
class NormalRun {
 public:
  explicit NormalRun(const fs::path& home) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    for (const char* name : {"KESTU_TEST", "KESTU_ROOTS", "KESTU_DATA_DIR", "KESTU_TRACE"}) ::unsetenv(name);
    ::setenv("KESTU_AUTOMATION", "1", 1);
    // Set up once, no menu-bar item, no login item, no report, no update check.
    const fs::path data = home / ".local/share" / "app.kestu.desktop";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << R"({"setupDone": true, "welcomed": true, "startupNoticed": true, "menuBar": false, "launchAtLogin": false, )"
        << R"("reports": "off", "updateCheck": false, "updateInstall": false, "freeAfter": "7d"})";
  }
  ~NormalRun() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  NormalRun(const NormalRun&) = delete;
  NormalRun& operator=(const NormalRun&) = delete;

 private:
  static constexpr const char* kNames[] = {"HOME",           "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                           "XDG_CACHE_HOME", "KESTU_TEST",    "KESTU_ROOTS",
                                           "KESTU_DATA_DIR", "KESTU_TRACE",   "KESTU_AUTOMATION"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// What one click gave, in ms from the click: the first frame painted after it,
// the frame that showed its change painted and the one after that, the frame
// that showed it done, and the longest frame from the click to half a second
// after it was done.
struct Click {
  double first = 0, change = 0, next = 0, done = 0, worst = 0;
};

// Clicks in the page (`click`, a statement) and follows the frames: `changed`
// and `done` are expressions over the page. Each animation frame's start is
// recorded; a frame's change is painted by the start of the next frame.
Click click_frames(Window& window, const std::string& click, const std::string& changed, const std::string& done) {
  const json t = window.js_async(R"js(
for (const toast of document.querySelectorAll('[data-testid=toast]')) toast.__before = true;
const frames = [];
let stop = false;
const t0 = performance.now();
const tick = () => { frames.push(performance.now() - t0); if (!stop) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
let changedAt = -1, doneAt = -1;
let resolve;
const finished = new Promise((r) => { resolve = r; });
const check = () => {
  const now = performance.now() - t0;
  if (changedAt < 0 && ()js" + changed +
                                 R"js()) changedAt = now;
  if (changedAt >= 0 && doneAt < 0 && ()js" +
                                 done + R"js()) { doneAt = now; resolve(); }
};
const observer = new MutationObserver(check);
observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
)js" + click + R"js(;
check();
const limit = setTimeout(resolve, 40000);
await finished;
clearTimeout(limit);
observer.disconnect();
if (doneAt < 0) throw new Error('the click did not finish in 40 s');
const settled = performance.now() - t0 + 500;
while (performance.now() - t0 < settled || frames.filter((f) => f > doneAt).length < 3) await new Promise((r) => requestAnimationFrame(r));
stop = true;
const after = (at, n) => { const i = frames.findIndex((f) => f > at); return i < 0 || i + n >= frames.length ? -1 : frames[i + n]; };
let worst = frames[0];
for (let i = 1; i < frames.length && frames[i - 1] <= doneAt + 500; ++i) worst = Math.max(worst, frames[i] - frames[i - 1]);
return { first: frames[1], change: after(changedAt, 1), next: after(changedAt, 2), done: after(doneAt, 1), worst };
)js");
  return {t["first"].get<double>(), t["change"].get<double>(), t["next"].get<double>(), t["done"].get<double>(),
          t["worst"].get<double>()};
}

struct ClickFigures {
  std::vector<double> first, change, next, done, worst;
  void add(const Click& c) {
    first.push_back(c.first);
    change.push_back(c.change);
    next.push_back(c.next);
    done.push_back(c.done);
    worst.push_back(c.worst);
  }
};

void print_click(const std::string& name, const Click& c) {
  std::printf(
      "    %-22s first frame %4.0f ms · change painted %4.0f ms, next frame %4.0f ms · done %4.0f ms · worst "
      "frame %4.0f ms\n",
      name.c_str(), c.first, c.change, c.next, c.done, c.worst);
}

// The page's own wait for the scan to finish, then the screen settled.
void settle(Window& window, int ms) {
  window.js_async("await new Promise((r) => setTimeout(r, arguments[0]));", json::array({ms}));
}

const std::string kShown = "document.querySelector('.screen-frame:not(.is-leaving) [data-testid=screen-";
const std::string kSheetOpen =
    "[...document.querySelectorAll('[data-testid=plan-sheet]')].some((e) => !e.closest('.is-ghost'))";
const std::string kSheetClosed =
    "[...document.querySelectorAll('[data-testid=plan-sheet]')].every((e) => e.closest('.is-ghost'))";
const std::string kNewToast = "[...document.querySelectorAll('[data-testid=toast]')].some((e) => !e.__before && ";

// Review, then Move to quarantine, then Done: one clean of the selection.
void clean_once(Window& window, std::map<std::string, ClickFigures>& figures, bool print) {
  window.section("projects");
  window.wait("return document.querySelector('[data-testid=review]') !== null");
  settle(window, 300);
  const Click review = click_frames(window, "document.querySelector('[data-testid=review]').click()", kSheetOpen,
                                    "document.querySelector('[data-testid=plan-apply]:not([disabled])') !== null");
  figures["Review"].add(review);
  settle(window, 300);
  const Click move =
      click_frames(window, "document.querySelector('[data-testid=plan-apply]').click()",
                   "document.querySelector('[data-testid=plan-applying], [data-testid=plan-done-button]') "
                   "!== null",
                   "document.querySelector('[data-testid=plan-done-button]') !== null");
  figures["Move to quarantine"].add(move);
  if (print) {
    print_click("Review", review);
    print_click("Move to quarantine", move);
  }
  window.js("document.querySelector('[data-testid=plan-done-button]').click()");
  window.wait("return " + kSheetClosed);
}

// One run on a fresh copy of the home: the section pills twice round, three
// cleans each undone from History, then a clean deleted for good.
void click_run(const fs::path& program, const fs::path& work, int run, std::map<std::string, ClickFigures>& figures) {
  const fs::path home = real_home(work, "clicks-home-" + std::to_string(run));
  NormalRun normal(home);
  Window window(program, work / ("driver-clicks-" + std::to_string(run) + ".log"));
  window.wait_scan_finished();
  // The launch intro ends about when the scan does: a user looks at the Overview a moment before the first click.
  settle(window, 2000);
  std::printf("  run %d:\n", run);
  for (int round = 0; round < 2; ++round) {
    for (const char* screen : {"projects", "caches", "system", "apps", "files", "organizer", "history", "overview"}) {
      const Click c = click_frames(window,
                                   std::string("[...document.querySelectorAll('[data-screen=") + screen +
                                       "]')].find((e) => e.offsetParent).click()",
                                   kShown + screen + "]') !== null", kShown + screen + "]') !== null");
      figures[std::string("pill ") + screen].add(c);
      figures["pills, all"].add(c);
      if (round == 1) print_click(std::string("pill ") + screen, c);
      settle(window, 250);
    }
  }
  for (int clean = 0; clean < 3; ++clean) {
    clean_once(window, figures, clean == 0);
    window.section("history");
    window.wait("return document.querySelector('[data-testid=history-undo]:not([disabled])') !== null");
    settle(window, 300);
    const Click undo = click_frames(window, "document.querySelector('[data-testid=history-undo]').click()",
                                    kNewToast + "e.textContent.startsWith('Put back'))",
                                    kNewToast + "e.textContent.startsWith('Put back'))");
    figures["Undo"].add(undo);
    if (clean == 0) print_click("Undo", undo);
    // The items are back: the core's rescan shows them again.
    settle(window, 1500);
  }
  clean_once(window, figures, false);
  window.section("history");
  window.wait("return document.querySelector('[data-testid=history-free]') !== null");
  window.js("document.querySelector('[data-testid=history-free]').click()");
  window.wait("return document.querySelector('[data-testid=delete-confirm]') !== null");
  settle(window, 400);
  const Click del = click_frames(window, "document.querySelector('[data-testid=delete-confirm]').click()",
                                 "document.querySelector('[data-testid=delete-confirm][disabled]') !== null",
                                 "document.querySelector('[data-testid=delete-dialog]') === null");
  figures["Delete permanently"].add(del);
  print_click("Delete permanently", del);
}

void click_rounds(const fs::path& program, const fs::path& work) {
  std::printf(
      "clicks in a normal run (not a test run) on a home of ~30,000 files: 8 git projects with a year of commits, "
      "150 projects without git, 12 Linux apps and caches; a fresh copy and program each run; ms from the click to the "
      "first frame painted, the frame that shows the change painted and the next one, the frame that shows it "
      "done; and the longest frame until half a second after\n");
  std::map<std::string, ClickFigures> figures;
  for (int run = 1; run <= bench::bench_runs(); ++run) click_run(program, work, run, figures);
  for (const auto& [name, f] : figures) {
    std::printf("  %s:\n", name.c_str());
    print_spread("  change painted", f.change, "ms");
    print_spread("  next frame painted", f.next, "ms", 0, Goal{100});
    print_spread("  done painted", f.done, "ms");
    print_spread("  worst frame", f.worst, "ms", 0, Goal{100});
  }
}

// The web process's resident memory once its collector and allocator had
// time to hand back what they freed: the least of readings over 10 s.
double settled_mb(Window& window, pid_t web) {
  settle(window, 1000);
  double least = resident_mb(web);
  for (int i = 0; i < 36; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    least = std::min(least, resident_mb(web));
  }
  return least;
}

// The longest engine list of the same home in a normal run scrolled from the
// top to the bottom and back 30 times: the web process's memory warm and
// every 5 rounds.
void long_list(const fs::path& program, const fs::path& work) {
  const fs::path home = real_home(work, "scroll-home");
  NormalRun normal(home);
  Window window(program, work / "driver-scroll.log");
  window.wait_scan_finished();
  const pid_t pid = program_process_with(program, "HOME=" + home.string());
  if (pid < 0) fail("the program's process was not found");
  const pid_t web = child_named(pid, "WebKitWebProcess");
  if (web < 0) fail("the web process was not found");
  std::string longest;
  double tallest = -1;
  for (const char* screen : {"projects", "caches", "system", "apps", "files"}) {
    window.section(screen);
    settle(window, 300);
    const json height = window.js(
        "const l = document.querySelector('.screen-frame:not(.is-leaving) [data-testid=engine-list]'); return l ? "
        "l.scrollHeight : 0;");
    if (height.get<double>() > tallest) {
      tallest = height.get<double>();
      longest = screen;
    }
  }
  window.section(longest);
  settle(window, 300);
  const auto round = [&] {
    return window.js_async(R"js(
const list = document.querySelector('.screen-frame:not(.is-leaving) [data-testid=engine-list]');
const max = list.scrollHeight - list.clientHeight;
let rows = 0;
for (const down of [true, false]) {
  for (let at = down ? 0 : max; down ? at <= max : at >= 0; at += down ? 90 : -90) {
    list.scrollTop = at;
    await new Promise((r) => requestAnimationFrame(r));
    rows = Math.max(rows, list.querySelectorAll('.vrow').length);
  }
}
list.scrollTop = 0;
return list.querySelectorAll('[data-index]').length === 0 ? 0 : Math.round(max);
)js");
  };
  const json px = round();
  const double warm = settled_mb(window, web);
  std::printf("the %s list (%.0f px of rows) scrolled top to bottom and back 30 times in a normal run\n",
              longest.c_str(), px.get<double>());
  std::printf("  %-10s %16s %12s\n", "round", "web process MB", "kestu MB");
  std::printf("  %-10s %16.1f %12.1f\n", "warm", warm, resident_mb(pid));
  double last = warm;
  for (int number = 1; number <= 30; ++number) {
    round();
    if (number % 5 != 0) continue;
    last = settled_mb(window, web);
    std::printf("  %-10d %16.1f %12.1f\n", number, last, resident_mb(pid));
  }
  const double growth = (last / warm - 1) * 100;
  std::printf("  web process %.1f MB warm, %.1f MB after round 30 (%+.1f %%)\n", warm, last, growth);
  print_spread("web process growth, 30 scrolls of the " + longest + " list", {growth}, "%", 1, Goal{10});
}

// --- Every screen again and again in a normal run ---------------------------

// One visit of a screen as a user makes it: its section pill (Settings: the
// header's button), then a moment once it is the only screen. "plan" is the
// plan sheet: a box ticked on Projects, Review, Cancel, the box unticked.
void visit(Window& window, const std::string& screen) {
  const std::string alone = kShown + screen + "]') !== null && document.querySelectorAll('.screen-frame').length === 1";
  if (screen == "settings") {
    window.js("document.querySelector('[data-testid=settings-button]').click()");
    window.wait("return " + alone);
  } else if (screen == "plan") {
    visit(window, "projects");
    const std::string box =
        "document.querySelector('.screen-frame:not(.is-leaving) [data-testid=entry-row] .check:not([disabled])')";
    const std::string count = "document.querySelector('[data-testid=selection-count]').textContent";
    const json before = window.js("return " + count);
    window.js(box + ".click()");
    window.wait("return " + count + " !== " + before.dump() +
                " && document.querySelector('.selection-bar.is-shown') !== null");
    window.js("document.querySelector('[data-testid=review]').click()");
    window.wait("return document.querySelector('[data-testid=plan-list] [data-testid=plan-row]') !== null");
    settle(window, 150);
    window.js(
        "[...document.querySelectorAll('[data-testid=plan-sheet] .shell-foot button')].find((b) => "
        "b.textContent.trim() "
        "=== 'Cancel').click()");
    window.wait("return " + kSheetClosed + " && document.querySelector('.is-ghost') === null");
    window.js(box + ".click()");
    window.wait("return " + count + " === " + before.dump());
  } else {
    window.section(screen);
    window.wait("return " + alone);
  }
  settle(window, 150);
}

// The home of the click benchmark in a normal run: every screen once, then
// 30 rounds of the screens named by KESTU_BENCH_VISITS (by default every
// section, Settings and the plan sheet); the web process's memory after the
// first visits and every 5 rounds (the least of readings over 10 s).
void screen_visits(const fs::path& program, const fs::path& work) {
  const char* const all[] = {"overview", "projects",  "caches",  "system",   "apps",
                             "files",    "organizer", "history", "settings", "plan"};
  std::vector<std::string> round;
  std::istringstream named(std::getenv("KESTU_BENCH_VISITS") ? std::getenv("KESTU_BENCH_VISITS") : "");
  for (std::string screen; named >> screen;) round.push_back(screen);
  if (round.empty()) round.assign(std::begin(all), std::end(all));
  const fs::path home = real_home(work, "visits-home");
  NormalRun normal(home);
  Window window(program, work / "driver-visits.log");
  window.wait_scan_finished();
  settle(window, 2000);
  const pid_t pid = program_process_with(program, "HOME=" + home.string());
  if (pid < 0) fail("the program's process was not found");
  const pid_t web = child_named(pid, "WebKitWebProcess");
  if (web < 0) fail("the web process was not found");
  for (const char* screen : all) visit(window, screen);
  visit(window, "overview");
  const double first = settled_mb(window, web);
  std::string names;
  for (const std::string& screen : round) names += (names.empty() ? "" : ", ") + screen;
  std::printf(
      "every screen again and again in a normal run on the click benchmark's home: after one visit of every screen, "
      "%d rounds of: %s\n",
      kScreenRounds, names.c_str());
  std::printf("  %-10s %16s %12s\n", "round", "web process MB", "kestu MB");
  std::printf("  %-10s %16.1f %12.1f\n", "first", first, resident_mb(pid));
  std::vector<double> readings{first};
  for (int number = 1; number <= kScreenRounds; ++number) {
    for (const std::string& screen : round) visit(window, screen);
    if (number % 5 != 0) continue;
    readings.push_back(settled_mb(window, web));
    std::printf("  %-10d %16.1f %12.1f\n", number, readings.back(), resident_mb(pid));
  }
  const double growth = (readings.back() / first - 1) * 100;
  // The last 15 rounds: the largest change over 5 rounds, against the reading before it.
  double step = 0;
  for (std::size_t i = readings.size() - 3; i < readings.size(); ++i)
    step = std::max(step, std::abs(readings[i] / readings[i - 1] - 1) * 100);
  std::printf("  web process %.1f MB after the first visits, %.1f MB after round %d (%+.1f %%)\n", first,
              readings.back(), kScreenRounds, growth);
  print_spread("web process growth, " + std::to_string(kScreenRounds) + " rounds", {growth}, "%", 1, Goal{10});
  print_spread("web process, largest change per 5 rounds over the last 15", {step}, "%", 1, Goal{1});
}

}  // namespace

int main() {
  const char* program_var = std::getenv("KESTU_PROGRAM");
  const char* tree_var = std::getenv("KESTU_BENCH_TREE");
  if (program_var == nullptr || tree_var == nullptr) {
    std::fprintf(stderr, "kestu_window_bench needs KESTU_PROGRAM and KESTU_BENCH_TREE\n");
    return 2;
  }
  const fs::path program = fs::absolute(program_var);
  const fs::path tree = fs::absolute(tree_var);
  std::set<std::string> parts;
  std::istringstream named(std::getenv("KESTU_BENCH_PARTS") ? std::getenv("KESTU_BENCH_PARTS") : "");
  for (std::string part; named >> part;) parts.insert(part);
  if (parts.empty()) parts = {"paint", "scan", "frames", "memory", "screens", "clicks", "list", "visits"};
  const fs::path work = make_temp_folder("kestu-window-bench");
  int status = 0;
  try {
    if (parts.contains("paint")) first_paint(program, tree, work);
    if (parts.contains("scan")) whole_scan(program, tree, work);
    const bool scroll = parts.contains("frames") || parts.contains("scroll");
    const bool batches = parts.contains("frames") || parts.contains("batches");
    if (scroll || batches) frame_times(program, work, scroll, batches);
    if (parts.contains("memory")) memory_rounds(program, work);
    if (parts.contains("screens")) overview_rounds(program, work);
    if (parts.contains("clicks")) click_rounds(program, work);
    if (parts.contains("list")) long_list(program, work);
    if (parts.contains("visits")) screen_visits(program, work);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "window benchmark: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
