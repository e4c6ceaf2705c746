// The whole-scan benchmark: one scan of the synthetic home through the scan
// service, with every engine, next to the bare scan walk (the walk with
// project discovery and nothing else), each run in a child process of its own
// so that its peak memory is its own.
//
//   kestu_scan_bench <tree>
//
// Runs the two in alternating pairs, warm (5, or KESTU_BENCH_RUNS), and prints
// each pair and the median, least and greatest of: the walk's and the scan's
// seconds, the scan / walk ratio of each pair, the time from the start of the
// scan to the first streamed project finding, and the peak memory of each.
//
// Beyond the walk, a scan starts git once or twice for every repository it
// finds, and what a git start costs depends on the machine far more than the
// walk does (in a virtual machine it can be ten times what it is on the bare
// hardware). So each pair has a third run, the same whole scan with git left
// out (as on a machine without git: every repository's status unreadable),
// and the benchmark prints what one git start costs here, so that the ratio
// can be read apart from the machine's process starts.
#include "bench/spread.h"
#include "engines/git.h"
#include "engines/projects_context.h"
#include "engines/projects_discovery.h"
#include "service/lifecycle.h"
#include "service/scan_engines.h"
#include "service/service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace kestu;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The scan walk alone over the tree: prints "seconds files".
void bare_walk(const fs::path& tree) {
  auto context = engines::new_projects_context(tree, {tree});
  scanner::ScanToken token;
  const auto start = Clock::now();
  engines::walk_projects(*context, {tree}, token);
  std::printf("%.4f %llu\n", since(start), static_cast<unsigned long long>(token.files.load()));
}

// Notes when the first project finding and the last batch arrive.
class TimingChannel final : public service::BatchChannel {
 public:
  explicit TimingChannel(Clock::time_point start) : start_(start) {}
  std::uint32_t id() const override { return 1; }
  bool send(std::string message) override {
    if (first_finding < 0 && message.find(R"("upserts":[{)") != std::string::npos &&
        message.find(R"("engine":"projects")") != std::string::npos) {
      first_finding = since(start_);
    }
    if (message.find(R"("phase":"done")") != std::string::npos) done = since(start_);
    return true;
  }
  double first_finding = -1;
  double done = -1;

 private:
  Clock::time_point start_;
};

enum class Git { asked, left_out };

// One whole scan through the service, reports on so that the report hook
// marks the end (after the record is written): prints "seconds first done files".
void whole_scan(const fs::path& tree, Git git) {
  if (git == Git::left_out) engines::set_git_binary_for_testing(std::nullopt);
  char data_template[] = "/tmp/kestu-scan-bench-XXXXXX";
  if (::mkdtemp(data_template) == nullptr) std::exit(1);
  const fs::path data = data_template;
  auto svc = service::load_scan_service(data, nullptr, tree, std::nullopt);
  std::promise<void> ended;
  service::set_report_senders(*svc->reports, {.after_scan = [&](auto, auto) { ended.set_value(); }, .after_stop = {}});
  const auto start = Clock::now();
  auto channel = std::make_shared<TimingChannel>(start);
  service::start_scan(svc, {}, channel, service::Trigger::launch);
  ended.get_future().wait();
  const double total = since(start);
  std::printf("%.4f %.4f %.4f %llu\n", total, channel->first_finding, channel->done,
              static_cast<unsigned long long>(svc->files_scanned.load()));
  std::fflush(stdout);
  fs::remove_all(data);
  std::_Exit(0);  // the scan's detached helpers may still be winding down
}

struct Child {
  std::string output;
  long peak_kb = 0;
  double cpu_s = 0;  // user and system time, its waited-for children (git) included
};

// Runs `body` in a forked child, its standard output captured.
template <class F>
Child in_child(F&& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    body();
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(pipefd[1]);
  Child child;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) child.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  child.peak_kb = usage.ru_maxrss;
  child.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a benchmark child failed\n");
  return child;
}

