// The walk benchmark: times the engines' walk over a synthetic home, warm,
// next to a bare parallel getdents64 + statx loop (the floor: the least work
// that reads every entry's size), du, bfs and fd, each run in a process of its
// own so its peak memory is its own.
//
// First the walk's totals are checked against du and find on the same tree, so
// a walk that got faster by leaving entries out fails instead of winning. Then
// the walk and each other tool run in alternating pairs (walk first, then the
// tool first, ...), so a slow spell of the machine weighs on both sides of a
// ratio; every figure is the median of its runs, with their range beside it.
//
//   kestu_walk_bench <tree>            the check and the comparison table;
//                                      exits with 1 when the check or a tool fails
//   kestu_walk_bench --walk <tree>     one walk; prints "entries files folders bytes errors"
//   kestu_walk_bench --bare <tree>     one bare loop; prints "entries"
//
// KESTU_BENCH_WORKERS sets the walk's pool and the bare loop's threads;
// KESTU_BENCH_PAIRS the number of pairs per tool (5).
#include "scanner/pool.h"
#include "scanner/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kestu;

namespace {

int walk_once(const fs::path& tree) {
  // KESTU_BENCH_WORKERS sets the pool size, for scaling checks.
  if (const char* workers = std::getenv("KESTU_BENCH_WORKERS"))
    scanner::reset_scan_pools_for_testing(std::atoi(workers));
  scanner::ScanToken token;
  const scanner::WalkResult r = scanner::walk_for_engine({tree}, token);
  const auto& t = r.roots.at(0).totals;
  std::printf("%llu %llu %llu %llu %zu\n", static_cast<unsigned long long>(t.files + t.folders),
              static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.folders),
              static_cast<unsigned long long>(t.bytes), r.errors.size());
  return 0;
}

// The processors this process may run on (taskset, cgroups), at least one.
unsigned usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

// The floor: every folder opened by path, read with getdents64, every entry
// read with statx; a shared queue of folders and one thread per processor this
// process may use. Hard links count each time.
int bare_once(const fs::path& tree) {
  std::mutex mutex;
  std::condition_variable more;
  std::deque<std::string> queue{tree.string()};
  int busy = 0;
  std::atomic<std::uint64_t> entries{1};
  auto worker = [&] {
    std::vector<char> buffer(65536);
    for (;;) {
      std::string dir;
      {
        std::unique_lock lock(mutex);
        more.wait(lock, [&] { return !queue.empty() || busy == 0; });
        if (queue.empty()) return;
        dir = std::move(queue.front());
        queue.pop_front();
        ++busy;
      }
      std::vector<std::string> found;
      std::uint64_t count = 0;
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        for (;;) {
          const ssize_t n = getdents64(fd, buffer.data(), buffer.size());
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            auto* d = reinterpret_cast<dirent64*>(buffer.data() + off);
            off += d->d_reclen;
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            struct statx st;
            if (statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) continue;
            ++count;
            if (S_ISDIR(st.stx_mode)) found.push_back(dir + "/" + d->d_name);
          }
        }
        ::close(fd);
      }
      entries.fetch_add(count);
      {
        std::lock_guard lock(mutex);
        for (auto& f : found) queue.push_back(std::move(f));
        --busy;
      }
      more.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const char* n = std::getenv("KESTU_BENCH_WORKERS");
  const unsigned count = n ? static_cast<unsigned>(std::atoi(n)) : usable_processors();
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  std::printf("%llu\n", static_cast<unsigned long long>(entries.load()));
  return 0;
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;  // exited with 0
  std::string output;
};

// Runs a command with its output captured (or thrown away), timing it.
Run run(const std::vector<std::string>& args, bool capture) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(capture ? pipefd[1] : null, 1);
    ::dup2(null, 2);
    ::close(pipefd[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(pipefd[1]);
  Run result;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) std::fprintf(stderr, "%s failed\n", args[0].c_str());
  return result;
}

// The median of some figures and their range.
struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// "1.234 (1.200-1.300)"
std::string show(const Spread& s, int decimals) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.low, decimals, s.high);
  return text;
}

// The totals the walk must report, from du (entries and allocated bytes, hard
// links once, one file system) and find (the folders and their own blocks,
// which du counts and the walk leaves out of its bytes).
struct Reference {
  std::uint64_t entries = 0, folders = 0, bytes = 0;
};

std::optional<Reference> reference_totals(const std::string& tree) {
  const Run inodes = run({"du", "-sx", "--inodes", tree}, true);
  const Run blocks = run({"du", "-sx", "-B1", tree}, true);
  const Run dirs = run({"find", tree, "-xdev", "-type", "d", "-printf", "%b\\n"}, true);
  if (!inodes.ok || !blocks.ok || !dirs.ok) return std::nullopt;
  Reference r;
  r.entries = std::strtoull(inodes.output.c_str(), nullptr, 10);
  std::uint64_t folder_bytes = 0;
  std::istringstream lines(dirs.output);
  for (std::uint64_t blocks512; lines >> blocks512;) {
    folder_bytes += blocks512 * 512;
    r.folders += 1;
  }
  r.bytes = std::strtoull(blocks.output.c_str(), nullptr, 10) - folder_bytes;
  return r;
}

struct Tool {
  std::string name;
  std::vector<std::string> args;
  bool capture = false;
};

// Runs the walk and the tool `pairs` times each, in turn, the walk first in
// every other pair; returns the walk's runs and the tool's, pair by pair.
std::pair<std::vector<Run>, std::vector<Run>> paired(const Tool& walk, const Tool& tool, int pairs) {
  std::vector<Run> w, t;
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      w.push_back(run(walk.args, walk.capture));
      t.push_back(run(tool.args, tool.capture));
    } else {
      t.push_back(run(tool.args, tool.capture));
      w.push_back(run(walk.args, walk.capture));
    }
  }
  return {std::move(w), std::move(t)};
}

