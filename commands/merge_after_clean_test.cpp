// A clean and its undo through the commands, with the real engines on a small
// home, then a change of "stale after": the merge lists what is on the disk.
// The organizer's moves too: what it filed is found where it lies now.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "commands/test_support.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/batch.h"
#include "service/fake_engines.h"
#include "service/history.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/merge.h"
#include "testing/fixture_home.h"

namespace kestu::commands {
namespace {
namespace merge_after_clean {

namespace fs = std::filesystem;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
using kestu::testing::write_old_file;
using test::Recorder;

std::size_t offers(const std::vector<scanner::ScanItem>& items, const fs::path& path) {
  std::size_t n = 0;
  for (const auto& item : items) {
    n += std::ranges::count_if(item.items, [&](const scanner::ScanSubItem& sub) { return sub.id == path.string(); });
  }
  return n;
}

std::string ids_of(const std::vector<scanner::ScanItem>& items) {
  std::string text;
  for (const auto& item : items) text += item.id + " (" + std::to_string(item.bytes) + " B) ";
  return text;
}

// The fixture home under a service with the real engines and live watching
// off, and the dispatcher with every command over it.
class CleanThenMerge : public ::testing::Test {
 protected:
  CleanThenMerge() {
    kestu::testing::make_fixture_home(home);
    service::ServiceSeams seams = service::ServiceSeams::system();
    seams.engines = service::real_scan_engines(service::ToolFolders::none);
    svc = service::load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
    svc->live.store(false);
    register_commands(dispatcher);
    dispatcher.manage(svc);
    uses = svc.use_count();
  }

  ~CleanThenMerge() override {
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }

  // Every run and command the test started has let the service go.
  bool settled() {
    return service::test::eventually([&] { return svc.use_count() == uses; });
  }

  // Waits until the scan history holds `scans` records and the runs are over.
  void scanned(std::size_t scans) {
    ASSERT_TRUE(
        service::test::eventually([&] { return service::read_scan_history(svc->history.path).size() == scans; }));
    ASSERT_TRUE(settled());
  }

  core::JsonValue call(std::string_view command, const std::string& args) {
    Recorder r;
    EXPECT_EQ(dispatcher.dispatch("main", command, args, r.reply(), r.channels()), Handled::Yes);
    const auto answers = r.wait_answers(1);
    if (answers.size() != 1 || !answers[0]) {
      ADD_FAILURE() << command << ": " << (answers.empty() ? "no answer" : answers[0].error());
      return {};
    }
    return core::parse_json(*answers[0]).value_or(core::JsonValue{});
  }

  // Reviews and applies a plan of the one item; the apply's answer.
  core::JsonValue clean(const fs::path& item) {
    const auto plan =
        call("plan_build",
             fmt::format(R"({{"itemIds":["{}"],"replaces":null,"onProgress":"__CHANNEL__:3"}})", item.string()));
    EXPECT_TRUE(plan.is_object()) << plan.dump();
    EXPECT_EQ(plan["items"].size(), 1u) << plan.dump();
    if (!plan.is_object() || plan["items"].size() != 1) return {};
    return call("plan_apply", fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:9"}})",
                                          plan["id"].get<std::uint64_t>(), plan["hash"].get<std::string>()));
  }

  // "Stale after" raised by 30 days, merged as a change of the setting does.
  void raise_stale_days() {
    svc->settings.with_locked([](service::Settings& s) { s.thresholds.staleDays += 30; });
    service::merge_results(svc);
  }

