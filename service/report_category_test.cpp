/*
 * Checks how a finding's part becomes a report category. A table of group ids, engines and part
 * ids runs through report_category_of_item, and a few bare words run through
 * known_report_category. The projects cases get their answer from the part-to-rule table, the
 * other cases from the group id. Several inputs are there to end as "unknown", which shows that
 * text outside the known set is replaced rather than passed on.
 */
#include "service/report_category.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace kestu::service {
namespace {

struct CategoryCase {
  std::string group_id;
  scanner::Engine engine;
  std::string item_id;
  std::string category;
};

class ReportCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(ReportCategory, FollowsTheGroupOrTheTable) {
  const CategoryCase& c = GetParam();
  // The second entry maps a part to a word that is no known category, so a hit in the table is not
  // enough: "/h/code/web/odd" must still come out as "unknown".
  const std::unordered_map<std::string, std::string> part_rules = {
      {"/h/code/web/storage/app", "laravel.storage-app"},
      {"/h/code/web/odd", "not-a-rule"},
  };
  scanner::ScanItem group;
  group.id = c.group_id;
  group.engine = c.engine;
  EXPECT_EQ(report_category_of_item(group, c.item_id, part_rules), c.category);
}

// The generated names are positions in this list, Case0 for the npm-free first row and so on, so a
// row put in the middle renames the cases after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportCategory,
    ::testing::Values(
        CategoryCase{"/h/code/web", scanner::Engine::projects, "/h/code/web/storage/app", "laravel.storage-app"},
        CategoryCase{"/h/code/web", scanner::Engine::projects, "/h/code/web/odd", "unknown"},
        CategoryCase{"/h/code/web", scanner::Engine::projects, "/h/code/web/missing", "unknown"},
        CategoryCase{"cache:npm", scanner::Engine::caches, "/h/.npm/_cacache", "npm"},
        CategoryCase{"cache:no-such-rule", scanner::Engine::caches, "/h/x", "unknown"},
        CategoryCase{"system:android-sources", scanner::Engine::system, "/h/x", "android-sources"},
        CategoryCase{"system:simulators", scanner::Engine::system, "cmd:simctl-delete:1", "simulators"},
        CategoryCase{"files:big-video", scanner::Engine::files, "/h/Movies/a.mov", "big-files"},
        CategoryCase{"files:other", scanner::Engine::files, "/h/a", "unknown"},
        CategoryCase{"apps:app:com.example", scanner::Engine::apps, "/Applications/E.app", "unused-app"},
        CategoryCase{"apps:cache-other", scanner::Engine::apps, "/h/Library/Caches/x", "other-app-caches"},
        CategoryCase{"apps:cache-jetbrains", scanner::Engine::apps, "/h/Library/Caches/JetBrains", "jetbrains"},
        CategoryCase{"odd:thing", scanner::Engine::apps, "/h/a", "unknown"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(KnownReportCategory, KeepsKnownWordsOnly) {
  EXPECT_EQ(known_report_category("npm"), "npm");
  EXPECT_EQ(known_report_category("docker"), "docker");
  EXPECT_EQ(known_report_category("/Users/someone"), "unknown");
  EXPECT_EQ(known_report_category(""), "unknown");
}

}  // namespace
}  // namespace kestu::service
