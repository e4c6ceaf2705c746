// The live rescan on a small real home, with the real engines: a file made and
// removed in a finding's folder leaves the findings as a full scan finds them,
// in the service and in index.bin, whichever engine made the finding.
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/history.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/test_support.h"
#include "testing/fixture_home.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kestu::service {
namespace {
namespace live_rescan {

using testing::ScopedEnv;
using testing::TempDir;
using Kind = platform::FileEvent::Kind;

constexpr std::int64_t kDay = 86'400;

// Sets the access and change times of `path` to `when`.
bool date(const fs::path& path, std::int64_t when) {
  const timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file of `bytes` allocated bytes, reserved rather than written.
bool reserved_file(const fs::path& path, off_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool reserved = ::posix_fallocate(fd, 0, bytes) == 0;
  ::close(fd);
  return reserved;
}

// The fixture home with a finding of every engine, each file and folder last
// used and changed 200 days ago:
// - projects: ~/code/webapp and ~/code/engine (the shared fixture);
// - caches: the Go module cache ~/go/pkg/mod;
// - system: an emulator image nobody uses,
//   ~/Android/Sdk/system-images/android-33/google_apis/x86_64, and an
//   installer in ~/Downloads;
// - big files: a video in ~/Downloads and a smaller one in ~/Videos (one
//   group over two folders), a disk image in ~/disks;
// - apps: a program in ~/opt/tool that the desktop lists and nobody started.
// Returns false when the file system cannot reserve the big files.
bool make_home(const TempDir& tree, const fs::path& home) {
  testing::make_fixture_home(home);
  tree.write("home/go/pkg/mod/cache/download/example.com/lib/@v/v1.0.0.zip", std::string(2'000'000, 'g'));
  tree.write("home/Android/Sdk/system-images/android-33/google_apis/x86_64/system.img", std::string(2'000'000, 'a'));
  tree.write("home/Downloads/tool-1.0.deb", std::string(2'000'000, 'd'));
  const fs::path program = tree.write("home/opt/tool/bin/tool", "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  tree.write("home/opt/tool/lib/data.bin", std::string(2'000'000, 't'));
  tree.write("home/.local/share/applications/tool.desktop",
             "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + program.string() + " %U\nIcon=tool\n");
  if (!reserved_file(home / "Downloads/film.mp4", 103'000'000) ||
      !reserved_file(home / "Videos/talk.mkv", 101'000'000) || !reserved_file(home / "disks/vm.qcow2", 102'000'000)) {
    return false;
  }
  const std::int64_t then = static_cast<std::int64_t>(::time(nullptr)) - 200 * kDay;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_TRUE(date(it->path(), then)) << it->path();
  }
  EXPECT_TRUE(date(home, then));
  return true;
}

// The findings in id order, so that two lists compare whatever order they came in.
std::vector<scanner::ScanItem> by_id(std::vector<scanner::ScanItem> items) {
  std::ranges::stable_sort(items, [](const auto& a, const auto& b) { return a.id < b.id; });
  return items;
}

std::string ids_of(const std::vector<scanner::ScanItem>& items) {
  std::string text;
  for (const auto& item : items) text += item.id + " (" + std::to_string(item.bytes) + " B) ";
  return text;
}

struct TouchCase {
  const char* name;
  const char* folder;  // below the home folder: where the file is made and removed
  const char* walked;  // below the home folder: the folder the watch walks again
  // The ids of the findings there (below the home folder when they start with "/").
  std::vector<std::string> findings;
};

void PrintTo(const TouchCase& c, std::ostream* out) { *out << c.name; }

class LiveRescanAfterATouch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(LiveRescanAfterATouch, LeavesTheFindingsOfAFullScan) {
  const TouchCase& c = GetParam();
  // The desktop's and the SDK's places are those of the test home.
  const ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  const ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  const ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
  const ScopedEnv android_root{"ANDROID_SDK_ROOT", std::nullopt};
  TempDir data;
  TempDir tree;
  const fs::path home = tree / "home";
  if (!make_home(tree, home)) GTEST_SKIP() << "this file system cannot reserve 100 MB files";

  ServiceSeams seams = ServiceSeams::system();
  seams.engines = real_scan_engines(ToolFolders::none);
  auto svc = load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
  svc->live.store(false);  // the test drives the watch's steps itself
  svc->settings.with_locked([](Settings& s) { s.thresholds.bigFileMb = 100; });
  auto channel = std::make_shared<test::RecordingChannel>(1);
  auto scan = [&](std::size_t nth) {
    (void)start_scan(svc, ScanScope{}, channel, Trigger::launch);
    ASSERT_TRUE(test::eventually([&] { return read_scan_history(svc->history.path).size() == nth; }));
    ASSERT_TRUE(test::eventually([&] { return svc.use_count() == 1; }));
  };
  ASSERT_NO_FATAL_FAILURE(scan(1));
  const auto before = svc->items.snapshot();
  for (const auto& id : c.findings) {
    const std::string finding = id.starts_with('/') ? home.string() + id : id;
    ASSERT_TRUE(std::ranges::any_of(before, [&](const auto& item) { return item.id == finding; }))
        << finding << " not found: " << ids_of(before);
  }

  // A file made and removed; the watch maps both events and walks the folder.
  const fs::path touched = home / c.folder / "kestu-touch";
  { std::ofstream(touched) << "x"; }
  fs::remove(touched);
  const fs::path canonical_home = fs::canonical(home);
  const WatchFilter filter{fs::canonical(data.path()), {{canonical_home, home}}, home, svc};
  WatchDebounce debounce(filter);
  const auto t0 = WatchClock::time_point(std::chrono::seconds(100));
  const platform::FileEvent made{Kind::changed, canonical_home / c.folder / "kestu-touch"};
  EXPECT_FALSE(debounce.step(t0, &made));
  EXPECT_FALSE(debounce.step(t0, &made));
  const auto folders = debounce.step(t0 + kWatchQuiet, nullptr);
  ASSERT_TRUE(folders);
  ASSERT_EQ(*folders, std::vector<fs::path>{home / c.walked});
  const auto kept = folders_past_cool_down(*svc, *folders, svc->seams.monotonic());
  ASSERT_EQ(kept, *folders);
  const std::size_t sent = channel->messages().size();
  rescan_changed_paths(*svc, kept, channel);

  const auto after = by_id(svc->items.snapshot());
  // The page was told of no removal.
  const auto messages = channel->messages();
  ASSERT_EQ(messages.size(), sent + 1);
  EXPECT_NE(messages.back().find(R"("removals":[])"), std::string::npos) << messages.back();
  // index.bin holds what the service holds.
  std::ifstream in(data / "index.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto index = decode_index(bytes);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(by_id(index->snapshot.entries), after) << "index: " << ids_of(by_id(index->snapshot.entries));

  // A full scan finds the same.
  ASSERT_NO_FATAL_FAILURE(scan(2));
  const auto full = by_id(svc->items.snapshot());
  EXPECT_EQ(after, full) << "after the rescan: " << ids_of(after) << "\nafter a full scan: " << ids_of(full);

  scanner::set_excluded_folders({});
  rules::set_rules_off(std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryEngine, LiveRescanAfterATouch,
    ::testing::Values(TouchCase{"project", "code/webapp/src", "code/webapp", {"/code/webapp"}},
                      TouchCase{"cache", "go/pkg/mod", "go/pkg/mod", {"cache:go-mod"}},
                      TouchCase{"system_image",
                                "Android/Sdk/system-images/android-33",
                                "Android/Sdk/system-images/android-33",
                                {"system:android-images"}},
                      TouchCase{
                          "downloads", "Downloads", "Downloads", {"files:installers-downloads", "files:big-videos"}},
                      TouchCase{"big_file_elsewhere", "disks", "disks", {"files:big-disk-images"}},
                      TouchCase{"big_file_group_across_folders", "Videos", "Videos", {"files:big-videos"}},
                      TouchCase{"app", "opt/tool", "opt/tool", {"apps:app:tool"}}),
    [](const ::testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

}  // namespace live_rescan
}  // namespace
}  // namespace kestu::service
