// A clean and its undo through the commands, with the real engines on a small
// home, then a change of "stale after": the merge lists what is on the disk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "commands/test_support.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/fake_engines.h"
#include "service/history.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/merge.h"
#include "testing/fixture_home.h"

namespace kestu::commands {
namespace {
namespace merge_after_clean {

namespace fs = std::filesystem;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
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

TEST(CleanThenMerge, TheCleanedFolderStaysAwayUntilItsUndo) {
  const ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  const ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  TempDir data;
  TempDir tree;
  const fs::path home = tree / "home";
  kestu::testing::make_fixture_home(home);
  service::ServiceSeams seams = service::ServiceSeams::system();
  seams.engines = service::real_scan_engines(service::ToolFolders::none);
  auto svc = service::load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
  svc->live.store(false);
  Dispatcher dispatcher;
  register_commands(dispatcher);
  dispatcher.manage(svc);
  // Every run and command the test started has let the service go.
  const long uses = svc.use_count();
  auto settled = [&] { return service::test::eventually([&] { return svc.use_count() == uses; }); };
  auto call = [&](std::string_view command, const std::string& args) -> core::JsonValue {
    Recorder r;
    EXPECT_EQ(dispatcher.dispatch("main", command, args, r.reply(), r.channels()), Handled::Yes);
    const auto answers = r.wait_answers(1);
    if (answers.size() != 1 || !answers[0]) {
      ADD_FAILURE() << command << ": " << (answers.empty() ? "no answer" : answers[0].error());
      return {};
    }
    return core::parse_json(*answers[0]).value_or(core::JsonValue{});
  };
  // "Stale after" raised by 30 days, merged as a change of the setting does.
  auto raise_stale_days = [&] {
    svc->settings.with_locked([](service::Settings& s) { s.thresholds.staleDays += 30; });
    service::merge_results(svc);
  };
  auto indexed = [&] {
    std::ifstream in(data / "index.bin", std::ios::binary);
    const auto index = service::decode_index(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(index) << index.error();
    return index ? index->snapshot.entries : std::vector<scanner::ScanItem>{};
  };

  (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
  ASSERT_TRUE(service::test::eventually([&] { return service::read_scan_history(svc->history.path).size() == 1; }));
  ASSERT_TRUE(settled());
  const fs::path target = home / "code/engine/target";
  ASSERT_EQ(offers(svc->items.snapshot(), target), 1u) << ids_of(svc->items.snapshot());

  // The clean.
  const auto plan =
      call("plan_build",
           fmt::format(R"({{"itemIds":["{}"],"replaces":null,"onProgress":"__CHANNEL__:3"}})", target.string()));
  ASSERT_TRUE(plan.is_object()) << plan.dump();
  ASSERT_EQ(plan["items"].size(), 1u) << plan.dump();
  const auto applied =
      call("plan_apply", fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:9"}})",
                                     plan["id"].get<std::uint64_t>(), plan["hash"].get<std::string>()));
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

  scanner::set_excluded_folders({});
  rules::set_rules_off(std::vector<std::string>{});
}

}  // namespace merge_after_clean
}  // namespace
}  // namespace kestu::commands