std::vector<double> seconds_of(const std::vector<Run>& runs) {
  std::vector<double> out;
  for (const auto& r : runs) out.push_back(r.seconds);
  return out;
}

long peak_of(const std::vector<Run>& runs) {
  long peak = 0;
  for (const auto& r : runs) peak = std::max(peak, r.peak_kb);
  return peak;
}

bool all_ok(const std::vector<Run>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.ok; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk_once(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--bare") == 0) return bare_once(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestu_walk_bench [--walk|--bare] <tree>\n");
    return 2;
  }
  const std::string tree = argv[1];
  const std::string self = fs::read_symlink("/proc/self/exe");
  const char* pairs_env = std::getenv("KESTU_BENCH_PAIRS");
  const int pairs = std::max(1, pairs_env ? std::atoi(pairs_env) : 5);

  // The check; it also warms the caches.
  const auto expected = reference_totals(tree);
  const Run first = run({self, "--walk", tree}, true);
  unsigned long long entries = 0, files = 0, folders = 0, bytes = 0, errors = 0;
  std::sscanf(first.output.c_str(), "%llu %llu %llu %llu %llu", &entries, &files, &folders, &bytes, &errors);
  std::printf("tree %s: walk found %llu entries (%llu files, %llu folders), %llu bytes allocated, %llu errors\n",
              tree.c_str(), entries, files, folders, bytes, errors);
  if (!expected || !first.ok) {
    std::fprintf(stderr, "TOTALS CHECK FAILED: %s could not run on %s\n", first.ok ? "du or find" : "the walk",
                 tree.c_str());
    return 1;
  }
  const bool same = entries == expected->entries && folders == expected->folders && bytes == expected->bytes;
  std::printf(
      "totals check against du and find: entries %llu / %llu, folders %llu / %llu, bytes %llu / %llu "
      "(walk / du, hard links once): %s\n",
      entries, static_cast<unsigned long long>(expected->entries), folders,
      static_cast<unsigned long long>(expected->folders), bytes, static_cast<unsigned long long>(expected->bytes),
      same && errors == 0 ? "same" : "DIFFERENT");
  if (!same || errors != 0) {
    std::fprintf(stderr, "TOTALS CHECK FAILED: the walk's totals differ from du's%s; no timing is worth taking.\n",
                 errors != 0 ? " and it met errors" : "");
    return 1;
  }

  const Tool walk{"kestu walk (walk_for_engine)", {self, "--walk", tree}, true};
  const std::vector<Tool> tools = {
      {"bare getdents64+statx loop (the floor)", {self, "--bare", tree}, true},
      {"du -sb", {"du", "-sb", tree}},
      {"bfs -printf %s (stats every entry)", {"bfs", tree, "-printf", "%s\\n"}},
      {"fdfind -u -S -1t (stats every entry)", {"fdfind", "-u", "-S", "-1t", ".", tree}},
      {"bfs (names only)", {"bfs", tree}},
      {"fdfind -u (names only)", {"fdfind", "-u", ".", tree}},
  };

  std::printf(
      "%u processors usable; %d pairs per tool, warm; seconds and ratios as median (lowest-highest); "
      "entries/s: the tree's entries, hard links once\n",
      usable_processors(), pairs);
  std::printf("%-40s %22s %11s %8s %22s\n", "tool", "seconds", "entries/s", "peak MB", "walk / tool");
  std::vector<Run> walk_runs;
  std::vector<double> floor_ratios;
  bool failed = false;
  std::string rows;
  for (const auto& tool : tools) {
    auto [w, t] = paired(walk, tool, pairs);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < w.size(); ++i) ratios.push_back(w[i].seconds / t[i].seconds);
    const Spread secs = spread(seconds_of(t));
    char line[256];
    std::snprintf(line, sizeof line, "%-40s %22s %11.0f %8.1f %22s%s\n", tool.name.c_str(), show(secs, 3).c_str(),
                  static_cast<double>(entries) / secs.median, static_cast<double>(peak_of(t)) / 1024.0,
                  show(spread(ratios), 2).c_str(), all_ok(t) ? "" : "  FAILED");
    rows += line;
    failed = failed || !all_ok(t) || !all_ok(w);
    if (&tool == &tools.front()) floor_ratios = ratios;
    walk_runs.insert(walk_runs.end(), w.begin(), w.end());
  }
  const Spread walk_secs = spread(seconds_of(walk_runs));
  std::printf("%-40s %22s %11.0f %8.1f %22s\n%s", walk.name.c_str(), show(walk_secs, 3).c_str(),
              static_cast<double>(entries) / walk_secs.median, static_cast<double>(peak_of(walk_runs)) / 1024.0, "",
              rows.c_str());

  // The goal is set against the floor, not against whichever tool wins a run.
  const Spread floor = spread(floor_ratios);
  const double peak_mb = static_cast<double>(peak_of(walk_runs)) / 1024.0;
  std::printf("goal: walk / bare loop <= 1.30: %s, %s; walk peak < 64 MB: %.1f MB, %s\n", show(floor, 2).c_str(),
              floor.median <= 1.30 ? "met" : "MISSED", peak_mb, peak_mb < 64 ? "met" : "MISSED");
  if (failed) {
    std::fprintf(stderr, "A tool failed in some runs; its figures above are not to be trusted.\n");
    return 1;
  }
  return 0;
}
