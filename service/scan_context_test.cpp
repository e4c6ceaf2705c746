/*
 * Checks how the scan roots, the scan area, the protected folders and the projects context follow
 * from the settings and from a small temporary home folder. Most tests lay out a tree, load a
 * service through the fixture and compare the whole answer of one function with the expected
 * value. The recent-projects tests need no service until the context is built, and the project
 * lookup is fed a hand-made context instead of a finished scan. The test for a refused folder
 * takes one of two ways, because root is not held back by permission bits.
 */
#include "service/scan_context.h"

#include "apply/rerun_test_support.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestu::service {
namespace {

using testing::TempDir;

// Every test gets its own data folder and tree. The members are built in the order they stand in,
// so `tree` must stay above `home`, whose path is taken from it.
class ScanContext : public ::testing::Test {
 protected:
  // The settings are set after loading, so they replace whatever the load put there. Without
  // `roots` the settings decide the area; with it they are bypassed. Services made in one test
  // share the data folder and the fake world.
  std::shared_ptr<ScanService> make(Settings settings, std::optional<std::vector<fs::path>> roots = std::nullopt) {
    auto svc = load_scan_service(data.path(), nullptr, home, std::move(roots), test::fake_seams(world));
    svc->settings.set(std::move(settings));
    return svc;
  }
  // Exclusions and switched-off rules are held outside the service, so they outlive it; left in
  // place, one test's exclusions would reach the next test in the same process.
  void TearDown() override {
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }
  static Settings custom(std::vector<std::string> folders, std::vector<std::string> exclude) {
    Settings s;
    s.scan = {.mode = ScanMode::custom, .folders = std::move(folders)};
    s.exclude = std::move(exclude);
    return s;
  }

