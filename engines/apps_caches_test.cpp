/*
 * Runs the cache group builders and their helpers on folders made in a temporary home, then checks
 * which folders are offered, with what reasons and at what risk. Groups that claim paths add them
 * to a covered set, and the last builder reads that set so it does not offer the same folder
 * again. It also takes a table of known sizes and a walk result, and fills in both for folders not
 * yet measured. The list of rules turned off lives outside these objects, so a test that changes
 * it has to empty it again.
 */
#include "engines/apps.h"

#include "engines/apps_test_util.h"

#include "rules/names.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using apps_testing::day;
using apps_testing::set_time;
using rules::Risk;
using testing::TempDir;

// Keeps only the last path component, so expectations do not depend on where the temporary folder
// lies. The order is kept, so a caller that does not want to test the order sorts first.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

std::vector<std::string> names_of(const std::vector<AppCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.path.filename().string());
  return out;
}

// --- keep the newest version -------------------------------------------------

struct VersionCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* label;
  std::vector<std::pair<const char*, std::int64_t>> folders;  // name, modification day
  // Listed in name order, because the test sorts the result before comparing.
  std::vector<std::string> offered;
};

class OlderVersions : public ::testing::TestWithParam<VersionCase> {};

// The newest modification time decides, not the name, and every folder sharing that time stays.
// With days a=1, b=3 and c=3 the newest is 3, so b and c are kept and only a is offered.
TEST_P(OlderVersions, KeepsEverythingOfTheNewestTime) {
  TempDir dir;
  std::vector<fs::path> paths;
  for (const auto& [name, when] : GetParam().folders) {
    paths.push_back(dir.mkdir(name));
    set_time(paths.back(), 1'714'521'600 + when * day);  // 1 May 2024 + days
  }
  auto older = older_versions(paths);
  // The function returns the oldest first, with ties in path order. For z=0, y=2, x=1 it gives z,
  // x, which this turns into x, z.
  std::sort(older.begin(), older.end());
  EXPECT_EQ(names_of(older), GetParam().offered);
}

// A lone folder is its own newest, and two folders of equal time are both newest, so these cases
// offer nothing.
INSTANTIATE_TEST_SUITE_P(Cases, OlderVersions,
                         ::testing::Values(VersionCase{"ThreeDays", {{"a", 0}, {"c", 2}, {"b", 1}}, {"a", "b"}},
                                           VersionCase{
                                               "NewestNameIsNotNewestTime", {{"z", 0}, {"y", 2}, {"x", 1}}, {"x", "z"}},
                                           VersionCase{"TwoOfTheSameTime", {{"a", 3}, {"b", 3}}, {}},
                                           VersionCase{"TieAtTheTop", {{"a", 1}, {"b", 3}, {"c", 3}}, {"a"}},
                                           VersionCase{"Single", {{"only", 0}}, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Both folders fall in second 1000 and differ by one nanosecond. A comparison in whole seconds
// would see a tie and offer neither.
TEST(OlderVersions, NanosecondsCount) {
  TempDir dir;
  const auto a = dir.mkdir("a"), b = dir.mkdir("b");
  // utimensat takes the access time first and the modification time second; both are set alike
  // here.
  const struct timespec early[2] = {{1000, 1}, {1000, 1}}, late[2] = {{1000, 2}, {1000, 2}};
  ::utimensat(AT_FDCWD, a.c_str(), early, 0);
  ::utimensat(AT_FDCWD, b.c_str(), late, 0);
  // The newer folder is passed first, so the answer cannot come from the order of the input.
  EXPECT_EQ(names_of(older_versions({b, a})), std::vector<std::string>{"a"});
}

// A path that vanished after it was listed must not count as the newest, or the real folder would
// be offered as an older version.
TEST(OlderVersions, MissingPathCountsAsOldest) {
  TempDir dir;
  const auto real = dir.mkdir("real");
  EXPECT_EQ(names_of(older_versions({real, dir / "gone"})), std::vector<std::string>{"gone"});
}

// --- rule groups -------------------------------------------------------------

struct AppsHome : ::testing::Test {
  // Declared before the context, which is built from its path; members are initialised in the
  // order they are declared.
  TempDir home;
  // The two application folders are searched in this order. Neither exists until a test creates
  // it.
  AppsContext context{home.path(), {home / "Applications", home / "HomeApps"}, {}, {}, {}, 1'800'000'000, "macos", {}};

  rules::AppRule editor_rule() {
    rules::AppRule rule;
    // This id also makes rule_cache_group look through the editor's workspaceStorage folder; a
    // rule with an id that is not a known editor skips that step.
    rule.id = "vscode";
    rule.name = "Visual Studio Code";
    rule.app = "Visual Studio Code.app";
    rule.tool = "VS Code";
    rule.safe = {"Library/Application Support/Code/Cache", "Library/Application Support/Code/*/GPUCache"};
    rule.your_call = {"Library/Application Support/Code/Service Worker/CacheStorage"};
    rule.keep_newest = {"Library/Application Support/Code/CachedData/*"};
    // The second reason is reused for the offline candidates, while the first gives way to the
    // offline texts.
    rule.reasons = {"Editor cache", "Settings are kept"};
    return rule;
  }
};

// Candidates come in a fixed order that the indexes below rely on: safe patterns, your_call
// patterns, older versions, then editor workspaces.
TEST_F(AppsHome, RuleGroupCollectsEveryKindOfCandidate) {
  const fs::path code = home.mkdir("Library/Application Support/Code");
  home.mkdir("Library/Application Support/Code/Cache");
  home.mkdir("Library/Application Support/Code/p1/GPUCache");
  home.mkdir("Library/Application Support/Code/Service Worker/CacheStorage");
  // Days 1, 2 and 3 make v3 the newest, so v1 and v2 are the ones offered.
  for (int i = 1; i <= 3; ++i)
    set_time(home.mkdir(fmt::format("Library/Application Support/Code/CachedData/v{}", i)), i * day);
  // The bundle has to be found for the group to get an app path and the extra line about quitting
  // the app.
  home.mkdir("Applications/Visual Studio Code.app");

  CoveredPaths covered;
  auto group = rule_cache_group(context, editor_rule(), covered);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->id, "apps:cache-vscode");
  EXPECT_EQ(group->name, "Visual Studio Code cache");
  EXPECT_EQ(group->tool, "VS Code");
  EXPECT_EQ(group->kind, AppGroupKind::cache);
  EXPECT_EQ(group->reasons,
            (std::vector<std::string>{"Editor cache", "Settings are kept", "Quit Visual Studio Code before cleaning"}));
  ASSERT_EQ(group->app_paths.size(), 1u);
  EXPECT_EQ(group->app_paths[0], home / "Applications/Visual Studio Code.app");

  // Two safe folders, one offline folder and two older versions; v3 is missing because it is kept.
  ASSERT_EQ(group->candidates.size(), 5u);
  EXPECT_EQ(group->candidates[0].path, code / "Cache");
  EXPECT_EQ(group->candidates[0].reasons, (std::vector<std::string>{"Editor cache", "Settings are kept"}));
  EXPECT_EQ(group->candidates[0].risk, Risk::Safe);
  EXPECT_EQ(group->candidates[1].path, code / "p1/GPUCache");
  EXPECT_EQ(group->candidates[2].path, code / "Service Worker/CacheStorage");
  EXPECT_EQ(group->candidates[2].risk, Risk::YourCall);
  // The two fixed offline texts come first, followed by the rule's reasons from the second one on.
  EXPECT_EQ(group->candidates[2].reasons,
            (std::vector<std::string>{"Offline data apps and sites keep", "Downloaded again when needed",
                                      "Settings are kept"}));
  EXPECT_EQ(group->candidates[3].path, code / "CachedData/v1");
  EXPECT_EQ(group->candidates[3].reasons,
            (std::vector<std::string>{"Cache of an older app version", "The newest one is kept"}));
  EXPECT_EQ(group->candidates[4].path, code / "CachedData/v2");
  for (const auto& c : group->candidates) {
    EXPECT_TRUE(c.measured);
    EXPECT_TRUE(covered.contains(c.path));
  }
}

// With a single reason there is nothing after the first to append, so the rule's own text does not
// reach the candidate.
TEST_F(AppsHome, SingleReasonRuleGivesOnlyTheOfflineReasons) {
  home.mkdir("Movies/CacheClip");
  rules::AppRule rule;
  rule.id = "resolve";
  rule.name = "Resolve";
  rule.app = "Resolve.app";
  rule.tool = "R";
  rule.your_call = {"Movies/CacheClip"};
  rule.reasons = {"Render cache"};
  CoveredPaths covered;
  auto group = rule_cache_group(context, rule, covered);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->candidates.size(), 1u);
  EXPECT_EQ(group->candidates[0].reasons,
            (std::vector<std::string>{"Offline data apps and sites keep", "Downloaded again when needed"}));
  // No bundle installed: no quit line, no app paths.
  EXPECT_TRUE(group->app_paths.empty());
  EXPECT_EQ(group->reasons, std::vector<std::string>{"Render cache"});
}

// Excluded candidates are removed before the rest are marked as covered. The safe and your_call
// patterns are then expanded again and added whatever was excluded, so the other caches group
// cannot pick the folder up.
TEST_F(AppsHome, ExcludedCandidatesAreDroppedButStillCovered) {
  const fs::path cache = home.mkdir("Library/Application Support/Code/Cache");
  // The excluded root is the parent of the cache: lying below such a root is enough to be dropped.
  context.excluded_roots = {home / "Library/Application Support/Code"};
  CoveredPaths covered;
  auto group = rule_cache_group(context, editor_rule(), covered);
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->candidates.empty());
  EXPECT_TRUE(covered.contains(cache));
}

TEST_F(AppsHome, RuleTurnedOffGivesNoGroup) {
  const std::vector<std::string> off{"vscode"};
  rules::set_rules_off(off);
  CoveredPaths covered;
  EXPECT_FALSE(rule_cache_group(context, editor_rule(), covered));
  // Restores the shared list for later tests too, not just for the next check.
  rules::set_rules_off({});
  // The home is empty, yet a group comes back. No group means the rule is off, not that nothing
  // was found.
  EXPECT_TRUE(rule_cache_group(context, editor_rule(), covered));
}

TEST_F(AppsHome, EditorWorkspaceOfAGoneFolderIsOffered) {
  const fs::path storage = home.mkdir("Library/Application Support/Code/User/workspaceStorage");
  // Doubled braces are literal braces to fmt::format; the single pair takes the home path. The %20
  // has to be decoded before the folder is looked up and shown.
  home.write("Library/Application Support/Code/User/workspaceStorage/aaa/workspace.json",
             fmt::format(R"({{"folder":"file://{}/gone%20away"}})", home.path().string()));
  CoveredPaths covered;
  auto group = rule_cache_group(context, editor_rule(), covered);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->candidates.size(), 1u);
  // What is offered is the editor's own entry, not the missing project folder it points to.
  EXPECT_EQ(group->candidates[0].path, storage / "aaa");
  EXPECT_EQ(group->candidates[0].reasons[0], "Editor data for ~/gone away");
}

TEST_F(AppsHome, ResolveAppPatterns) {
  home.mkdir("Applications/Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app");
  home.mkdir("Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app");
  home.mkdir("Applications/Foo.app");
  home.mkdir("HomeApps/Foo.app");
  home.mkdir("HomeApps/Bar.app");
  home.write("Applications/Plain.app", "not a folder");

  // The pattern is matched one path segment at a time. Both years match, and the last path in sort
  // order wins, here 2025.
  EXPECT_EQ(resolve_app_pattern(context, "Adobe Premiere Pro */Adobe Premiere Pro *.app"),
            home / "Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app");
  // A plain name found in both application folders resolves to the first folder in the context's
  // list.
  EXPECT_EQ(resolve_app_pattern(context, "Foo.app"), home / "Applications/Foo.app");
  EXPECT_EQ(resolve_app_pattern(context, "Bar.app"), home / "HomeApps/Bar.app");
  // The name matches, but a plain file is no application bundle.
  EXPECT_FALSE(resolve_app_pattern(context, "Plain.app"));
  EXPECT_FALSE(resolve_app_pattern(context, "Missing.app"));
  // A pattern starting with a slash is checked as it stands, without searching the application
  // folders.
  EXPECT_EQ(resolve_app_pattern(context, (home / "HomeApps/Bar.app").string()), home / "HomeApps/Bar.app");
  EXPECT_FALSE(resolve_app_pattern(context, (home / "HomeApps/Nope.app").string()));
  EXPECT_FALSE(resolve_app_pattern(context, "Nothing */Nothing *.app"));
}

// The link's name matches the wildcard, but the result must be a real folder, so a link to a
// bundle elsewhere is refused.
TEST_F(AppsHome, ResolveAppPatternSkipsLinkedBundles) {
  home.mkdir("elsewhere/Linked 1.app");
  home.mkdir("Applications");
  fs::create_directory_symlink(home / "elsewhere/Linked 1.app", home / "Applications/Linked 2.app");
  EXPECT_FALSE(resolve_app_pattern(context, "Linked *.app"));
}

// --- editor workspaces -------------------------------------------------------

struct UriCase {
  const char* in;
  const char* out;
};

class FileUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(FileUri, Decodes) { EXPECT_EQ(decode_file_uri_path(GetParam().in), GetParam().out); }

// An escape needs two hex digits: "%zz" and the cut-off "%4" are copied as they stand. Bytes are
// collected before the UTF-8 repair, so C3 and A9 join into one letter, while a lone FF becomes
// the three-byte replacement character.
INSTANTIATE_TEST_SUITE_P(Cases, FileUri,
                         ::testing::Values(UriCase{"/Users/x/My%20Project", "/Users/x/My Project"},
                                           UriCase{"/a/%zz/b", "/a/%zz/b"}, UriCase{"/a/%4", "/a/%4"},
                                           UriCase{"/a/%", "/a/%"}, UriCase{"/a%2fb%2Fc", "/a/b/c"},
                                           UriCase{"/caf%C3%A9", "/caf\xC3\xA9"},
                                           UriCase{"/bad%FF", "/bad\xEF\xBF\xBD"}));

struct WorkspaceHome : ::testing::Test {
  TempDir home;
  // Needs home to exist already, so it has to stay below it.
  fs::path storage = home.mkdir("storage");

  void workspace(const std::string& entry, const std::string& json) {
    home.write("storage/" + entry + "/workspace.json", json);
  }
  // Only builds the URI and creates nothing. The folder is absent unless the test makes it, and
  // the name is not percent-encoded.
  std::string gone(const std::string& name) { return "file://" + (home / name).string(); }
};

// Each entry is named after the case it covers. Just two pass every check; the others show that
// doubt about a folder means its data is left alone.
TEST_F(WorkspaceHome, OnlyAbsentLocalFoldersAreOffered) {
  home.mkdir("present");
  workspace("present", R"({"folder":")" + gone("present") + R"("})");
  workspace("gone", R"({"folder":")" + gone("gone") + R"("})");
  workspace("workspace-key", R"({"workspace":")" + gone("gone.code-workspace") + R"("})");
  // "folder" is looked up first. It exists, so the entry stays; reading "workspace" instead would
  // find x missing and offer the entry.
  workspace("folder-wins", R"({"folder":")" + gone("present") + R"(","workspace":")" + gone("x") + R"("})");
  // A folder on a drive that is not mounted looks just like a deleted one, so these four prefixes
  // are skipped without a lookup.
  workspace("volumes", R"({"folder":"file:///Volumes/Disk/project"})");
  workspace("media", R"({"folder":"file:///media/usb/project"})");
  workspace("run-media", R"({"folder":"file:///run/media/me/project"})");
  workspace("mnt", R"({"folder":"file:///mnt/share/project"})");
  workspace("remote", R"({"folder":"vscode-remote://ssh-remote+box/home/me/x"})");
  workspace("relative", R"({"folder":"file://relative/project"})");
  // Exactly seven characters pass the length check, but the empty rest is no absolute path.
  workspace("short", R"({"folder":"file://"})");
  workspace("number", R"({"folder":7})");
  // The parser is called with exceptions off, so broken JSON yields a discarded value and the
  // entry is skipped.
  workspace("broken", R"({"folder":)");
  workspace("array", R"(["file:///nope"])");
  // Only a missing path counts: a path through a plain file fails otherwise.
  home.write("plain", "x");
  // lstat reports ENOTDIR here, and only ENOENT counts as gone.
  workspace("through-file", R"({"folder":")" + gone("plain/project") + R"("})");
  // A decoded NUL would cut the path to the missing "gone" folder.
  workspace("nul", R"({"folder":")" + gone("gone") + R"(%00tail"})");
  home.mkdir("storage/no-json");
  home.write("storage/plain-file", "x");

  auto candidates = editor_workspaces(storage);
  auto names = names_of(candidates);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gone", "workspace-key"}));
  for (const auto& c : candidates) {
    EXPECT_EQ(c.risk, Risk::Safe);
    EXPECT_TRUE(c.measured);
    EXPECT_EQ(c.reasons.size(), 2u);
    EXPECT_EQ(c.reasons[1], "That folder no longer exists");
  }
}

TEST_F(WorkspaceHome, LinkedOrSpecialWorkspaceFilesAreNotRead) {
  // This content would qualify if it were read, so an empty result shows the link was not
  // followed.
  home.write("real.json", R"({"folder":")" + gone("gone") + R"("})");
  home.mkdir("storage/linked");
  fs::create_symlink(home / "real.json", storage / "linked/workspace.json");
  home.mkdir("storage/pipe");
  // Opening a pipe for reading normally blocks until something writes to it, so a plain open could
  // hang the scan.
  ASSERT_EQ(::mkfifo((storage / "pipe/workspace.json").c_str(), 0600), 0);
  home.mkdir("elsewhere");
  fs::create_directory_symlink(home / "elsewhere", storage / "linked-dir");
  EXPECT_TRUE(editor_workspaces(storage).empty());
}

// The reason names the gone folder as the other texts do: with "~" for the
// home folder, the whole path outside it or when no home is known.
TEST_F(WorkspaceHome, ReasonNamesTheFolderWithTildeForHome) {
  struct Case {
    std::string folder;  // the workspace's folder, from the home folder's parent down
    bool with_home;
    std::string reason;  // with {home} for the home folder's path
  };
  const std::string base = home.path().filename().string();
  // None of these folders is created, so each case yields a candidate. The "-other" case begins
  // with the home path as text but is a sibling folder, so it must not be shortened to "~".
  const std::vector<Case> cases{
      {base + "/Projects/old app", true, "Editor data for ~/Projects/old app"},
      {base + "/gone", true, "Editor data for ~/gone"},
      {base + "-other/gone", true, "Editor data for {parent}/" + base + "-other/gone"},
      {base + "/Projects/old app", false, "Editor data for {parent}/" + base + "/Projects/old app"},
  };
  const std::string parent = home.path().parent_path().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(storage);
    fs::create_directories(storage);
    // The space in "old app" stays unescaped; the decoder passes such characters through.
    const std::string uri = "file://" + parent + "/" + c.folder;
    workspace("w", R"({"folder":")" + uri + R"("})");
    auto candidates = c.with_home ? editor_workspaces(storage, home.path()) : editor_workspaces(storage);
    ASSERT_EQ(candidates.size(), 1u);
    std::string expected = c.reason;
    // The 8 is the length of "{parent}", which is swapped for the real path at run time.
    if (auto at = expected.find("{parent}"); at != std::string::npos) expected.replace(at, 8, parent);
    EXPECT_EQ(candidates[0].reasons[0], expected);
  }
}

TEST_F(WorkspaceHome, MissingStorageGivesNothing) { EXPECT_TRUE(editor_workspaces(home / "nothing").empty()); }

// --- JetBrains ---------------------------------------------------------------

TEST_F(AppsHome, JetBrainsOffersReplacedVersions) {
  for (auto name :
       {"PyCharm2023.3", "PyCharm2024.1", "PyCharm2024.2", "IntelliJIdea2024.2", "WebStorm2024.10", "WebStorm2024.9"})
    home.mkdir(fmt::format("Library/Caches/JetBrains/{}", name));
  // Its name would make it the oldest PyCharm version, but only real folders are listed.
  home.write("Library/Caches/JetBrains/PyCharm2019.1", "a file, not a version folder");
  // A second folder that is searched for IDE versions; GoLand exists only here, so its two
  // versions are compared with each other.
  home.mkdir("Library/Logs/JetBrains/GoLand2023.1");
  home.mkdir("Library/Logs/JetBrains/GoLand2023.2");

  CoveredPaths covered;
  AppGroup group = jetbrains_group(context, covered);
  EXPECT_EQ(group.id, "apps:cache-jetbrains");
  EXPECT_EQ(group.name, "Old JetBrains IDE caches");
  EXPECT_EQ(group.tool, "JetBrains");
  EXPECT_EQ(group.reasons, std::vector<std::string>{"Caches of IDE versions you replaced"});
  EXPECT_TRUE(group.app_paths.empty());

  std::map<std::string, std::vector<std::string>> offered;
  for (const auto& c : group.candidates) {
    offered[c.path.filename().string()] = c.reasons;
    EXPECT_TRUE(covered.contains(c.path));
    EXPECT_EQ(c.risk, Risk::Safe);
  }
  // Two PyCharm versions and one each of WebStorm and GoLand. IntelliJIdea has a single version,
  // so nothing of it is offered.
  EXPECT_EQ(offered.size(), 4u);
  EXPECT_EQ(offered["PyCharm2023.3"],
            (std::vector<std::string>{"PyCharm version you replaced", "PyCharm2024.2 is kept"}));
  EXPECT_TRUE(offered.contains("PyCharm2024.1"));
  EXPECT_EQ(offered["WebStorm2024.9"],
            (std::vector<std::string>{"WebStorm version you replaced", "WebStorm2024.10 is kept"}));
  EXPECT_EQ(offered["GoLand2023.1"], (std::vector<std::string>{"GoLand version you replaced", "GoLand2023.2 is kept"}));
}

// --- other caches ------------------------------------------------------------

TEST_F(AppsHome, OtherCachesSkipNamesThatAreNotApps) {
  // "Homebrew" has no dot and so is no identifier, ".hidden.thing" starts with one, and the name
  // ending in byte FF is not UTF-8. The apple, jamf and adobe names are stopped by the protected
  // prefixes.
  for (auto name : {"com.apple.Safari", ".hidden.thing", "Homebrew", "com.jamf.agent", "com.adobe.Acrobat",
                    "com.example.editor", "com.example.covered", "org.example.tool", "com.example.bad\xFF"})
    home.mkdir(fmt::format("Library/Caches/{}", name));
  home.mkdir("Library/Caches/org.example.tool/inner");
  home.write("Library/Caches/com.example.file", "x");
  home.mkdir("elsewhere");
  fs::create_directory_symlink(home / "elsewhere", home / "Library/Caches/com.example.link");

  // One entry is a cache folder itself, the other lies inside one. Where identifiers are required
  // only an exact match counts, so org.example.tool is still offered.
  CoveredPaths covered{home / "Library/Caches/com.example.covered", home / "Library/Caches/org.example.tool/inner"};
  MeasureIndex measures;
  // A size known beforehand spares this folder the second walk.
  measures[home / "Library/Caches/com.example.editor"] = {.bytes = 5};
  scanner::WalkResult walk;
  scanner::ScanToken token;
  AppGroup group = other_caches_group(context, {}, covered, measures, walk, token);
  auto names = names_of(group.candidates);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.example.editor", "org.example.tool"}));
  EXPECT_EQ(group.id, "apps:cache-other");
  EXPECT_EQ(group.name, "Other app caches");
  EXPECT_EQ(group.tool, "App");
  // Only the unmeasured one is walked again.
  ASSERT_EQ(walk.roots.size(), 1u);
  EXPECT_EQ(walk.roots[0].root, home / "Library/Caches/org.example.tool");
  EXPECT_TRUE(measures.contains(home / "Library/Caches/org.example.tool"));
  // The known size must survive, as the second walk only adds entries that are missing.
  EXPECT_EQ(measures[home / "Library/Caches/com.example.editor"].bytes, 5u);
}

// A rule the user turned off still names its folders: they never come back
// as other caches.
TEST_F(AppsHome, OtherCachesLeaveOutTheFoldersOfRulesTurnedOff) {
  home.mkdir("Library/Caches/com.google.Chrome");
  home.mkdir("Library/Caches/com.example.other");
  rules::AppRule chrome;
  chrome.id = "chrome";
  chrome.name = "Google Chrome";
  chrome.safe = {"Library/Caches/com.google.Chrome"};
  const std::vector<rules::AppRule> app_rules{chrome};
  const std::vector<std::string> off{"chrome"};
  rules::set_rules_off(off);
  CoveredPaths covered;
  // Returns before it adds anything to the covered set, so that set cannot protect the Chrome
  // folder below.
  EXPECT_FALSE(rule_cache_group(context, chrome, covered));
  MeasureIndex measures;
  scanner::WalkResult walk;
  scanner::ScanToken token;
  // The folder is left out because the patterns of all the rules passed in are expanded, whether a
  // rule is on or off.
  AppGroup group = other_caches_group(context, app_rules, covered, measures, walk, token);
  rules::set_rules_off({});
  EXPECT_EQ(names_of(group.candidates), std::vector<std::string>{"com.example.other"});
}

}  // namespace
}  // namespace kestu::engines
