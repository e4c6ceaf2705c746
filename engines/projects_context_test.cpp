/*
 * Checks the path helpers and the shared-table functions behind project discovery, with made-up
 * paths and no folders created on disk. The fixture fills a context with three project records and
 * two nested scan roots, and its tests add candidates, changed groups and other facts as they need
 * them. The last test builds a second context, as a partial walk would, and merges it into the
 * first to see which facts are replaced and which survive.
 */
#include "engines/projects_context.h"

#include "rules/catalogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kestu::engines {
namespace {

// One case: an empty `want` stands both for the root itself and for a path that is not below it.
struct RelCase {
  const char* root;
  const char* path;
  const char* want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RelCase.
// A failing case then prints its two paths instead of raw bytes.
void PrintTo(const RelCase& c, std::ostream* os) { *os << c.root << " | " << c.path; }

class RelativePathText : public ::testing::TestWithParam<RelCase> {};

TEST_P(RelativePathText, Joins) { EXPECT_EQ(relative_path_text(GetParam().root, GetParam().path), GetParam().want); }

// "/pa/b" shares its first letters with "/p" but no whole component, so it counts as outside.
// Repeated and trailing slashes vanish, ".." stays as written, and the lone byte e9, which is not
// valid UTF-8, becomes the replacement character ef bf bd.
INSTANTIATE_TEST_SUITE_P(Cases, RelativePathText,
                         ::testing::Values(RelCase{"/p", "/p", ""}, RelCase{"/p", "/p/", ""}, RelCase{"/p", "/q/a", ""},
                                           RelCase{"/p", "/pa/b", ""}, RelCase{"/p", "/p/a", "a"},
                                           RelCase{"/p", "/p//a///b/", "a/b"}, RelCase{"/p/", "/p/a/b", "a/b"},
                                           RelCase{"/p", "/p/a/../b", "a/../b"},
                                           RelCase{"/p", "/p/caf\xe9", "caf\xef\xbf\xbd"}));

// Unlike the text form, the byte form must return e9 unchanged, since a replaced byte would no
// longer name the same file.
TEST(RelativePathBytes, KeepsTheBytes) { EXPECT_EQ(relative_path_bytes("/p", "/p/a/caf\xe9"), "a/caf\xe9"); }

// A group equal to the path makes a top project; a different group makes a sub-project of that
// group.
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
    // The second root lies inside the first and below the project /home/u/work, which is what the
    // upward search tests rely on.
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
  // The trailing slash must not hide the record, whose key has none.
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
  // No record lies between docs and the scan root /home/u, and the next two paths are below no
  // root.
  EXPECT_EQ(enclosing_project(*context, "/home/u/docs/a.txt"), nullptr);
  EXPECT_EQ(enclosing_project(*context, "/elsewhere/a"), nullptr);
  EXPECT_EQ(enclosing_project(*context, "relative/a"), nullptr);
}

TEST_F(ContextTest, CachedGroupOfASubProjectIsTheTopGroup) {
  // The nearest project is /home/u/app/api, but its record carries the group /home/u/app, and that
  // is the answer.
  EXPECT_EQ(cached_project_group(*context, "/home/u/app/api/main.py"), "/home/u/app");
  EXPECT_EQ(cached_project_group(*context, "/home/u/docs"), std::nullopt);
}

TEST_F(ContextTest, FoundItemsAreSortedAndTheTableKept) {
  // The candidates point at the first two rules, so the catalogue must hold at least two.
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
    // A copy of the folder candidate keeps its rule and group; only the path and the measured
    // totals differ.
    ArtefactCandidate measured = folder;
    measured.path = "/home/u/app/api/.venv";
    measured.measured = WalkTotals{.bytes = 10, .data_bytes = 9, .linked_bytes = 0, .files = 1, .folders = 1};
    table[measured.path] = measured;
  });
  // The second round would fail if listing moved the candidates out of the table.
  for (int round = 0; round < 2; ++round) {
    const auto items = list_found_items(*context);
    ASSERT_EQ(items.size(), 3u);
    // Byte order decides: '.' sorts before 'a', and 'a' before 'n', whatever the order of
    // insertion.
    EXPECT_EQ(items[0].path, "/home/u/app/.eslintcache");
    EXPECT_TRUE(items[0].is_file);
    EXPECT_EQ(items[0].rule_id, rules[1].id);
    // A file needs no walk: its 4096 bytes become the totals, with the other fields at their
    // defaults.
    EXPECT_EQ(items[0].totals, (WalkTotals{.bytes = 4096}));
    EXPECT_EQ(items[1].path, "/home/u/app/api/.venv");
    EXPECT_EQ(items[1].totals->bytes, 10u);
    EXPECT_EQ(items[2].path, "/home/u/app/node_modules");
    // A folder candidate not yet measured is listed without totals, which differs from totals of
    // zero.
    EXPECT_EQ(items[2].totals, std::nullopt);
  }
}

