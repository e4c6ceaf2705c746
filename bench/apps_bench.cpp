// The applications pass on a home with tens of thousands of desktop entries:
// the time to list them (installed_apps) and the whole pass (scan_apps) that
// decides per application, each run on the foreground scan pool as a scan runs
// it, next to the count of entries and of the applications the pass offers.
//
// Each home holds `count` entries in ~/.local/share/applications and thirty
// links to "." in the entries' folder. In the home "entries" every entry
// starts an AppImage of its own in ~/Applications; in the home "leftovers"
// one in ten starts a program in a folder of its own in ~/opt instead, every
// other one has a settings folder in ~/.config, and every hundredth has an
// AppImage beside it that no entry names. As in a real home, nothing there
// changed or was opened for 120 days (every date is set so), but one
// application in five was opened two days ago; one in twenty holds a mebibyte
// (its AppImage, its folder or its settings folder), enough to be listed. The
// pass must offer exactly the unused ones of those and show the used ones as
// in use; the benchmark fails when it offers none or another count.
//
// Every figure is the median of five runs: wall time, and the processor time
// of the whole process (every thread of the pool) over the same span; what a
// pass frees in the pool after it has returned counts in the next run.
//
//   kestu_apps_bench [count ...]      (default: 10000 30000)
//
// KESTU_BENCH_DIR is where the homes are made (default: $TMPDIR or /tmp);
// they are removed afterwards.
#include "engines/apps.h"
#include "engines/apps_util.h"
#include "platform/installed_apps.h"
#include "scanner/pool.h"
#include "scanner/token.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestu;