  std::vector<scanner::ScanItem> indexed() {
    std::ifstream in(data / "index.bin", std::ios::binary);
    const auto index = service::decode_index(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(index) << index.error();
    return index ? index->snapshot.entries : std::vector<scanner::ScanItem>{};
  }

  const ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  const ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  TempDir data;
  TempDir tree;
  // The system's desktop entries are the fixture's (none).
  const ScopedEnv data_dirs{"XDG_DATA_DIRS", (tree / "usr/share").string()};
  const ScopedEnv config_dirs{"XDG_CONFIG_DIRS", (tree / "etc/xdg").string()};
  const fs::path home = tree / "home";
  std::shared_ptr<service::ScanService> svc;
  Dispatcher dispatcher;
  long uses = 0;
};

TEST_F(CleanThenMerge, TheCleanedFolderStaysAwayUntilItsUndo) {
  (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
  scanned(1);
  const fs::path target = home / "code/engine/target";
  ASSERT_EQ(offers(svc->items.snapshot(), target), 1u) << ids_of(svc->items.snapshot());

  // The clean.
  const auto applied = clean(target);
  ASSERT_EQ(applied["moved"], 1) << applied.dump();
  ASSERT_FALSE(fs::exists(target));
  raise_stale_days();
  const auto merged = svc->items.snapshot();
  EXPECT_EQ(offers(merged, target), 0u) << ids_of(merged);
  EXPECT_TRUE(indexed() == merged) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(merged);

  // The undo.
  const auto undone = call("undo", fmt::format(R"({{"applyId":{}}})", applied["applyId"].get<std::uint64_t>()));
  ASSERT_EQ(undone["restored"], 1) << undone.dump();
  ASSERT_TRUE(fs::exists(target));
  ASSERT_TRUE(settled());
  raise_stale_days();
  const auto restored = svc->items.snapshot();
  EXPECT_EQ(offers(restored, target), 1u) << ids_of(restored);
  EXPECT_TRUE(indexed() == restored) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(restored);
}

TEST_F(CleanThenMerge, TheCleanedBigFileStaysAwayUntilItsUndo) {
  const fs::path disk = home / "Downloads/disk.iso";
  if (!write_old_file(disk, 110'000'000, 200)) GTEST_SKIP() << "the temporary folder cannot reserve 110 MB";
  svc->settings.with_locked([](service::Settings& s) { s.thresholds.bigFileMb = 100; });
  (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
  scanned(1);
  ASSERT_EQ(offers(svc->items.snapshot(), disk), 1u) << ids_of(svc->items.snapshot());

  // The clean, then a change of the thresholds while the file is in the
  // quarantine.
  const auto applied = clean(disk);
  ASSERT_EQ(applied["moved"], 1) << applied.dump();
  ASSERT_FALSE(fs::exists(disk));
  EXPECT_EQ(offers(svc->items.snapshot(), disk), 0u) << ids_of(svc->items.snapshot());
  EXPECT_TRUE(std::ranges::none_of(svc->big_file_candidates.snapshot(),
                                   [&](const engines::BigFileCandidate& c) { return c.path == disk; }));
  raise_stale_days();
  const auto merged = svc->items.snapshot();
  EXPECT_EQ(offers(merged, disk), 0u) << ids_of(merged);
  EXPECT_TRUE(indexed() == merged) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(merged);

  // The undo puts it back and a scan finds it again: offered once, and still
  // once after the next change of the thresholds.
  const auto undone = call("undo", fmt::format(R"({{"applyId":{}}})", applied["applyId"].get<std::uint64_t>()));
  ASSERT_EQ(undone["restored"], 1) << undone.dump();
  ASSERT_TRUE(fs::exists(disk));
  scanned(2);
  EXPECT_EQ(offers(svc->items.snapshot(), disk), 1u) << ids_of(svc->items.snapshot());
  raise_stale_days();
  const auto restored = svc->items.snapshot();
  EXPECT_EQ(offers(restored, disk), 1u) << ids_of(restored);
  EXPECT_TRUE(indexed() == restored) << "index: " << ids_of(indexed()) << "\nlist: " << ids_of(restored);
}

// Old installers in Downloads, two of them filed by the organizer into its
// Installers folder: after a change of the thresholds, a rescan of the
// folder (as the live watcher does) and a full rescan, the installers group
// offers each one where it lies now.
TEST_F(CleanThenMerge, InstallersTheOrganizerFiledStayOffered) {
  const fs::path downloads = home / "Downloads";
  const fs::path image = downloads / "ubuntu-24.04-desktop-amd64.iso";
  const fs::path package = downloads / "tool_1.0_amd64.deb";
  const fs::path kept = downloads / "other_2.0_amd64.deb";  // left where it is
  for (const auto& file : {image, package, kept}) {
    if (!write_old_file(file, 2'000'000, 200)) GTEST_SKIP() << "the temporary folder cannot reserve 6 MB";
  }
  const fs::path filed_image = downloads / "Installers" / image.filename();
  const fs::path filed_package = downloads / "Installers" / package.filename();
  // The ids of the installers group's items, sorted; empty without the group.
  auto installers = [&] {
    std::vector<std::string> ids;
    for (const auto& group : svc->items.snapshot()) {
      if (group.id != "files:installers-downloads") continue;
      for (const auto& item : group.items) ids.push_back(item.id);
    }
    std::ranges::sort(ids);
    return ids;
  };
  auto sorted = [](std::vector<std::string> ids) {
    std::ranges::sort(ids);
    return ids;
  };
  (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
  scanned(1);
  ASSERT_EQ(installers(), sorted({image.string(), package.string(), kept.string()})) << ids_of(svc->items.snapshot());

  // The organizer's plan of the two, applied.
  const auto preview = call("organizer_preview", R"({"key":"Downloads"})");
  std::map<std::string, std::string> moves;
  for (const auto& m : preview["moves"]) moves[m["id"].get<std::string>()] = m["to"].get<std::string>();
  ASSERT_EQ(moves[image.string()], "~/Downloads/Installers/" + image.filename().string()) << preview.dump();
  ASSERT_EQ(moves[package.string()], "~/Downloads/Installers/" + package.filename().string()) << preview.dump();
  const auto plan = call("organizer_plan",
                         fmt::format(R"({{"key":"Downloads","ids":["{}","{}"]}})", image.string(), package.string()));
  ASSERT_EQ(plan["items"].size(), 2u) << plan.dump();
  const auto applied =
      call("plan_apply", fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:9"}})",
                                     plan["id"].get<std::uint64_t>(), plan["hash"].get<std::string>()));
  ASSERT_EQ(applied["organized"], 2) << applied.dump();
  ASSERT_TRUE(fs::is_regular_file(filed_image) && fs::is_regular_file(filed_package));
  ASSERT_TRUE(settled());

  const auto wanted = sorted({filed_image.string(), filed_package.string(), kept.string()});
  raise_stale_days();
  service::rescan_changed_paths(*svc, {downloads}, service::batch_channel(*svc));
  EXPECT_EQ(installers(), wanted) << ids_of(svc->items.snapshot());
  (void)service::start_scan(svc, {}, nullptr, service::Trigger::rescan);
  scanned(2);
  EXPECT_EQ(installers(), wanted) << ids_of(svc->items.snapshot());
  std::vector<std::string> shown;
  for (const auto& group : svc->items.snapshot()) {
    if (group.id != "files:installers-downloads") continue;
    for (const auto& item : group.items) shown.push_back(item.path);
  }
  EXPECT_EQ(sorted(shown), sorted({"~/Downloads/Installers/" + image.filename().string(),
                                   "~/Downloads/Installers/" + package.filename().string(),
                                   "~/Downloads/" + kept.filename().string()}));
}

// Two old disk images in one group whose headline is its first (largest)
// file: in the installers group of the downloads, and among the big files.
struct HeadlineCase {
  const char* name;
  const char* folder;     // home-relative
  const char* extension;  // of both files
  const char* group;      // the id of the group that offers them
  std::int64_t bigger;    // allocated bytes of the headline's file
  std::int64_t smaller;   // of the other
};

void PrintTo(const HeadlineCase& c, std::ostream* out) { *out << c.name; }

class HeadlineAfterClean : public CleanThenMerge, public ::testing::WithParamInterface<HeadlineCase> {
 protected:
  // The group's headline in `items`, or why there is none.
  std::string headline(const std::vector<scanner::ScanItem>& items) const {
    const auto group = std::ranges::find(items, std::string(GetParam().group), &scanner::ScanItem::id);
    if (group == items.end()) return "no group " + std::string(GetParam().group) + " among " + ids_of(items);
    return group->path;
  }
};

TEST_P(HeadlineAfterClean, TheGroupNamesTheFirstFileStillInIt) {
  const HeadlineCase& c = GetParam();
  const std::string folder = c.folder;
  const fs::path first = home / folder / fmt::format("old-a.{}", c.extension);
  const fs::path second = home / folder / fmt::format("old-b.{}", c.extension);
  if (!write_old_file(first, c.bigger, 200) || !write_old_file(second, c.smaller, 200)) {
    GTEST_SKIP() << "the temporary folder cannot reserve " << (c.bigger + c.smaller) / 1'000'000 << " MB";
  }
  svc->settings.with_locked([](service::Settings& s) { s.thresholds.bigFileMb = 100; });
  const std::string first_shown = "~/" + folder + "/" + first.filename().string();
  const std::string second_shown = "~/" + folder + "/" + second.filename().string();
  (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
  scanned(1);
  ASSERT_EQ(headline(svc->items.snapshot()), first_shown);

  // The headline's file cleaned: the group names the other file, in the
  // findings and in the index, and still after a change of the thresholds.
  const auto applied = clean(first);
  ASSERT_EQ(applied["moved"], 1) << applied.dump();
  EXPECT_EQ(headline(svc->items.snapshot()), second_shown);
  EXPECT_EQ(headline(indexed()), second_shown);
  raise_stale_days();
  EXPECT_EQ(headline(svc->items.snapshot()), second_shown);
  EXPECT_EQ(headline(indexed()), second_shown);

  // The undo brings the file back at the head of its group.
  const auto undone = call("undo", fmt::format(R"({{"applyId":{}}})", applied["applyId"].get<std::uint64_t>()));
  ASSERT_EQ(undone["restored"], 1) << undone.dump();
  scanned(2);
  EXPECT_EQ(headline(svc->items.snapshot()), first_shown);
  raise_stale_days();
  EXPECT_EQ(headline(svc->items.snapshot()), first_shown);
  EXPECT_EQ(headline(indexed()), first_shown);
}

INSTANTIATE_TEST_SUITE_P(Groups, HeadlineAfterClean,
                         ::testing::Values(HeadlineCase{"InstallersInDownloads", "Downloads", "iso",
                                                        "files:installers-downloads", 3'000'000, 2'000'000},
                                           HeadlineCase{"BigFiles", "vm", "img", "files:big-disk-images", 130'000'000,
                                                        110'000'000}),
                         [](const ::testing::TestParamInfo<HeadlineCase>& info) { return info.param.name; });

}  // namespace merge_after_clean
}  // namespace
}  // namespace kestu::commands
