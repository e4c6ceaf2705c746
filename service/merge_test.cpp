#include "service/merge.h"

#include "engines/projects_context.h"
#include "service/fake_engines.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestu::service {
namespace {

using scanner::Engine;
using testing::TempDir;

TEST(NewOrChangedItems, KeepsNewAndChangedInListOrder) {
  const auto same = test::finding("/a");
  auto changed = test::finding("/b");
  const std::unordered_map<std::string, scanner::ScanItem> known{{"/a", same}, {"/b", changed}};
  changed.items[0].reasons.push_back("older now");
  const auto fresh = test::finding("/c");
  const auto out = new_or_changed_items({fresh, same, changed}, known);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "/c");
  EXPECT_EQ(out[1], changed);
}

struct MergeFixture {
  TempDir tmp;
  std::shared_ptr<test::FakeEngines> fake = std::make_shared<test::FakeEngines>();
  std::shared_ptr<ScanService> svc = [&] {
    auto seams = test::fake_seams(std::make_shared<test::FakeWorld>());
    seams.engines = fake;
    return load_scan_service(tmp.mkdir("data"), nullptr, tmp.mkdir("home"), std::vector<fs::path>{tmp / "home"}, seams);
  }();
  std::shared_ptr<test::RecordingChannel> channel = std::make_shared<test::RecordingChannel>(1);

  MergeFixture() { svc->batch_slot.set(channel); }
};

TEST(MergeResults, NothingBeforeTheFirstScanOfThisRun) {
  MergeFixture f;
  f.svc->items.set({test::finding("/p")});
  merge_results(f.svc);
  EXPECT_TRUE(f.channel->messages().empty());
  EXPECT_EQ(f.svc->items.snapshot().size(), 1u);
}

TEST(MergeResults, SendsOnlyTheDifference) {
  MergeFixture f;
  auto context = std::shared_ptr<engines::ProjectsContext>(engines::new_projects_context(f.tmp / "home", {}));
  f.svc->project_cache.set(context);
  f.svc->settings.with_locked([](Settings& s) { s.thresholds.staleDays = 60; });
  const auto project = test::finding("/p", Engine::projects, 50);
  const auto cache = test::finding("caches:npm", Engine::caches, 40);
  const auto big = test::finding("files:big-video", Engine::files, 30);
  const auto other_file = test::finding("files:downloads", Engine::files, 20);
  const auto app = test::finding("apps:old", Engine::apps, 10);
  f.svc->items.set({project, cache, big, other_file, app});
  auto grown = test::finding("/q", Engine::projects, 45);
  f.fake->final_items = {project, grown};

  merge_results(f.svc);

  EXPECT_EQ(context->stale_days.load(), 60u);
  const auto messages = f.channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  // Only the new project goes up; big files and applications are not rebuilt
  // under the test roots, so they go.
  EXPECT_NE(messages[0].find("\"upserts\":[{\"id\":\"/q\""), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("\"id\":\"/p\""), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("caches:npm"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("\"removals\":[\"files:big-video\",\"apps:old\"]"), std::string::npos) << messages[0];
  std::vector<std::string> ids;
  for (const auto& item : f.svc->items.snapshot()) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"/p", "/q", "caches:npm", "files:downloads"}));
}

TEST(MergeResults, NothingChangedStillSendsAnEmptyBatch) {
  MergeFixture f;
  f.svc->project_cache.set(
      std::shared_ptr<engines::ProjectsContext>(engines::new_projects_context(f.tmp / "home", {})));
  const auto project = test::finding("/p");
  f.svc->items.set({project});
  f.fake->final_items = {project};
  merge_results(f.svc);
  const auto messages = f.channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"upserts\":[],\"removals\":[]"), std::string::npos) << messages[0];
}

TEST(MergeResults, OffersNoBigFileThatIsNoLongerOnTheDisk) {
  TempDir tmp;
  auto world = std::make_shared<test::FakeWorld>();
  auto fake = std::make_shared<test::FakeEngines>();
  auto seams = test::fake_seams(world);
  seams.engines = fake;
  const fs::path home = tmp.mkdir("home");
  auto svc = load_scan_service(tmp.mkdir("data"), nullptr, home, std::nullopt, seams);
  svc->project_cache.set(std::shared_ptr<engines::ProjectsContext>(engines::new_projects_context(home, {home})));
  const auto old = static_cast<std::int64_t>(world->wall_ms / 1000) - 200 * 86'400;
  const fs::path there = tmp.write("home/Downloads/there.iso", "x");
  const fs::path gone = home / "Downloads/gone.iso";
  svc->big_file_candidates.set({{.path = gone, .allocated = 900'000'000, .modified = old},
                                {.path = there, .allocated = 800'000'000, .modified = old}});

  merge_results(svc);

  const auto items = svc->items.snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "files:big-disk-images");
  ASSERT_EQ(items[0].items.size(), 1u);
  EXPECT_EQ(items[0].items[0].id, there.string());
  EXPECT_EQ(items[0].bytes, 800'000'000u);
  EXPECT_EQ(svc->big_file_candidates.snapshot().size(), 1u);
}

}  // namespace
}  // namespace kestu::service
