// The walk benchmark: times the engines' walk over a synthetic home, warm,
// next to du, bfs, fd and a bare parallel getdents64 + statx loop, each run in
// a process of its own so its peak memory is its own.
//
//   kestu_walk_bench <tree>            the comparison table
//   kestu_walk_bench --walk <tree>     one walk; prints "entries files folders bytes"
//   kestu_walk_bench --bare <tree>     one bare loop; prints "entries"
#include "scanner/pool.h"
#include "scanner/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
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

// The floor: every folder opened by path, read with getdents64, every entry
// read with statx; a shared queue of folders and one thread per processor.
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
  const unsigned count = n ? static_cast<unsigned>(std::atoi(n)) : std::thread::hardware_concurrency();
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  std::printf("%llu\n", static_cast<unsigned long long>(entries.load()));
  return 0;
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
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
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
  }
  return result;
}

// The best of `reps` warm runs (peak memory: the largest seen).
Run best(const std::vector<std::string>& args, bool capture, int reps) {
  Run out;
  for (int i = 0; i < reps; ++i) {
    Run r = run(args, capture);
    if (i == 0 || r.seconds < out.seconds) {
      out.seconds = r.seconds;
      out.output = r.output;
    }
    out.peak_kb = std::max(out.peak_kb, r.peak_kb);
  }
  return out;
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
  const int reps = 3;

  run({"du", "-sb", tree}, false);  // warm the caches
  const Run walk = best({self, "--walk", tree}, true, reps);
  unsigned long long entries = 0, files = 0, folders = 0, bytes = 0, errors = 0;
  std::sscanf(walk.output.c_str(), "%llu %llu %llu %llu %llu", &entries, &files, &folders, &bytes, &errors);

  struct Row {
    std::string name;
    Run r;
    bool sizes = true;  // reads every entry's size, as the walk does
  };
  std::vector<Row> rows;
  rows.push_back({"kestu walk (walk_for_engine)", walk});
  rows.push_back({"bare getdents64+statx loop", best({self, "--bare", tree}, true, reps)});
  rows.push_back({"du -sb", best({"du", "-sb", tree}, false, reps)});
  rows.push_back({"bfs -printf %s (stats every entry)", best({"bfs", tree, "-printf", "%s\\n"}, false, reps)});
  rows.push_back({"bfs (names only)", best({"bfs", tree}, false, reps), false});
  rows.push_back({"fdfind -u (names only)", best({"fdfind", "-u", ".", tree}, false, reps), false});
  rows.push_back({"fdfind -u -S -1t (stats every entry)", best({"fdfind", "-u", "-S", "-1t", ".", tree}, false, reps)});

  std::printf("tree %s: %llu entries (%llu files, %llu folders), %llu bytes allocated, %llu errors\n", tree.c_str(),
              entries, files, folders, bytes, errors);
  std::printf("bare loop counted %s", rows[1].r.output.c_str());
  std::printf("%-40s %10s %14s %10s\n", "walker (best of 3, warm)", "seconds", "entries/s", "peak MB");
  // Every entry of the tree, hard links each time: the bare loop's count.
  const double listed = std::strtod(rows[1].r.output.c_str(), nullptr);
  // The goal is set against tools doing the same sizing work; the names-only
  // runs are shown for scale.
  double fastest_tool = 1e9;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    if (rows[i].sizes) fastest_tool = std::min(fastest_tool, rows[i].r.seconds);
  }
  for (const auto& row : rows) {
    std::printf("%-40s %10.3f %14.0f %10.1f\n", row.name.c_str(), row.r.seconds, listed / row.r.seconds,
                static_cast<double>(row.r.peak_kb) / 1024.0);
  }
  std::printf(
      "walk / fastest sizing tool: %.2f (goal <= 0.33); walk / bare loop: %.2f (goal <= 1.30); walk peak %.1f MB "
      "(goal < 64)\n",
      walk.seconds / fastest_tool, walk.seconds / rows[1].r.seconds, static_cast<double>(walk.peak_kb) / 1024.0);
  return 0;
}
