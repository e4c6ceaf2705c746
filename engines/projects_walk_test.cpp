// The scan walk with project discovery, and the projects pass after it, on a
// home folder with real git repositories. Run with one and with four workers.
#include "engines/git_test_support.h"
#include "engines/projects.h"
#include "engines/projects_discovery.h"
#include "rules/stacks.h"
#include "scanner/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestu::engines {
namespace {

class WalkDiscovery : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!fx.git()) GTEST_SKIP() << "git is not installed";
    set_git_binary_for_testing(fx.git());
    scanner::reset_scan_pools_for_testing(GetParam());
    home = fx.home();
    const auto& d = fx.dir();

    // A dotfiles repository at the scan root.
    fx.run(home, {"init", "-q"});
    // Never entered: hidden and Library folders of the home, dependency
    // folders and bundles outside projects.
    d.write("home/.config/tool/package.json", "{}");
    d.write("home/Library/Thing/package.json", "{}");
    d.write("home/node_modules/pkg/package.json", "{}");
    d.write("home/Tool.app/package.json", "{}");
    // Depth: the folder at depth 12 is walked, the one at depth 13 is not.
    deep12 = home / "deep/2/3/4/5/6/7/8/9/10/11/12";
    d.write(deep12 / "Cargo.toml", "[package]\nname = \"x\"\n");
    d.write(home / "deep/2/3/4/5/6/7/8/9/10/11/x/13/package.json", "{}");

    // A git project with artefacts.
    app = fx.init("home/app");
    d.write("home/app/package.json", R"({"name": "app"})");
    d.write("home/app/.gitignore", "node_modules/\n");
    d.write("home/app/src/main.ts", "export const x = 1;\n");
    d.write("home/app/dist/bundle.js", "tracked");
    d.write("home/app/ops/Dockerfile", "FROM scratch\n");
    d.write("home/app/api/pyproject.toml", "[project]\nname = \"api\"\n");
    d.write("home/app/.svn/inner/package.json", "{}");
    d.write("home/app/art/scene.blend", "b");
    fx.commit_all(app, "first");
    d.write("home/app/.eslintcache", "{}");
    std::string deep = "node_modules";
    for (int i = 0; i < 20; ++i) deep += "/n" + std::to_string(i);
    d.write(app / deep / "index.js", "module.exports = 1;\n");
    d.write("home/app/node_modules/a/index.js", "a");

    context = new_projects_context(home, {home});
    scanner::ScanToken token;
    result = walk_projects(*context, {home}, token);
  }
  void TearDown() override {
    scanner::reset_scan_pools_for_testing(0);
    set_git_binary_for_testing(test::installed_git());
  }

  std::vector<fs::path> project_paths() {
    return context->projects.read([](const auto& table) {
      std::vector<fs::path> paths;
      for (const auto& [path, record] : table) paths.push_back(path);
      return paths;
    });
  }

  test::GitFixture fx;
  fs::path home, app, deep12;
  std::unique_ptr<ProjectsContext> context;
  scanner::WalkResult result;
};

TEST_P(WalkDiscovery, RecognisesProjectsAndGroups) {
  EXPECT_EQ(project_paths(), (std::vector<fs::path>{app, app / "api", app / "art", deep12}));
  // A creative project inside another is a group of its own.
  EXPECT_EQ(enclosing_project(*context, app / "art")->group_key, app / "art");
  const auto api = enclosing_project(*context, app / "api/main.py");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->group_key, app);
  EXPECT_FALSE(api->has_git);
  const auto root = enclosing_project(*context, app / "ops/Dockerfile");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, app);
  EXPECT_TRUE(root->has_git);
  EXPECT_TRUE(result.errors.empty());
}

TEST_P(WalkDiscovery, RecordsGitEvidenceOfGroupRootsOnly) {
  auto activity = context->git_activity.snapshot();
  ASSERT_TRUE(activity.contains(app));
  ASSERT_TRUE(activity[app]);
  EXPECT_TRUE(activity[app]->index_time);
  EXPECT_EQ(activity[app]->reflog_days.size(), 1u);
  EXPECT_FALSE(activity.contains(home));
  ASSERT_TRUE(activity.contains(deep12));
  EXPECT_EQ(activity[deep12], std::nullopt);
  EXPECT_EQ(context->checkouts.snapshot()[app], std::nullopt);
}

TEST_P(WalkDiscovery, ClaimsAndMeasuresArtefacts) {
  const auto items = list_found_items(*context);
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(relative_path_text(app, item.path));
  EXPECT_EQ(paths, (std::vector<std::string>{".eslintcache", "dist", "node_modules"}));
  const auto& modules = items[2];
  EXPECT_EQ(modules.rule_id, "node.node_modules");
  ASSERT_TRUE(modules.totals);
  // Measured whole, far below the depth limit of the scan walk.
  EXPECT_EQ(modules.totals->files, 2u);
  EXPECT_EQ(modules.totals->folders, 22u);
  EXPECT_TRUE(items[0].is_file);
  EXPECT_EQ(take_changed_groups(*context), (PathSet{app, app / "art", deep12}));
}

TEST_P(WalkDiscovery, CountsLanguagesAndNewestFiles) {
  const auto languages = context->languages.snapshot();
  ASSERT_TRUE(languages.contains(app));
  const auto typescript = rules::language_of_file("main.ts");
  ASSERT_TRUE(typescript);
  EXPECT_TRUE(languages.at(app).contains(*typescript));
  EXPECT_TRUE(context->newest_files.snapshot().contains(app));
}