  TempDir data;
  TempDir tree;
  // Only a path: a test that needs the folder on disk creates it, directly or by writing a file
  // below it.
  fs::path home = tree / "home";
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  // Unset for the whole test, so that recent projects are looked up below the temporary home and
  // not in the settings folder of whoever runs the tests.
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(ScanContext, RootsFollowTheAreaAndTheExclusions) {
  tree.mkdir("home");
  tree.mkdir("a/b");
  tree.mkdir("a/bc");
  tree.write("file", "x");
  const std::string a = (tree / "a").string(), ab = (tree / "a/b").string();
  struct Case {
    Settings settings;
    std::vector<fs::path> roots;
  };
  Settings everything;
  Settings home_excluded;
  // A root equal to an excluded folder counts as lying under it, so excluding the home folder
  // leaves no root at all.
  home_excluded.exclude = {home.string()};
  const Case cases[] = {
      {everything, {home}},
      {home_excluded, {}},
      {custom({a, ab}, {a}), {}},
      {custom({a, ab}, {ab}), {tree / "a"}},
      // Only existing folders count; a file or a missing path drops out.
      {custom({(tree / "file").string(), (tree / "gone").string(), ab}, {}), {tree / "a/b"}},
      // An excluded /a/b does not exclude /a/bc.
      {custom({(tree / "a/bc").string()}, {ab}), {tree / "a/bc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_roots(*make(c.settings)), c.roots);
}

TEST_F(ScanContext, AnOverrideIsReturnedUnchanged) {
  // The first path does not exist and the second is excluded below; a custom folder would be
  // dropped for either reason, an override for neither.
  const std::vector<fs::path> roots{"/does/not/exist", home};
  Settings s;
  s.exclude = {home.string()};
  EXPECT_EQ(scan_roots(*make(s, roots)), roots);
}

TEST_F(ScanContext, TheAreaIsTheRootsLessTheExclusions) {
  tree.mkdir("a/b");
  const std::string a = (tree / "a").string(), ab = (tree / "a/b").string();
  // Only a/b exists on disk. The other paths asked about do not, since the area is decided by
  // comparing paths: a/bc is inside because whole components are compared, and "bc" is not "b".
  auto svc = make(custom({a}, {ab}));
  EXPECT_FALSE(in_scan_area(*svc, tree / "a/b/c"));
  EXPECT_TRUE(in_scan_area(*svc, tree / "a/c"));
  EXPECT_TRUE(in_scan_area(*svc, tree / "a/bc"));
  EXPECT_FALSE(in_scan_area(*svc, tree / "elsewhere"));
}

TEST_F(ScanContext, ProtectedFoldersOutsideTheAreaAreNeverAsked) {
  tree.mkdir("home");
  Settings s;
  s.exclude = {(home / "Desktop").string()};
  // None of the three folders has been created, yet two are named: being in the area does not
  // depend on being there.
  EXPECT_EQ(protected_folders_in_area(*make(s)), (std::vector<std::string>{"Documents", "Downloads"}));
  EXPECT_EQ(protected_folders_in_area(*make(Settings{})),
            (std::vector<std::string>{"Desktop", "Documents", "Downloads"}));
  // The custom folder holds the home folder and would let all three in, but the override "/x"
  // replaces it.
  EXPECT_TRUE(
      protected_folders_in_area(*make(custom({tree.path().string()}, {}), std::vector<fs::path>{"/x"})).empty());
}

// Documents is 0700 and another user's; Downloads is missing; Desktop lists.
TEST_F(ScanContext, AFolderTheSystemRefusesIsUnreadable) {
  using namespace apply::testing_support;
  // True in the second run, started at the end of this test under another user: the tree is
  // already laid out, so only the check is left.
  if (auto fixture = rerun_fixture()) {
    auto svc = load_scan_service(*fixture / "data", nullptr, *fixture / "home", std::nullopt, test::fake_seams(world));
    EXPECT_EQ(unreadable_folders(*svc), (std::vector<std::string>{"~/Documents"}));
    return;
  }
  tree.mkdir("home/Desktop");
  tree.write("home/Documents/secret", "x");
  tree.mkdir("data");
  ::chmod(tree.path().c_str(), 0755);
  ::chmod(home.c_str(), 0755);
  ::chmod((home / "Desktop").c_str(), 0755);
  ::chmod((tree / "data").c_str(), 0777);
  // Mode 0 stops an ordinary user, even the owner, from listing the folder. Root would list it all
  // the same, so root goes on to the second run below.
  if (::geteuid() != 0) {
    ::chmod((home / "Documents").c_str(), 0);
    auto svc = load_scan_service(tree / "data", nullptr, home, std::nullopt, test::fake_seams(world));
    // A failed EXPECT does not leave the test, so the mode is still restored afterwards and the
    // temporary tree can be removed.
    EXPECT_EQ(unreadable_folders(*svc), (std::vector<std::string>{"~/Documents"}));
    ::chmod((home / "Documents").c_str(), 0700);
    return;
  }
  ::chmod((home / "Documents").c_str(), 0700);  // root's own
  // The modes set above let the other user pass through the tree and the home folder and use the
  // data folder, so Documents is the one place that refuses it.
  KESTU_RERUN_OR_SKIP(as_nobody(), tree.path(), "cannot run as the user 65534");
}

TEST_F(ScanContext, RecentProjectsKeepTheLatestOpening) {
  struct Case {
    std::string text;
    std::map<std::string, std::int64_t> expected;
  };
  // The larger timestamp wins and is cut, not rounded: 5000 and 7999 give 7999 / 1000 = 7. In the
  // third text "/none" has neither timestamp and drops out, and "/p" is met with 2 and then 9, so
  // 9 stays.
  const Case cases[] = {
      {R"(<entry key="/p"><value><RecentProjectMetaInfo>
           <option name="activationTimestamp" value="5000" />
           <option name="projectOpenTimestamp" value="7999" />
         </RecentProjectMetaInfo></value></entry>)",
       {{"/p", 7}}},
      {R"(<entry key="$USER_HOME$/src/app"><option name="projectOpenTimestamp" value="1715769600123" /></entry>)",
       {{"/Users/me/src/app", 1715769600}}},
      {R"(<entry key="/none"><option name="other" value="1" /></entry>
          <entry key="/p"><option name="activationTimestamp" value="2000" /></entry>
          <entry key="/p"><option name="activationTimestamp" value="9000" /></entry>)",
       {{"/p", 9}}},
      // No closing tag: the entry runs to the end; no closing quote ends the file.
      {R"(<entry key="/open"><option name="activationTimestamp" value="3000" />)", {{"/open", 3}}},
      {R"(<entry key="/unclosed)", {}},
      {"no entries", {}},
  };
  for (const auto& c : cases) {
    // Reading adds to the table it is given, so each case needs an empty one.
    engines::PathMap<std::int64_t> table;
    read_recent_projects_text(c.text, "/Users/me", table);
    std::map<std::string, std::int64_t> got;
    for (const auto& [path, secs] : table) got[path.string()] = secs;
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST_F(ScanContext, RecentProjectsComeFromEveryProductOfBothVendors) {
  const auto file = [](std::string path, int ms) {
    return "<entry key=\"" + path + "\"><option name=\"activationTimestamp\" value=\"" + std::to_string(ms) +
           "\" /></entry>";
  };
  tree.write("home/Library/Application Support/JetBrains/IntelliJIdea2024.1/options/recentProjects.xml",
             file("$USER_HOME$/a", 4000));
  tree.write("home/Library/Application Support/JetBrains/PyCharm2024.1/options/recentProjects.xml",
             file("$USER_HOME$/a", 6000));
  tree.write("home/Library/Application Support/Google/AndroidStudio2024.1/options/recentProjects.xml",
             file("/b", 2000));
  // These bytes are not valid UTF-8; the file must be skipped without costing the others their
  // entries.
  tree.write("home/Library/Application Support/JetBrains/Broken/options/recentProjects.xml", "\xff\xfe");
  tree.write("home/Library/Application Support/Other/X/options/recentProjects.xml", file("/c", 1000));
  const auto table = recent_projects(home);
  // Project a is listed by two products, with 4000 and 6000 ms, and keeps 6. "/c" is missing
  // because its vendor folder is not one of the two that are read.
  EXPECT_EQ(table, (engines::PathMap<std::int64_t>{{home / "a", 6}, {"/b", 2}}));

  auto svc = make(Settings{});
  svc->settings.with_locked([](Settings& s) { s.thresholds.staleDays = 12; });
  const auto context = build_project_context(*svc, {home});
  EXPECT_EQ(context->recent_opens, table);
  EXPECT_EQ(context->stale_days.load(), 12u);
  EXPECT_EQ(context->roots, engines::PathSet{home});
  // The two paths differ where the temporary folder is reached through a link, which is why the
  // resolved form is expected here.
  EXPECT_EQ(context->second_home, fs::canonical(home));
  EXPECT_FALSE(context->rules.empty());
}

// The same files in their Linux places: ~/.config (or $XDG_CONFIG_HOME)
// /JetBrains/<product><version>/options and /Google/AndroidStudio<version>/
// options; Rider keeps its solutions, whose folder is the project.
TEST_F(ScanContext, RecentProjectsInTheLinuxSettingsFolder) {
  const auto entry = [](std::string key, long long ms) {
    return "<application><component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>"
           "<entry key=\"" +
           key +
           "\"><value><RecentProjectMetaInfo><option name=\"projectOpenTimestamp\" "
           "value=\"" +
           std::to_string(ms) +
           "\" /></RecentProjectMetaInfo></value></entry></map></option>"
           "</component></application>";
  };
  struct Case {
    const char* label;
    std::optional<std::string> config_home;  // below the tree
    std::string folder;                      // the settings folder, below the tree
  };
  for (const Case& c :
       {Case{"default", std::nullopt, "home/.config"}, Case{"moved", std::string("settings"), "settings"}}) {
    SCOPED_TRACE(c.label);
    std::optional<std::string> moved;
    if (c.config_home) moved = (tree / *c.config_home).string();
    // Hides the fixture's setting for one round and puts the earlier state back when the round
    // ends.
    testing::ScopedEnv config("XDG_CONFIG_HOME", moved);
    tree.write(c.folder + "/JetBrains/PyCharm2024.1/options/recentProjects.xml", entry("$USER_HOME$/py", 4000));
    tree.write(c.folder + "/JetBrains/IntelliJIdea2024.2/options/recentProjects.xml", entry("$USER_HOME$/py", 9000));
    tree.write(c.folder + "/Google/AndroidStudio2024.1/options/recentProjects.xml", entry("/droid", 2000));
    // The key ending in App.sln gives its folder, App, while the key without a project file's
    // ending stays as it is. The file holds two documents one after the other, so the entries must
    // be found without parsing it as one XML document.
    tree.write(c.folder + "/JetBrains/Rider2024.1/options/recentSolutions.xml",
               entry("$USER_HOME$/RiderProjects/App/App.sln", 3000) + entry("$USER_HOME$/RiderProjects/Folder", 5000));
    EXPECT_EQ(
        recent_projects(home),
        (engines::PathMap<std::int64_t>{
            {home / "py", 9}, {"/droid", 2}, {home / "RiderProjects/App", 3}, {home / "RiderProjects/Folder", 5}}));
    // Files left under home/.config would let the second round pass even if the variable were
    // ignored.
    fs::remove_all(tree / c.folder);
  }
}

TEST_F(ScanContext, NoProjectIsKnownBeforeAScanFinished) {
  auto svc = make(Settings{});
  EXPECT_EQ(project_name_for_path(*svc, home / "app/node_modules"), std::nullopt);
  auto context = engines::new_projects_context(home, {home});
  // The returned name is the record's group key, here the project's own folder.
  context->projects.write([&](auto& table) {
    table[home / "app"] = std::make_shared<engines::ProjectRecord>(
        engines::ProjectRecord{.path = home / "app", .group_key = home / "app", .kinds = {}, .has_git = false});
  });
  // A run publishes its context in the same place once its findings are out, so this stands in for
  // a finished scan.
  svc->project_cache.set(std::move(context));
  // The lookup starts at the parent, home/app, so node_modules itself need not be known or exist.
  EXPECT_EQ(project_name_for_path(*svc, home / "app/node_modules"), home / "app");
  EXPECT_EQ(project_name_for_path(*svc, home / "other/x"), std::nullopt);
  EXPECT_EQ(project_name_for_path(*svc, "/"), std::nullopt);
}

TEST(DebugList, QuotesEachText) {
  EXPECT_EQ(debug_list({}), "[]");
  // The quote inside the second text gains a backslash; the raw string shows the result exactly as
  // it is printed.
  EXPECT_EQ(debug_list({"~/Desktop", "a\"b"}), R"(["~/Desktop", "a\"b"])");
}

}  // namespace
}  // namespace kestu::service