TEST_F(ContextTest, TakingChangedGroupsEmptiesTheSet) {
  context->changed_groups.with_locked([](auto& set) { set.insert("/home/u/app"); });
  // The first call hands over the set and the second finds nothing, so a change is reported once.
  EXPECT_EQ(take_changed_groups(*context), (PathSet{"/home/u/app"}));
  EXPECT_TRUE(take_changed_groups(*context).empty());
}

// The paths of a path-keyed table, in order.
template <class T>
std::vector<fs::path> keys(const PathMap<T>& table) {
  std::vector<fs::path> out;
  for (const auto& [path, value] : table) out.push_back(path);
  return out;
}

TEST_F(ContextTest, ReplacingFactsBelowFoldersKeepsEverythingElse) {
  auto candidate = [](const fs::path& path, const fs::path& group, std::uint64_t bytes) {
    ArtefactCandidate c;
    c.path = path;
    c.project_path = group;
    c.group_key = group;
    c.file_bytes = bytes;
    c.is_file = true;
    return c;
  };
  // "/home/u/apple" begins with the text "/home/u/app" but is not below it. A merge that compared
  // plain prefixes would wrongly drop its facts.
  context->projects.write([](auto& table) { table["/home/u/apple"] = record("/home/u/apple", "/home/u/apple"); });
  context->candidates.with_locked([&](auto& table) {
    table["/home/u/app/target"] = candidate("/home/u/app/target", "/home/u/app", 10);
    table["/home/u/app/api/dist"] = candidate("/home/u/app/api/dist", "/home/u/app", 20);
    table["/home/u/apple/build"] = candidate("/home/u/apple/build", "/home/u/apple", 30);
  });
  context->newest_files.set({{"/home/u/app", 100}, {"/home/u/apple", 200}});
  context->big_files.set({{"/home/u/app/big.iso", 1, 2}, {"/home/u/apple/big.iso", 3, 4}});
  context->git_verdicts.set(GitVerdictMap{{"/home/u/app", std::nullopt}, {"/home/u/work", std::nullopt}});

  // A walk of /home/u/app found it without its sub-project and its target,
  // with a new build folder; a walk of /home/u/new found a new project.
  auto fresh = new_projects_context("/home/u", {"/home/u", "/home/u/work/root"});
  fresh->projects.write([](auto& table) {
    table["/home/u/app"] = record("/home/u/app", "/home/u/app", true);
    table["/home/u/new"] = record("/home/u/new", "/home/u/new");
  });
  fresh->candidates.with_locked([&](auto& table) {
    table["/home/u/app/build"] = candidate("/home/u/app/build", "/home/u/app", 40);
    table["/home/u/new/out"] = candidate("/home/u/new/out", "/home/u/new", 50);
  });
  fresh->newest_files.set({{"/home/u/app", 300}, {"/home/u/new", 400}});

  // "/home/u/gone" has facts in neither context, so naming such a folder must do no harm.
  const std::vector<fs::path> folders = {"/home/u/app", "/home/u/new", "/home/u/gone"};
  replace_facts_below(*context, *fresh, folders);

  // app/api goes because the fresh walk did not find it again, while apple and work stay because
  // they lie outside the named folders.
  EXPECT_EQ(context->projects.read([](const auto& table) { return keys(table); }),
            (std::vector<fs::path>{"/home/u/app", "/home/u/apple", "/home/u/new", "/home/u/work"}));
  // target and api/dist are dropped with the old facts of app, and build comes in from the fresh
  // context.
  EXPECT_EQ(keys(context->candidates.snapshot()),
            (std::vector<fs::path>{"/home/u/app/build", "/home/u/apple/build", "/home/u/new/out"}));
  EXPECT_EQ(context->candidates.snapshot().at("/home/u/app/build").file_bytes, 40u);
  // app moves from 100 to 300, apple keeps 200, and new arrives with 400.
  EXPECT_EQ(context->newest_files.snapshot(),
            (PathMap<std::int64_t>{{"/home/u/app", 300}, {"/home/u/apple", 200}, {"/home/u/new", 400}}));
  // The fresh context has no big files, so the one below app disappears rather than being kept as
  // a leftover.
  EXPECT_EQ(context->big_files.snapshot(), (std::vector<BigFileCandidate>{{"/home/u/apple/big.iso", 3, 4}}));
  // The fresh walk was never passed over: the verdicts below its folders go.
  EXPECT_EQ(keys(*context->git_verdicts.snapshot()), std::vector<fs::path>{"/home/u/work"});

  // A context whose projects were never passed over keeps no verdicts.
  auto never = new_projects_context("/home/u", {"/home/u"});
  // The same fresh context is merged a second time, so the first merge must have left its tables
  // filled.
  replace_facts_below(*never, *fresh, folders);
  EXPECT_FALSE(never->git_verdicts.snapshot());
  EXPECT_EQ(never->projects.read([](const auto& table) { return keys(table); }),
            (std::vector<fs::path>{"/home/u/app", "/home/u/new"}));
}

}  // namespace
}  // namespace kestu::engines
