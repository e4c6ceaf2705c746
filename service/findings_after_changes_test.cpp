// The findings stay true to the disk with the real engines on a small home: a
// results merge after a clean, an undo or a live change lists what is there
// now, and a scan stopped while the applications pass runs leaves the
// findings, index.bin and the window as the scan before left them.
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/fake_engines.h"
#include "service/history.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/merge.h"
#include "service/scan_context.h"
#include "service/test_support.h"
#include "testing/fixture_home.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestu::service {
namespace {
namespace after_changes {

using testing::ScopedEnv;
using testing::TempDir;

constexpr std::int64_t kDay = 86'400;

// The real engines, with the walk and the applications pass each held at a
// gate while the test keeps it shut; a held call also leaves when its scan's
// token is cancelled.
class HeldEngines final : public ScanEngines {
 public:
  test::Gate walk_gate{true};
  test::Gate apps_gate{true};
  std::atomic<int> apps_calls{0};

  scanner::WalkResult walk(engines::ProjectsContext& context, const std::vector<fs::path>& roots,
                           scanner::ScanToken& token) override {
    walk_gate.wait(token);
    return real_->walk(context, roots, token);
  }
  std::vector<scanner::ScanItem> inspect_provisional(engines::ProjectsContext& context,
                                                     const engines::PathSet& groups) override {
    return real_->inspect_provisional(context, groups);
  }
  std::vector<scanner::ScanItem> inspect_final(engines::ProjectsContext& context) override {
    return real_->inspect_final(context);
  }
  std::vector<fs::path> tool_dirs(const fs::path& home) override { return real_->tool_dirs(home); }
  engines::EngineOutput caches(const fs::path& home, scanner::ScanToken& token,
                               std::span<const fs::path> tool_dirs) override {
    return real_->caches(home, token, tool_dirs);
  }
  engines::EngineOutput system(const engines::SystemContext& context, scanner::ScanToken& token) override {
    return real_->system(context, token);
  }
  engines::AppsOutput apps(const engines::AppsContext& context, std::uint32_t unused_app_days,
                           scanner::ScanToken& token) override {
    apps_calls.fetch_add(1);
    apps_gate.wait(token);
    return real_->apps(context, unused_app_days, token);
  }
  engines::AppMetadata app_metadata(const fs::path& bundle) override { return real_->app_metadata(bundle); }
  std::vector<platform::InstalledApp> desktop_apps(const platform::DesktopPlaces& places) override {
    return real_->desktop_apps(places);
  }
  std::optional<std::int64_t> last_used_date(const fs::path& path) override { return real_->last_used_date(path); }
  std::vector<fs::path> running_executables() override { return real_->running_executables(); }