TEST_P(WalkDiscovery, GitVerdictsOfTheFinalPass) {
  inspect_projects(*context);
  const auto verdicts = context->git_verdicts.snapshot();
  ASSERT_TRUE(verdicts);
  // Only git roots are asked: the cargo project has no repository of its own.
  ASSERT_EQ(verdicts->size(), 1u);
  const auto& answer = verdicts->at(app);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tracked, (std::vector<std::string>{"dist"}));
  EXPECT_EQ(answer->ignored, (std::vector<std::string>{"node_modules"}));
}

TEST_P(WalkDiscovery, WithoutGitEveryGroupIsUnread) {
  set_git_binary_for_testing(std::nullopt);
  inspect_projects(*context);
  const auto verdicts = context->git_verdicts.snapshot();
  ASSERT_TRUE(verdicts);
  ASSERT_TRUE(verdicts->contains(app));
  EXPECT_EQ(verdicts->at(app), std::nullopt);
}

TEST_P(WalkDiscovery, GitAskedDuringTheWalkGivesTheSameFindings) {
  auto early = new_projects_context(home, {home});
  early->early_git.queue = EarlyGitQueue::create(2);
  scanner::ScanToken token;
  walk_projects(*early, {home}, token);
  // The app repository is asked about once its folder was walked (and before
  // the pass after the walk, which drops questions not started yet).
  (void)testing::wait_until([&] { return early->early_git.queue->asked() >= 1; }, std::chrono::seconds(60),
                            std::chrono::milliseconds(1));
  EXPECT_EQ(early->early_git.queue->asked(), 1u);

  EXPECT_EQ(inspect_projects(*early), inspect_projects(*context));
  EXPECT_EQ(early->git_verdicts.snapshot(), context->git_verdicts.snapshot());
}

TEST_P(WalkDiscovery, AnEarlyAnswerAboutOtherCandidatesIsAskedAgain) {
  // An answer about a list that is not the group's candidates (as if the walk
  // had found more after it) is not taken.
  context->early_git.queue = EarlyGitQueue::create(1);
  context->early_git.queue->ask(app, {"dist"});
  inspect_projects(*context);
  const auto verdicts = context->git_verdicts.snapshot();
  ASSERT_TRUE(verdicts);
  const auto& answer = verdicts->at(app);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ignored, (std::vector<std::string>{"node_modules"}));
}

// The findings of a few groups, as the scan streams them, are those the
// groups have among all findings; the nested creative group keeps its own.
TEST_P(WalkDiscovery, FindingsOfSomeGroupsAreTheirsAmongAll) {
  fx.dir().write("home/app/art/scene.blend1", "backup");
  auto walked = new_projects_context(home, {home});
  scanner::ScanToken token;
  walk_projects(*walked, {home}, token);
  inspect_projects(*walked);
  for (const auto mode : {InspectMode::provisional, InspectMode::final_pass}) {
    const auto verdicts = mode == InspectMode::final_pass ? walked->git_verdicts.snapshot() : std::nullopt;
    const auto all = inspect_project(*walked, verdicts, mode, std::nullopt);
    std::vector<std::string> ids;
    for (const auto& item : all) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{app.string(), (app / "art").string()}));
    EXPECT_EQ(inspect_project(*walked, verdicts, mode, PathSet{home, app, app / "art", deep12}), all);
    for (const auto& item : all) {
      EXPECT_EQ(inspect_project(*walked, verdicts, mode, PathSet{fs::path(item.id)}), std::vector{item});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, WalkDiscovery, ::testing::Values(1, 4));

TEST(InspectProjects, NoCandidatesNoGit) {
  auto context = new_projects_context("/nonexistent", {"/nonexistent"});
  set_git_binary_for_testing(std::nullopt);
  EXPECT_TRUE(inspect_projects(*context).empty());
  EXPECT_EQ(context->git_verdicts.snapshot(), GitVerdictMap{});
  set_git_binary_for_testing(test::installed_git());
}

// Big files are offered unless the project's never-touched patterns cover them.
TEST(DiscoveryBigFiles, NeverPatternsOfTheProjectLeaveFilesAlone) {
  testing::TempDir dir;
  dir.write("blend/scene.blend", "b");
  dir.write("blend/textures/x.png", "p");
  auto context = new_projects_context(dir.path(), {dir.path()});
  ProjectDiscovery discovery(*context);
  const std::uint64_t big = 150'000'000;
  const scanner::EntrySummary project_entries[] = {{"scene.blend", big, 5, false, true},
                                                   {"movie.mov", big, 6, false, true},
                                                   {"small.bin", 99'999'999, 7, false, true},
                                                   {"textures", 0, 0, true, false}};
  discovery.visit_folder_entries(dir / "blend", project_entries);
  const scanner::EntrySummary texture_entries[] = {{"huge.png", big, 8, false, true}};
  discovery.visit_folder_entries(dir / "blend/textures", texture_entries);
  const scanner::EntrySummary outside_entries[] = {{"other.blend", big, 9, false, true}};
  // The scan root is never a project, so nothing covers this one.
  discovery.visit_folder_entries(dir.path(), outside_entries);

  EXPECT_EQ(context->big_files.snapshot(),
            (std::vector<BigFileCandidate>{{dir / "blend/movie.mov", big, 6}, {dir / "other.blend", big, 9}}));
}

}  // namespace
}  // namespace kestu::engines