// The median milliseconds of starting `git --version` and waiting for its
// end, one start after the other; none when there is no git.
std::optional<double> git_start_ms() {
  const auto git = engines::git_binary();
  if (!git) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = git->native(), version = "--version";
  char* argv[] = {program.data(), version.data(), nullptr};
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) break;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ms.push_back(since(start) * 1000);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (ms.empty()) return std::nullopt;
  return bench::spread_of(ms).median;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestu_scan_bench <tree>\n");
    return 2;
  }
  const fs::path tree = fs::absolute(argv[1]);
  const int runs = bench::bench_runs();
  in_child([&] { bare_walk(tree); });  // warm the caches

  const std::optional<double> git_ms = git_start_ms();
  std::vector<double> walk_s, scan_s, first_s, ratios, walk_mb, scan_mb, bare_scan_s, bare_ratios, walk_cpu, scan_cpu,
      gitless_cpu;
  unsigned long long files = 0;
  for (int i = 0; i < runs; ++i) {
    const Child walk = in_child([&] { bare_walk(tree); });
    double seconds = 0;
    std::sscanf(walk.output.c_str(), "%lf %llu", &seconds, &files);

    const Child scan = in_child([&] { whole_scan(tree, Git::asked); });
    double total = 0, first = -1, done = 0;
    unsigned long long scanned = 0;
    std::sscanf(scan.output.c_str(), "%lf %lf %lf %llu", &total, &first, &done, &scanned);

    const Child gitless = in_child([&] { whole_scan(tree, Git::left_out); });
    double gitless_total = 0;
    std::sscanf(gitless.output.c_str(), "%lf", &gitless_total);
    std::printf(
        "pair %d: walk %.3f s (cpu %.1f s); scan %.3f s (cpu %.1f s; first project finding %.3f s, last batch %.3f s, "
        "%llu files); scan / walk %.2f; scan without git %.3f s (cpu %.1f s), %.2f\n",
        i + 1, seconds, walk.cpu_s, total, scan.cpu_s, first, done, scanned, total / seconds, gitless_total,
        gitless.cpu_s, gitless_total / seconds);
    walk_s.push_back(seconds);
    scan_s.push_back(total);
    first_s.push_back(first);
    ratios.push_back(total / seconds);
    bare_scan_s.push_back(gitless_total);
    bare_ratios.push_back(gitless_total / seconds);
    walk_cpu.push_back(walk.cpu_s);
    scan_cpu.push_back(scan.cpu_s);
    gitless_cpu.push_back(gitless.cpu_s);
    walk_mb.push_back(walk.peak_kb / 1024.0);
    scan_mb.push_back(scan.peak_kb / 1024.0);
  }
  std::printf("tree %s: %llu files; %d alternating pairs, warm\n", tree.c_str(), files, runs);
  bench::print_spread("bare scan walk (walk_projects)", walk_s, "s", 3);
  bench::print_spread("whole scan through ScanService", scan_s, "s", 3);
  bench::print_spread("whole scan / bare walk, per pair", ratios, "", 2, bench::Goal{1.5});
  bench::print_spread("whole scan, git left out", bare_scan_s, "s", 3);
  bench::print_spread("whole scan without git / bare walk", bare_ratios, "", 2);
  bench::print_spread("CPU time: bare walk", walk_cpu, "s", 2);
  bench::print_spread("CPU time: whole scan, git's included", scan_cpu, "s", 2);
  bench::print_spread("CPU time: whole scan, git left out", gitless_cpu, "s", 2);
  if (git_ms) {
    std::printf("  one git start on this machine (git --version, median of 21): %.1f ms\n", *git_ms);
  } else {
    std::printf("  no git on this machine: both scans leave it out\n");
  }
  bench::print_spread("first project finding", first_s, "s", 3, bench::Goal{0.5});
  bench::print_spread("bare walk peak memory", walk_mb, "MB", 1);
  bench::print_spread("whole scan peak memory", scan_mb, "MB", 1, bench::Goal{150});
  return 0;
}
