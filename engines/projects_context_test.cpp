#include "engines/projects_context.h"

#include "rules/catalogue.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kestu::engines {
namespace {

struct RelCase {
  const char* root;
  const char* path;
  const char* want;
};

void PrintTo(const RelCase& c, std::ostream* os) { *os << c.root << " | " << c.path; }

class RelativePathText : public ::testing::TestWithParam<RelCase> {};

TEST_P(RelativePathText, Joins) { EXPECT_EQ(relative_path_text(GetParam().root, GetParam().path), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, RelativePathText,
                         ::testing::Values(RelCase{"/p", "/p", ""}, RelCase{"/p", "/p/", ""}, RelCase{"/p", "/q/a", ""},
                                           RelCase{"/p", "/pa/b", ""}, RelCase{"/p", "/p/a", "a"},
                                           RelCase{"/p", "/p//a///b/", "a/b"}, RelCase{"/p/", "/p/a/b", "a/b"},
                                           RelCase{"/p", "/p/a/../b", "a/../b"},
                                           RelCase{"/p", "/p/caf\xe9", "caf\xef\xbf\xbd"}));

TEST(RelativePathBytes, KeepsTheBytes) { EXPECT_EQ(relative_path_bytes("/p", "/p/a/caf\xe9"), "a/caf\xe9"); }

ProjectRecordPtr record(const fs::path& path, const fs::path& group, bool has_git = false) {
  auto r = std::make_shared<ProjectRecord>();
  r->path = path;
  r->group_key = group;
  r->has_git = has_git;
  return r;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = new_projects_context("/home/u", {"/home/u", "/home/u/work/root"});
    context->projects.write([](auto& table) {
      table["/home/u/app"] = record("/home/u/app", "/home/u/app", true);
      table["/home/u/app/api"] = record("/home/u/app/api", "/home/u/app");
      table["/home/u/work"] = record("/home/u/work", "/home/u/work");
    });
  }
  std::unique_ptr<ProjectsContext> context;
};

TEST_F(ContextTest, EnclosingProjectOfAProjectIsItself) {
  auto found = enclosing_project(*context, "/home/u/app/api/");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/home/u/app/api");
}

TEST_F(ContextTest, EnclosingProjectLooksUpward) {
  auto found = enclosing_project(*context, "/home/u/app/src/main.ts");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "/home/u/app");
}

TEST_F(ContextTest, NoProjectAboveAScanRoot) {
  // /home/u/work is a project, but the scan root below it stops the search.
  EXPECT_EQ(enclosing_project(*context, "/home/u/work/root/x/y"), nullptr);
  EXPECT_EQ(enclosing_project(*context, "/home/u/docs/a.txt"), nullptr);
  EXPECT_EQ(enclosing_project(*context, "/elsewhere/a"), nullptr);
  EXPECT_EQ(enclosing_project(*context, "relative/a"), nullptr);
}

TEST_F(ContextTest, CachedGroupOfASubProjectIsTheTopGroup) {
  EXPECT_EQ(cached_project_group(*context, "/home/u/app/api/main.py"), "/home/u/app");
  EXPECT_EQ(cached_project_group(*context, "/home/u/docs"), std::nullopt);
}

TEST_F(ContextTest, FoundItemsAreSortedAndTheTableKept) {
  const auto& rules = rules::project_rules();
  ASSERT_GE(rules.size(), 2u);
  context->candidates.with_locked([&](auto& table) {
    ArtefactCandidate folder;
    folder.path = "/home/u/app/node_modules";
    folder.project_path = folder.group_key = "/home/u/app";
    folder.rule = &rules[0];
    table[folder.path] = folder;
    ArtefactCandidate file;
    file.path = "/home/u/app/.eslintcache";
    file.project_path = file.group_key = "/home/u/app";
    file.rule = &rules[1];
    file.is_file = true;
    file.file_bytes = 4096;
    table[file.path] = file;
    ArtefactCandidate measured = folder;
    measured.path = "/home/u/app/api/.venv";
    measured.measured = WalkTotals{.bytes = 10, .data_bytes = 9, .linked_bytes = 0, .files = 1, .folders = 1};
    table[measured.path] = measured;
  });
  for (int round = 0; round < 2; ++round) {
    const auto items = list_found_items(*context);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].path, "/home/u/app/.eslintcache");
    EXPECT_TRUE(items[0].is_file);
    EXPECT_EQ(items[0].rule_id, rules[1].id);
    EXPECT_EQ(items[0].totals, (WalkTotals{.bytes = 4096}));
    EXPECT_EQ(items[1].path, "/home/u/app/api/.venv");
    EXPECT_EQ(items[1].totals->bytes, 10u);
    EXPECT_EQ(items[2].path, "/home/u/app/node_modules");
    EXPECT_EQ(items[2].totals, std::nullopt);
  }
}

TEST_F(ContextTest, TakingChangedGroupsEmptiesTheSet) {
  context->changed_groups.with_locked([](auto& set) { set.insert("/home/u/app"); });
  EXPECT_EQ(take_changed_groups(*context), (PathSet{"/home/u/app"}));
  EXPECT_TRUE(take_changed_groups(*context).empty());
}

}  // namespace
}  // namespace kestu::engines
