#include "service/plan_build.h"

#include "apply/precheck.h"
#include "service/fake_engines.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kestu::service {
namespace {

using scanner::Engine;
using testing::TempDir;

TEST(CountRefusals, CategoriesByPrefixThenByWhatTheTextContains) {
  std::map<std::string, std::uint64_t> refused{{"gone", 1}};
  const std::vector<apply::BlockedItem> blocked = {
      {"a", "a", "Not found in the last scan"},
      {"b", "b", "Already gone"},
      {"c", "c", "Quit Xcode first"},
      {"d", "d", "Xcode is running"},
      {"e", "e", "node is running in this project"},
      {"f", "f", "npm exited with code 1"},
      {"g", "g", "In use: vim"},
      {"h", "h", "Something new"},
  };
  count_refusals(refused, blocked);
  EXPECT_EQ(refused,
            (std::map<std::string, std::uint64_t>{
                {"app_open", 1}, {"command_failed", 1}, {"gone", 2}, {"in_use", 3}, {"not_in_scan", 1}, {"other", 1}}));
}

scanner::ScanItem group(std::string id, Engine engine, std::vector<std::string> subs) {
  scanner::ScanItem item;
  item.id = std::move(id);
  item.engine = engine;
  item.name = "group";
  for (auto& sub : subs)
    item.items.push_back({.id = sub, .path = sub, .bytes = 1, .risk = rules::Risk::Safe, .reasons = {}, .restore = {}});
  return item;
}

struct PlanFixture {
  TempDir tmp;
  fs::path home = tmp.mkdir("home");
  fs::path code = tmp.mkdir("home/code");
  std::shared_ptr<ScanService> svc = load_scan_service(tmp.mkdir("data"), nullptr, home, std::vector<fs::path>{code},
                                                       test::fake_seams(std::make_shared<test::FakeWorld>()));
  std::mutex mutex;
  std::vector<std::string> progress;

  PlanFixture() { svc->finished_generation.store(svc->settings_generation.load()); }

  std::expected<apply::Plan, std::string> review(const std::vector<std::string>& ids,
                                                 std::optional<std::uint64_t> replaces = std::nullopt) {
    return plan_build_body(svc, ids, replaces, [this](std::string message) {
      std::lock_guard lock(mutex);
      progress.push_back(std::move(message));
    });
  }
};

const std::string kStill =
    "Still scanning. The list is from the last time Kestu ran until this scan finishes, so "
    "there is no plan to review yet. Try again when the scan is done.";

TEST(PlanBuild, RefusedUntilAScanFinishedUnderTheCurrentArea) {
  PlanFixture f;
  auto stored = f.review({});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_TRUE(stored->items.empty());
  EXPECT_TRUE(stored->blocked.empty());
  EXPECT_EQ(f.svc->apply.plans_table.snapshot().count(stored->id), 1u);

  f.svc->settings_generation.fetch_add(1);  // an area change since the last scan
  auto refused = f.review({}, stored->id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kStill);
  EXPECT_EQ(f.svc->apply.plans_table.snapshot().count(stored->id), 0u);  // replaced even when refused

  f.svc->finished_generation.store(0);  // no scan finished in this process
  f.svc->settings_generation.store(1);
  EXPECT_EQ(f.review({}).error(), kStill);
}

TEST(PlanBuild, BlocksWhatTheFindingsCannotBackAfterThePreCheck) {
  PlanFixture f;
  const fs::path inside = f.tmp.mkdir("home/code/app/node_modules");
  f.svc->items.set({
      group((f.code / "app").string(), Engine::projects, {inside.string()}),
      group("caches:npm", Engine::caches, {"cmd:npm-cache"}),
      group((f.tmp / "elsewhere/proj").string(), Engine::projects, {(f.tmp / "elsewhere/proj/build").string()}),
  });
  const std::vector<std::string> ids = {"nope", inside.string(), "cmd:npm-cache",
                                        (f.tmp / "elsewhere/proj/build").string()};
  auto plan = f.review(ids);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_GE(plan->blocked.size(), 3u);
  const auto tail = std::vector<apply::BlockedItem>(plan->blocked.end() - 3, plan->blocked.end());
  EXPECT_EQ(tail[0], (apply::BlockedItem{"nope", "nope", "Not found in the last scan"}));
  EXPECT_EQ(tail[1], (apply::BlockedItem{"cmd:npm-cache", "cmd:npm-cache", "Not found in the last scan"}));
  EXPECT_EQ(tail[2].reason, "Outside your code folders");
  EXPECT_EQ(plan->items.size() + plan->blocked.size(), 4u);

  // The ticker's last message carries the final count.
  std::lock_guard lock(f.mutex);
  ASSERT_FALSE(f.progress.empty());
  EXPECT_TRUE(f.progress.back().starts_with("{\"checked\":1,\"total\":1,")) << f.progress.back();

  const auto tally = f.svc->reports->state.snapshot().tally;
  EXPECT_EQ(tally.plans, 1u);
  EXPECT_EQ(tally.refused.at("not_in_scan"), 2u);
  EXPECT_EQ(tally.refused.at("outside_area"), 1u);
}

TEST(PlanBuild, ReportsOffLeavesTheTallyAlone) {
  PlanFixture f;
  f.svc->settings.with_locked([](Settings& s) { s.reports = ReportsChoice::off; });
  ASSERT_TRUE(f.review({"nope"}).has_value());
  EXPECT_EQ(f.svc->reports->state.snapshot().tally, Tally{});
}

TEST(PlanBuild, ANewReviewCancelsTheOlderOne) {
  PlanFixture f;
  auto older = std::make_shared<apply::PlanToken>();
  f.svc->plan_review.set(older);
  ASSERT_TRUE(f.review({}).has_value());
  EXPECT_TRUE(older->cancelled.load());
  EXPECT_EQ(f.svc->plan_review.snapshot(), nullptr);
}

TEST(PlanBuild, AnOlderReviewStillRunningFailsOnceANewerOneStarts) {
  PlanFixture f;
  // The first review's look at the running processes waits until the test
  // lets it go; later looks do not wait.
  std::atomic<int> looks{0};
  test::Gate go;
  scanner::ScanToken never_cancelled;
  struct Reset {
    ~Reset() { apply::set_precheck_providers_for_testing(std::nullopt); }
  } reset;
  apply::set_precheck_providers_for_testing(
      apply::PrecheckProviders{.processes =
                                   [&] {
                                     if (looks.fetch_add(1) == 0) go.wait(never_cancelled);
                                     return apply::ProcessSnapshot{};
                                   },
                               .locked = [](const fs::path&) { return false; },
                               .now_ms = [] { return std::uint64_t{1'700'000'000'000}; }});

  auto older = std::async(std::launch::async, [&] { return f.review({}); });
  EXPECT_TRUE(test::eventually([&] { return looks.load() == 1; }));
  auto newer = f.review({});
  go.open();
  auto replaced = older.get();

  ASSERT_TRUE(newer.has_value()) << newer.error();
  EXPECT_EQ(f.svc->apply.plans_table.snapshot().count(newer->id), 1u);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "A newer review replaced this one. Review again.");
  EXPECT_EQ(f.svc->apply.plans_table.snapshot().size(), 1u);  // the older stored nothing
  EXPECT_EQ(f.svc->reports->state.snapshot().tally.plans, 1u);
}

}  // namespace
}  // namespace kestu::service
