// The applications pass on a home with tens of thousands of desktop entries:
// the time to list them (installed_apps) and the whole pass (scan_apps) that
// decides per application, next to the count of entries.
//
// Each home holds `count` entries in ~/.local/share/applications and thirty
// links to "." in the entries' folder. In the home "entries" every entry
// starts an AppImage of its own in ~/Applications; in the home "leftovers"
// one in ten starts a program in a folder of its own in ~/opt instead, every
// other one has a settings folder in ~/.config, and every hundredth has an
// AppImage beside it that no entry names. Every figure is the median of five
// runs.
//
//   kestu_apps_bench [count ...]      (default: 10000 30000)
//
// KESTU_BENCH_DIR is where the homes are made (default: $TMPDIR or /tmp);
// they are removed afterwards.
#include "engines/apps.h"
#include "platform/installed_apps.h"
#include "scanner/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestu;

namespace {

constexpr int runs = 5;

void write(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

void make_home(const fs::path& home, int count, bool leftovers) {
  const fs::path entries = home / ".local/share/applications";
  fs::create_directories(entries);
  for (int i = 0; i < count; ++i) {
    const std::string name = "App" + std::to_string(i);
    fs::path program;
    if (leftovers && i % 10 == 9) {
      program = home / "opt" / name / "bin" / name;
    } else {
      program = home / "Applications" / (name + ".AppImage");
    }
    write(program, "#!/bin/sh\nexit 0\n", true);
    write(entries / ("app" + std::to_string(i) + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name +
                                                                  "\nExec=" + program.string() + " %U\nIcon=app" +
                                                                  std::to_string(i) + "\n");
    if (!leftovers) continue;
    if (i % 2 == 0) write(home / ".config" / name / "settings.json", "{}");
    if (i % 100 == 0) write(home / "Applications" / ("Lone" + std::to_string(i) + ".AppImage"), "x", true);
  }
  for (int i = 0; i < 30; ++i) fs::create_directory_symlink(".", entries / ("loop" + std::to_string(i)));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10'000, 30'000};
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_DATA_HOME");

  const char* base_env = std::getenv("KESTU_BENCH_DIR");
  if (base_env == nullptr) base_env = std::getenv("TMPDIR");
  std::string pattern = std::string(base_env != nullptr ? base_env : "/tmp") + "/kestu-apps-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base(pattern);

  std::printf("%10s %8s %8s %16s %14s\n", "home", "entries", "listed", "installed_apps", "scan_apps");
  int status = 0;
  for (int count : counts) {
    for (const bool leftovers : {false, true}) {
      const fs::path home = base / ("home-" + std::to_string(count));
      make_home(home, count, leftovers);
      const platform::DesktopPlaces places{.home = home,
                                           .data_home = home / ".local/share",
                                           .data_dirs = {},
                                           .program_folders = {"/usr/bin", "/bin"},
                                           .package_owns = [](const fs::path&) { return false; }};
      std::size_t listed = 0;
      std::vector<double> list_ms, pass_ms;
      for (int run = 0; run < runs; ++run) {
        list_ms.push_back(time_ms([&] { listed = platform::installed_apps(places).size(); }));
        engines::AppsContext context;
        context.platform = "linux";
        context.home = home;
        context.now = 1'800'000'000;
        context.is_running = [](const fs::path&) { return false; };
        context.desktop_apps = [&] { return platform::installed_apps(places); };
        scanner::ScanToken token;
        engines::AppsOutput out;
        pass_ms.push_back(time_ms([&] { out = engines::scan_apps(context, 30, token); }));
        if (out.groups.empty()) status = 1;
      }
      std::printf("%10s %8d %8zu %13.0f ms %11.0f ms\n", leftovers ? "leftovers" : "entries", count, listed,
                  median(list_ms), median(pass_ms));
      std::fflush(stdout);
      fs::remove_all(home);
    }
  }
  fs::remove_all(base);
  return status;
}