namespace {

constexpr int runs = 5;
constexpr std::uint32_t unused_days = 30;
constexpr std::int64_t day = 86'400;
// Enough for an application's group to be listed.
constexpr off_t listed_bytes = 1 << 20;

void write(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

// A file holding `bytes` of its own blocks.
void write_blocks(const fs::path& path, off_t bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0700 : 0600);
  if (fd < 0 || ::posix_fallocate(fd, 0, bytes) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Sets the access and modification times of `path` (not following a link).
void set_times(const fs::path& path, std::int64_t accessed, std::int64_t modified) {
  const struct timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// How many applications of the home the pass should list: the unused ones
// offered, the used ones shown as in use.
struct Expected {
  std::size_t offered = 0;
  std::size_t in_use = 0;
};

Expected make_home(const fs::path& home, int count, bool leftovers, std::int64_t now) {
  const std::int64_t long_ago = now - 120 * day;
  const std::int64_t lately = now - 2 * day;
  const fs::path entries = home / ".local/share/applications";
  fs::create_directories(entries);
  Expected expected;
  std::vector<fs::path> used;
  for (int i = 0; i < count; ++i) {
    const std::string name = "App" + std::to_string(i);
    const bool in_folder = leftovers && i % 10 == 9;
    const bool settings = leftovers && i % 2 == 0;
    const int slot = i % 100;
    const bool big = slot == 0 || slot == 9 || slot == 13 || slot == 22 || slot == 27;
    fs::path program;
    if (in_folder) {
      program = home / "opt" / name / "bin" / name;
      if (big) write_blocks(home / "opt" / name / "lib" / (name + ".so"), listed_bytes);
    } else {
      program = home / "Applications" / (name + ".AppImage");
    }
    if (big && !in_folder && !settings) {
      write_blocks(program, listed_bytes, true);
      std::ofstream(program, std::ios::in | std::ios::out) << "#!/bin/sh\nexit 0\n";
    } else {
      write(program, "#!/bin/sh\nexit 0\n", true);
    }
    write(entries / ("app" + std::to_string(i) + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name +
                                                                  "\nExec=" + program.string() + " %U\nIcon=app" +
                                                                  std::to_string(i) + "\n");
    if (settings) {
      write(home / ".config" / name / "settings.json", "{}");
      if (big) write_blocks(home / ".config" / name / "state.db", listed_bytes);
    }
    if (leftovers && i % 100 == 0) write(home / "Applications" / ("Lone" + std::to_string(i) + ".AppImage"), "x", true);
    const bool opened = i % 5 == 2;
    if (opened) used.push_back(program);
    if (big) ++(opened ? expected.in_use : expected.offered);
  }
  for (int i = 0; i < 30; ++i) fs::create_directory_symlink(".", entries / ("loop" + std::to_string(i)));

  // Nothing changed or opened for months, but what was opened lately.
  for (const auto& entry : fs::recursive_directory_iterator(home)) set_times(entry.path(), long_ago, long_ago);
  set_times(home, long_ago, long_ago);
  for (const auto& program : used) set_times(program, lately, long_ago);
  return expected;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timed {
  std::vector<double> wall, cpu;
  void add(double wall_ms, double cpu_ms) {
    wall.push_back(wall_ms);
    cpu.push_back(cpu_ms);
  }
};

// Runs `f` on the foreground scan pool, timed.
template <class F>
void timed_on_pool(Timed& timed, F&& f) {
  const double cpu_start = cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  scanner::scan_pool(true).run(f);
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  timed.add(wall, cpu_ms() - cpu_start);
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10'000, 30'000};
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");

  const char* base_env = std::getenv("KESTU_BENCH_DIR");
  if (base_env == nullptr) base_env = std::getenv("TMPDIR");
  std::string pattern = std::string(base_env != nullptr ? base_env : "/tmp") + "/kestu-apps-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base(pattern);
  // The clock of the pass, read once as a scan reads it.
  const std::int64_t now = std::time(nullptr);

  std::printf("pool: %d workers, load average %.1f\n", scanner::scan_pool(true).concurrency(), load_average());
  std::printf("%10s %8s %8s %8s %8s %22s %22s\n", "home", "entries", "listed", "offered", "in use",
              "installed_apps wall/cpu", "scan_apps wall/cpu");
  int status = 0;
  for (int count : counts) {
    for (const bool leftovers : {false, true}) {
      const fs::path home = base / ("home-" + std::to_string(count));
      const Expected expected = make_home(home, count, leftovers, now);
      const platform::DesktopPlaces places{.home = home,
                                           .data_home = home / ".local/share",
                                           .data_dirs = {},
                                           .program_folders = {"/usr/bin", "/bin"},
                                           .package_owns = [](const fs::path&) { return false; }};
      std::size_t listed = 0;
      Timed list, pass;
      Expected got;
      for (int run = 0; run < runs; ++run) {
        timed_on_pool(list, [&] { listed = platform::installed_apps(places).size(); });
        engines::AppsContext context;
        context.platform = "linux";
        context.home = home;
        context.now = now;
        context.is_running = [](const fs::path&) { return false; };
        context.desktop_apps = [&] { return platform::installed_apps(places); };
        // As in a scan, what the pass frees off its path is waited for once
        // its groups are out, outside the time.
        engines::LaterFrees frees;
        context.frees = &frees;
        scanner::ScanToken token;
        engines::AppsOutput out;
        timed_on_pool(pass, [&] { out = engines::scan_apps(context, unused_days, token); });
        got = {};
        for (const auto& group : out.groups) {
          if (group.id.starts_with("apps:app:")) ++got.offered;
          if (group.id.starts_with("apps:in-use:")) ++got.in_use;
        }
        if (got.offered == 0 || got.offered != expected.offered || got.in_use != expected.in_use) status = 1;
      }
      std::printf("%10s %8d %8zu %8zu %8zu %11.0f/%5.0f ms %11.0f/%5.0f ms\n", leftovers ? "leftovers" : "entries",
                  count, listed, got.offered, got.in_use, median(list.wall), median(list.cpu), median(pass.wall),
                  median(pass.cpu));
      if (got.offered != expected.offered || got.in_use != expected.in_use)
        std::printf("%10s expected %zu offered and %zu in use\n", "", expected.offered, expected.in_use);
      std::fflush(stdout);
      fs::remove_all(home);
    }
  }
  fs::remove_all(base);
  std::printf("load average %.1f\n", load_average());
  return status;
}