 private:
  std::shared_ptr<ScanEngines> real_ = real_scan_engines(ToolFolders::none);
};

// Sets the access and change times of `path` to `when`.
bool set_times(const fs::path& path, std::int64_t when) {
  const timespec times[2] = {{.tv_sec = when, .tv_nsec = 0}, {.tv_sec = when, .tv_nsec = 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every file and folder below `home`, and `home` itself, last used and
// changed 200 days ago.
void age(const fs::path& home) {
  const std::int64_t then = static_cast<std::int64_t>(::time(nullptr)) - 200 * kDay;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_TRUE(set_times(it->path(), then)) << it->path();
  }
  EXPECT_TRUE(set_times(home, then));
}

std::string ids_of(const std::vector<scanner::ScanItem>& items) {
  std::string text;
  for (const auto& item : items) text += item.id + " (" + std::to_string(item.bytes) + " B) ";
  return text;
}

// How many findings offer `path` as one of their items.
std::size_t offers(const std::vector<scanner::ScanItem>& items, const fs::path& path) {
  std::size_t n = 0;
  for (const auto& item : items) {
    n += std::ranges::count_if(item.items, [&](const scanner::ScanSubItem& sub) { return sub.id == path.string(); });
  }
  return n;
}

bool lists(const std::vector<scanner::ScanItem>& items, const std::string& id) {
  return std::ranges::any_of(items, [&](const scanner::ScanItem& item) { return item.id == id; });
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A service over the fixture home (two projects, a tool cache, and an
// application the desktop lists and nobody started, all 200 days old) with
// the real engines behind gates, no live watching, and a window attached.
class RealHome : public ::testing::Test {
 protected:
  void SetUp() override {
    kestu::testing::make_fixture_home(home);
    const fs::path program = tree.write("home/opt/tool/bin/tool", "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
    tree.write("home/opt/tool/lib/data.bin", std::string(2'000'000, 't'));
    tree.write("home/.local/share/applications/tool.desktop",
               "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + program.string() + " %U\nIcon=tool\n");
    age(home);

    ServiceSeams seams = ServiceSeams::system();
    seams.engines = engines;
    svc = load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
    svc->live.store(false);  // the test makes the changes the watch would see
    svc->batch_slot.set(channel);
  }
  void TearDown() override {
    engines->walk_gate.open();
    engines->apps_gate.open();
    EXPECT_TRUE(test::settled(svc));
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }

  // The scan records, newest first.
  std::vector<ScanRecord> history() { return read_scan_history(svc->history.path); }

  // Starts a scan; with `nth`, waits until it is the nth record and every
  // run has let the service go.
  std::uint64_t scan(std::size_t nth = 0) {
    const std::uint64_t id = start_scan(svc, ScanScope{}, channel, Trigger::launch);
    if (nth > 0) {
      EXPECT_TRUE(test::eventually([&] { return history().size() == nth; }));
      EXPECT_TRUE(test::settled(svc));
    }
    return id;
  }

  // Raises "stale after" by 30 days and merges, as a change of the setting does.
  void raise_stale_days() {
    svc->settings.with_locked([](Settings& s) { s.thresholds.staleDays += 30; });
    merge_results(svc);
  }

  // The findings index.bin holds.
  std::vector<scanner::ScanItem> indexed() {
    const auto index = decode_index(file_bytes(data / "index.bin"));
    EXPECT_TRUE(index) << index.error();
    return index ? index->snapshot.entries : std::vector<scanner::ScanItem>{};
  }

  // The desktop's places are those of the test home.
  ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
  ScopedEnv android_root{"ANDROID_SDK_ROOT", std::nullopt};
  TempDir data;
  TempDir tree;
  fs::path home = tree / "home";
  std::shared_ptr<HeldEngines> engines = std::make_shared<HeldEngines>();
  std::shared_ptr<test::RecordingChannel> channel = std::make_shared<test::RecordingChannel>(1);
  std::shared_ptr<ScanService> svc;
};

TEST_F(RealHome, AMergeAfterACleanAndAnUndoListsWhatIsOnTheDisk) {
  scan(1);
  const fs::path target = home / "code/engine/target";
  const auto before = svc->items.snapshot();
  ASSERT_EQ(offers(before, target), 1u) << ids_of(before);

  // The clean: the folder goes to the quarantine, then the project that held
  // it is walked again (the folders the apply command hands the rescan).
  std::vector<fs::path> projects;
  for (const auto& item : before) {
    if (item.engine == scanner::Engine::projects && offers({item}, target) > 0) projects.emplace_back(item.id);
  }
  ASSERT_EQ(projects, std::vector<fs::path>{home / "code/engine"});
  const fs::path quarantined = tree / "quarantine/target";
  fs::create_directories(quarantined.parent_path());
  fs::rename(target, quarantined);
  rescan_changed_paths(*svc, projects, channel);
  ASSERT_EQ(offers(svc->items.snapshot(), target), 0u);

  raise_stale_days();
  const auto merged = svc->items.snapshot();
  EXPECT_EQ(offers(merged, target), 0u) << ids_of(merged);
  EXPECT_TRUE(indexed() == merged) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(merged);

  // The undo: the folder is put back and the project that holds it (as the
  // undo command finds it) is walked again.
  fs::rename(quarantined, target);
  const auto project = project_name_for_path(*svc, target);
  ASSERT_EQ(project, std::optional<fs::path>(home / "code/engine"));
  rescan_changed_paths(*svc, {*project}, channel);
  raise_stale_days();
  const auto restored = svc->items.snapshot();
  EXPECT_EQ(offers(restored, target), 1u) << ids_of(restored);
  EXPECT_TRUE(indexed() == restored) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(restored);
}

TEST_F(RealHome, AProjectTheLiveRescanFoundSurvivesAMerge) {
  scan(1);
  const fs::path made = home / "code/engine2";
  tree.write("home/code/engine2/Cargo.toml", "[package]\nname = \"engine2\"\nversion = \"0.1.0\"\n");
  tree.write("home/code/engine2/src/main.rs", "fn main() {}\n");
  tree.write("home/code/engine2/target/debug/engine2", std::string(300 * 1024, 'e'));

  // The folder the watch walks for the new folder.
  const WatchFilter filter{fs::canonical(data.path()), {{fs::canonical(home), home}}, home, svc};
  const auto folder = watch_target_path(filter, fs::canonical(made));
  ASSERT_EQ(folder, std::optional<fs::path>(home / "code"));
  rescan_changed_paths(*svc, {*folder}, channel);
  ASSERT_TRUE(lists(svc->items.snapshot(), made.string())) << ids_of(svc->items.snapshot());

  raise_stale_days();
  const auto merged = svc->items.snapshot();
  EXPECT_TRUE(lists(merged, made.string())) << ids_of(merged);
  EXPECT_EQ(offers(merged, made / "target"), 1u) << ids_of(merged);
  EXPECT_TRUE(lists(merged, (home / "code/engine").string())) << ids_of(merged);
  EXPECT_TRUE(indexed() == merged) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(merged);
}

TEST_F(RealHome, AMergeDoesNotOfferWhatWentWhileNothingWatched) {
  scan(1);
  const fs::path dist = home / "code/webapp/dist";
  ASSERT_EQ(offers(svc->items.snapshot(), dist), 1u) << ids_of(svc->items.snapshot());
  fs::remove_all(dist);

  raise_stale_days();
  const auto merged = svc->items.snapshot();
  EXPECT_EQ(offers(merged, dist), 0u) << ids_of(merged);
  EXPECT_EQ(offers(merged, home / "code/webapp/node_modules"), 1u) << ids_of(merged);
  EXPECT_TRUE(indexed() == merged) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(merged);
}

// How the scan held in its applications pass is stopped.
enum class Stop : std::uint8_t { cancel, new_start };

class StoppedInTheAppsPass : public RealHome, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedInTheAppsPass, LeavesTheScanBeforeInPlace) {
  scan(1);
  const auto before = svc->items.snapshot();
  ASSERT_TRUE(lists(before, "apps:app:tool")) << ids_of(before);
  const std::string index_before = file_bytes(data / "index.bin");
  ASSERT_FALSE(index_before.empty());
  const auto quit_first_before = svc->quit_first.snapshot();

  engines->apps_gate.shut();
  const int apps_calls = engines->apps_calls.load();
  const std::uint64_t held = scan();
  ASSERT_TRUE(test::eventually([&] { return engines->apps_calls.load() > apps_calls; }));
  if (GetParam() == Stop::cancel) {
    scan_cancel(*svc, held);
  } else {
    engines->walk_gate.shut();  // the newer scan waits until the held one has ended
    (void)scan();
  }
  ASSERT_TRUE(test::eventually([&] { return history().size() == 2; }));

  // The newest record is the held scan's (a newer scan waits at its walk).
  EXPECT_EQ(history().front().ended, ScanOutcome::stopped);
  EXPECT_TRUE(svc->items.snapshot() == before)
      << "before: " << ids_of(before) << "\nnow: " << ids_of(svc->items.snapshot());
  EXPECT_TRUE(file_bytes(data / "index.bin") == index_before) << "index.bin was written again";
  EXPECT_EQ(svc->quit_first.snapshot(), quit_first_before);
  // The window was sent no final batch of the held scan.
  for (const auto& message : channel->messages()) {
    if (message.find(R"("scanId":)" + std::to_string(held) + ",") == std::string::npos) continue;
    EXPECT_EQ(message.find(R"("phase":"done")"), std::string::npos) << message;
  }

  engines->apps_gate.open();
  engines->walk_gate.open();
  if (GetParam() == Stop::new_start) {
    ASSERT_TRUE(test::eventually([&] { return history().size() == 3; }));
    EXPECT_EQ(history().front().ended, ScanOutcome::finished);
    EXPECT_TRUE(lists(svc->items.snapshot(), "apps:app:tool"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, StoppedInTheAppsPass, ::testing::Values(Stop::cancel, Stop::new_start),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return std::string(info.param == Stop::cancel ? "Cancel" : "NewStart");
                         });

}  // namespace after_changes
}  // namespace
}  // namespace kestu::service
