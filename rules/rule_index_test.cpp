// Which rule claims a folder or a file: cases from the catalogue's own edge
// lists run against the real rules.toml on small temp trees, the evidence and
// inside tests on disk, and a fixture project walked the way the scan walk
// does it.
#include "rules/rule_index.h"

#include "rules/catalogue.h"
#include "rules/names.h"
#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using kestu::testing::TempDir;

// Turns rules off for one test and puts back an empty set afterwards.
struct IndexRulesOff {
  // The list of rules turned off is kept behind set_rules_off, not in this object, so the guard
  // has to stay alive until the last match call that should see it.
  explicit IndexRulesOff(const Texts& ids) { set_rules_off(ids); }
  // Runs on an early return from a failed ASSERT too, so one test cannot leave rules turned off
  // for the next. Guards do not nest: the end of an inner one would clear the outer one's rules as
  // well.
  ~IndexRulesOff() { set_rules_off({}); }
};

// Creates the entries: a name ending in "/" is a folder, "a -> b" a symbolic
// link, anything else an empty file.
void make_entries(const TempDir& dir, const Texts& entries) {
  // The arrow is looked for before the trailing slash, so "a -> b/" makes a link and not a folder.
  for (const auto& e : entries) {
    // The separator is four characters long, hence the + 4 below. For "env/pyvenv.cfg ->
    // /nonexistent/x" arrow is 14, so the link path is the first 14 characters and the target
    // starts at 18.
    if (auto arrow = e.find(" -> "); arrow != std::string::npos) {
      fs::path link = dir / e.substr(0, arrow);
      // create_symlink does not make missing parent folders. An existing parent is no error here.
      fs::create_directories(link.parent_path());
      // The target is stored as text and need not exist, which is how the cases get dangling
      // links.
      fs::create_symlink(e.substr(arrow + 4), link);
    } else if (e.ends_with('/')) {
      dir.mkdir(e);
    } else {
      // Entries such as "packages/web/package.json" list no folder of their own, so the cases rely
      // on write making the parents.
      dir.write(e);
    }
  }
}

// A null rule means no match and becomes "", the same value the cases use in want, so a hit and a
// miss go through one comparison.
std::string id_of(const Rule* rule) { return rule ? rule->id : ""; }

// ---------------------------------------------------------------- folders

struct FolderCase {
  // Shown when a case fails. It is a view, so it has to refer to text that outlives the case, as
  // the string literals below do.
  std::string_view what;
  // Handed to the matcher as written; nothing in the test works the stacks out from the entries.
  Texts stacks;
  Texts entries;          // relative to the project root
  // Created even when no entry mentions it.
  std::string folder;     // the folder matched, relative to the project root
  Texts off;              // rules turned off
  std::string_view want;  // "" for no rule
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FolderCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class FolderMatch : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderMatch, FirstRuleThatApplies) {
  const auto& c = GetParam();
  TempDir project;
  make_entries(project, c.entries);
  // Comes after the entries, which may already have created this folder by putting files in it.
  fs::path folder = project.mkdir(c.folder);
  // Evidence is looked for beside the folder, not at the project root: for
  // "packages/web/node_modules" the parent is packages/web, where that case puts its package.json.
  fs::path parent = folder.parent_path();
  std::string name = folder.filename().string();
  IndexRulesOff off(c.off);
  // No listing is given, so evidence is read from the disk under parent. The pointer to the folder
  // is what lets an inside test look into it, and folder has to outlive ctx for that.
  MatchContext ctx{parent, {}, &folder};

  // Both forms of the place are needed: path rules compare the whole relative path, dir rules
  // compare just the name.
  const Rule* got = match_folder_rule(project_rules(), c.stacks, c.folder, name, ctx);
  EXPECT_EQ(id_of(got), c.want);
  // Trying every rule in order gives the same answer as the index.
  const std::vector<Rule> copy = project_rules();
  // The two calls work on different vectors, so ids are compared and not rule pointers; that lets
  // one want serve both.
  EXPECT_EQ(id_of(match_folder_rule(copy, c.stacks, c.folder, name, ctx)), c.want);
}

// With no stacks present, a rule that names stacks cannot apply, so these cases reach just the
// rules that rest on name, evidence or inside.
const Texts kNoStacks = {};

// Several cases satisfy more than one rule, so that catalogue order alone decides. A build folder
// with CMakeCache.txt in it and the cra stack goes to cra.build, rule 37, before cmake.build, rule
// 81. Without the stack the same entries go to cmake.build, still ahead of generic.unknown-build,
// rule 256, which package.json also satisfies. The cases with a rule turned off show that the
// search carries on to the next rule that fits.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, FolderMatch,
    ::testing::Values(
        FolderCase{"views at its Laravel path",
                   {"laravel", "php"},
                   {},
                   "storage/framework/views",
                   {},
                   "laravel.compiled-views"},
        FolderCase{"views elsewhere in Laravel", {"laravel", "php"}, {}, "resources/views", {}, ""},
        FolderCase{"views at the path without the stack", {"php"}, {}, "storage/framework/views", {}, ""},
        FolderCase{
            "storage/app is protected", {"laravel"}, {"storage/app/public/"}, "storage/app", {}, "laravel.storage-app"},
        FolderCase{"smart previews first",
                   {"lightroom"},
                   {"Photos.lrcat"},
                   "Photos Smart Previews.lrdata",
                   {},
                   "lightroom.smart-previews"},
        FolderCase{"previews once smart previews are off",
                   {"lightroom"},
                   {"Photos.lrcat"},
                   "Photos Smart Previews.lrdata",
                   {"lightroom.smart-previews"},
                   "lightroom.previews"},
        FolderCase{
            "previews need a catalog beside them", {"lightroom"}, {"notes.txt"}, "Photos Previews.lrdata", {}, ""},
        FolderCase{"a catalog whose name is not UTF-8 is no evidence",
                   {"lightroom"},
                   {"\xff\xfe.lrcat"},
                   "Photos Previews.lrdata",
                   {},
                   ""},
        FolderCase{"node_modules beside package.json",
                   kNoStacks,
                   {"package.json", "deno.json"},
                   "node_modules",
                   {},
                   "node.node_modules"},
        FolderCase{"deno takes node_modules once node's rule is off",
                   kNoStacks,
                   {"package.json", "deno.json"},
                   "node_modules",
                   {"node.node_modules"},
                   "deno.node_modules"},
        FolderCase{"node_modules of a nested package",
                   kNoStacks,
                   {"packages/web/package.json"},
                   "packages/web/node_modules",
                   {},
                   "node.node_modules"},
        FolderCase{"node_modules without a manifest", kNoStacks, {}, "node_modules", {}, ""},
        FolderCase{".venv without pyvenv.cfg", {"python"}, {"pyproject.toml", ".venv/bin/"}, ".venv", {}, ""},
        FolderCase{".venv with pyvenv.cfg", {"python"}, {".venv/pyvenv.cfg"}, ".venv", {}, "python.venv"},
        FolderCase{"venv with pyvenv.cfg", kNoStacks, {"venv/pyvenv.cfg"}, "venv", {}, "python.venv-plain"},
        FolderCase{"env whose pyvenv.cfg is a dangling link",
                   kNoStacks,
                   {"env/pyvenv.cfg -> /nonexistent/x"},
                   "env",
                   {},
                   "python.env"},
        FolderCase{"build beside a Makefile", kNoStacks, {"Makefile"}, "build", {}, "generic.unknown-build"},
        FolderCase{"build with no evidence", kNoStacks, {}, "build", {}, ""},
        FolderCase{"cra's build before cmake's",
                   {"cra", "node"},
                   {"package.json", "build/CMakeCache.txt"},
                   "build",
                   {},
                   "cra.build"},
        FolderCase{"cmake's build in a plain project",
                   kNoStacks,
                   {"package.json", "build/CMakeCache.txt"},
                   "build",
                   {},
                   "cmake.build"},
        FolderCase{
            "build beside an Xcode project", kNoStacks, {"App.xcodeproj/project.pbxproj"}, "build", {}, "xcode.build"},
        FolderCase{
            "Gradle build in a sub-module", {"gradle"}, {"app/build.gradle.kts"}, "app/build", {}, "gradle.build"},
        FolderCase{
            "Meson build folder", kNoStacks, {"meson.build", "build/meson-private/"}, "build", {}, "meson.build"},
        FolderCase{
            "CLion folder", kNoStacks, {"cmake-build-debug/CMakeCache.txt"}, "cmake-build-debug", {}, "cmake.clion"},
        FolderCase{"dist of a Vite app", {"node", "vite"}, {"package.json"}, "dist", {}, "node.dist"},
        FolderCase{"dist of a tsc build", {"node", "tsc"}, {"package.json"}, "dist", {}, "node.dist"},
        FolderCase{"dist nobody explains", {"node"}, {"package.json"}, "dist", {}, "generic.unknown-build-output"},
        FolderCase{"Python dist", {"python"}, {"pyproject.toml"}, "dist", {}, "python.dist"},
        FolderCase{"Cargo target", kNoStacks, {"Cargo.toml"}, "target", {}, "rust.target"},
        FolderCase{"Maven target", kNoStacks, {"pom.xml"}, "target", {}, "maven.target"},
        FolderCase{"target with no evidence", kNoStacks, {"README.md"}, "target", {}, ""},
        FolderCase{"Composer vendor", kNoStacks, {"composer.json"}, "vendor", {}, "php.vendor"},
        FolderCase{"Go vendor", {"go"}, {"go.mod", "vendor/modules.txt"}, "vendor", {}, "go.vendor"},
        FolderCase{
            "Go vendor deeper is not the vendor path", {"go"}, {"tools/vendor/modules.txt"}, "tools/vendor", {}, ""},
        FolderCase{"Pods beside a Podfile", kNoStacks, {"Podfile"}, "Pods", {}, "cocoapods.pods"},
        FolderCase{"Django media", {"django", "python"}, {"manage.py"}, "media", {}, "django.media"},
        FolderCase{"bin of a C# project", {"dotnet"}, {"src/App/App.csproj"}, "src/App/bin", {}, "dotnet.bin"},
        FolderCase{"bin of anything else", kNoStacks, {"install.sh"}, "bin", {}, ""},
        FolderCase{"egg-info by its glob", {"python"}, {}, "src/pkg.egg-info", {}, "python.egg-info"},
        FolderCase{"Blender bake cache", {"blender"}, {"scene.blend"}, "blendcache_scene", {}, "blender.bake-cache"},
        FolderCase{"a rule turned off leaves nothing", kNoStacks, {}, "__pycache__", {"python.pycache"}, ""},
        FolderCase{"__pycache__ anywhere", kNoStacks, {}, "pkg/sub/__pycache__", {}, "python.pycache"}));

// The byte 0xff cannot occur in UTF-8. The folder is really created, so the file system holding
// the temp folder has to accept such names. As a plain TEST it is reported apart from the
// parameterized Catalogue/FolderMatch cases.
TEST(FolderMatch, ANameThatIsNotUtf8MatchesNothing) {
  TempDir project;
  std::string name = "node_modules\xff";
  fs::path folder = project.mkdir(name);
  // The evidence for node.node_modules is in place, so the bad byte in the name is the one thing
  // that prevents a match.
  project.write("package.json");
  MatchContext ctx{project.path(), {}, &folder};
  EXPECT_EQ(match_folder_rule(project_rules(), kNoStacks, name, name, ctx), nullptr);
}

// ---------------------------------------------------------------- files

struct FileCase {
  std::string_view what;
  Texts stacks;
  // The other names in the folder; the test adds the file's own name.
  Texts siblings;
  std::string name;
  // Passed as a number and never written to disk, so a case for a log of 100 MiB costs nothing.
  std::uint64_t size;
  Texts off;
  std::string_view want;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

// Needs no members: no temp folder is made for the file cases, and each one builds its context in
// the test body.
class FileMatch : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileMatch, FirstRuleThatApplies) {
  const auto& c = GetParam();
  IndexRulesOff off(c.off);
  // The walk hands over the listing: the disk is never read for files.
  const fs::path parent = "/nonexistent/project";
  Texts siblings = c.siblings;
  // A real listing contains the file being matched too, so it is added to the copy.
  siblings.push_back(c.name);
  // The folder pointer is null because a file has no inside to test.
  MatchContext ctx{parent, siblings, nullptr};
  EXPECT_EQ(id_of(match_file_rule(project_rules(), c.stacks, c.name, c.size, ctx)), c.want);
  const std::vector<Rule> copy = project_rules();
  EXPECT_EQ(id_of(match_file_rule(copy, c.stacks, c.name, c.size, ctx)), c.want);
}

// 50 * 1024 * 1024, the min_bytes of generic.big-log.
constexpr std::uint64_t k50MiB = 52428800;

// The negative cases differ from a match in one respect. SERVER.LOG is twice the minimum size, so
// its capitals alone rule it out, and "x\xff.log" has the right ending and size but a bad byte.
// The pair at k50MiB - 1 and k50MiB shows that the minimum itself counts as big enough.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, FileMatch,
    ::testing::Values(
        FileCase{"ESLint cache", kNoStacks, {"package.json"}, ".eslintcache", 10, {}, "node.eslintcache"},
        FileCase{"ESLint cache turned off", kNoStacks, {}, ".eslintcache", 10, {"node.eslintcache"}, ""},
        FileCase{"tsbuildinfo by its glob", kNoStacks, {}, "tsconfig.tsbuildinfo", 1, {}, "node.tsbuildinfo"},
        FileCase{"log one byte short", kNoStacks, {}, "server.log", k50MiB - 1, {}, ""},
        FileCase{"log of exactly the minimum", kNoStacks, {}, "server.log", k50MiB, {}, "generic.big-log"},
        FileCase{"log name in capitals", kNoStacks, {}, "SERVER.LOG", k50MiB * 2, {}, ""},
        FileCase{"Blender backup", {"blender"}, {"scene.blend"}, "scene.blend1", 5, {}, "blender.backups"},
        FileCase{"Blender backup outside a Blender project", kNoStacks, {}, "scene.blend1", 5, {}, ""},
        FileCase{"older Blender backup", {"blender"}, {}, "scene.blend2", 5, {}, "blender.backups2"},
        FileCase{"coverage data", {"python"}, {}, ".coverage", 5, {}, "python.coverage-file"},
        FileCase{"PHPUnit result cache", kNoStacks, {}, ".phpunit.result.cache", 5, {}, "php.phpunit-result-cache"},
        FileCase{"a file that looks like a folder rule", kNoStacks, {"package.json"}, "node_modules", 5, {}, ""},
        FileCase{"a name that is not UTF-8", kNoStacks, {}, "x\xff.log", k50MiB, {}, ""}));

// ---------------------------------------------------------------- single tests

Rule folder_rule(std::string dir) {
  Rule r;
  // Has to come before the next line, which moves the text out of dir.
  r.id = "t." + dir;
  r.dir = std::move(dir);
  return r;
}

// One rule is tightened step by step while the project gains files, so each expectation depends on
// the state left by the lines above it. Inserting or moving a step changes what the later ones
// prove.
TEST(FolderRuleApplies, EachTestInTurn) {
  TempDir project;
  fs::path folder = project.mkdir("out");
  MatchContext ctx{project.path(), {}, &folder};
  const Texts stacks = {"next", "node"};

  Rule by_path;
  by_path.id = "t.path";
  // The folder on disk is "out" at the root, not "a/out": a path rule compares the relative path
  // it is given as text, so "out" and "a/out/" both fail.
  by_path.path = "a/out";
  EXPECT_TRUE(folder_rule_applies(by_path, stacks, "a/out", "out", ctx));
  EXPECT_FALSE(folder_rule_applies(by_path, stacks, "out", "out", ctx));
  EXPECT_FALSE(folder_rule_applies(by_path, stacks, "a/out/", "out", ctx));

  Rule nowhere;  // no place at all
  EXPECT_FALSE(folder_rule_applies(nowhere, stacks, "out", "out", ctx));

  Rule r = folder_rule("out");
  r.stacks = {"Next"};
  EXPECT_FALSE(folder_rule_applies(r, stacks, "out", "out", ctx));  // tags are case-sensitive
  // One common stack is enough: "vite" is absent from the project's stacks, "next" is there.
  r.stacks = {"vite", "next"};
  EXPECT_TRUE(folder_rule_applies(r, stacks, "out", "out", ctx));
  EXPECT_TRUE(folder_rule_applies(r, std::set<std::string>{"next"}, "out", "out", ctx));

  // The same call fails before next.config.mjs exists and passes after it is written, so the
  // answer may not be remembered between calls.
  r.evidence = {"next.config.*"};
  EXPECT_FALSE(folder_rule_applies(r, stacks, "out", "out", ctx));
  project.write("next.config.mjs");
  EXPECT_TRUE(folder_rule_applies(r, stacks, "out", "out", ctx));

  // Evidence and inside both have to hold. The evidence is already met here, which leaves
  // index.html to decide.
  r.inside = "index.html";
  EXPECT_FALSE(folder_rule_applies(r, stacks, "out", "out", ctx));
  project.write("out/index.html");
  EXPECT_TRUE(folder_rule_applies(r, stacks, "out", "out", ctx));
  // The file out/index.html exists by now, yet a context without the folder cannot satisfy an
  // inside test.
  MatchContext no_folder{project.path(), {}, nullptr};
  EXPECT_FALSE(folder_rule_applies(r, stacks, "out", "out", no_folder));
  r.inside = "..";  // never names anything but an entry of the folder
  EXPECT_FALSE(folder_rule_applies(r, stacks, "out", "out", ctx));
}

TEST(RuleFileMatches, EachTestInTurn) {
  const fs::path parent = "/nonexistent";
  const Texts siblings = {"app.log", "Cargo.toml"};
  MatchContext ctx{parent, siblings, nullptr};
  Rule r;
  r.id = "t.file";
  EXPECT_FALSE(rule_file_matches(r, {}, "app.log", 1, ctx));  // no file pattern
  r.dir = "*.log";
  EXPECT_FALSE(rule_file_matches(r, {}, "app.log", 1, ctx));  // a folder pattern is not looked at
  r.file = "*.log";
  EXPECT_TRUE(rule_file_matches(r, {}, "app.log", 1, ctx));
  // The minimum is inclusive: 99 bytes are too few and 100 are enough.
  r.min_bytes = 100;
  EXPECT_FALSE(rule_file_matches(r, {}, "app.log", 99, ctx));
  EXPECT_TRUE(rule_file_matches(r, {}, "app.log", 100, ctx));
  // One matching pattern is enough. package.json is not among the siblings, but "Cargo.*" matches
  // Cargo.toml.
  r.evidence = {"package.json", "Cargo.*"};
  EXPECT_TRUE(rule_file_matches(r, {}, "app.log", 100, ctx));
  r.evidence = {"package.json"};
  EXPECT_FALSE(rule_file_matches(r, {}, "app.log", 100, ctx));
  // Cleared because the evidence just tried fails, and would hide the result of the stack test
  // that follows.
  r.evidence = {};
  r.stacks = {"rust"};
  EXPECT_FALSE(rule_file_matches(r, {}, "app.log", 100, ctx));
  EXPECT_TRUE(rule_file_matches(r, Texts{"rust"}, "app.log", 100, ctx));
}

TEST(EvidencePresent, SiblingsAreUsedAloneWhenGiven) {
  TempDir dir;
  dir.write("Cargo.toml");
  // The second name ends in ".lock" byte for byte, so the "*.lock" check below would succeed if
  // names were not tested for UTF-8 first.
  const Texts siblings = {"package.json", "b\xff.lock"};
  MatchContext with{dir.path(), siblings, nullptr};
  EXPECT_TRUE(evidence_present(with, "package.json"));
  EXPECT_FALSE(evidence_present(with, "Cargo.toml"));  // on disk, but not in the listing given
  EXPECT_FALSE(evidence_present(with, "*.lock"));      // a name that is not UTF-8 is skipped
  EXPECT_FALSE(evidence_present(with, ""));
}

TEST(EvidencePresent, OnDiskWithoutFollowingLinks) {
  TempDir dir;
  fs::path project = dir.mkdir("project");
  dir.write("project/Cargo.toml");
  // Makes App.xcodeproj a folder, so the "*.xcodeproj" check shows that evidence need not be a
  // file.
  dir.write("project/App.xcodeproj/project.pbxproj");
  fs::create_symlink("/nonexistent/target", project / "Podfile");
  // Gives "../outside" a real folder to hit, so the refusal below is due to the pattern and not to
  // a missing entry.
  dir.write("outside/composer.json");
  MatchContext ctx{project, {}, nullptr};
  EXPECT_TRUE(evidence_present(ctx, "Cargo.toml"));
  EXPECT_TRUE(evidence_present(ctx, "*.xcodeproj"));
  EXPECT_TRUE(evidence_present(ctx, "Podfile"));  // a dangling link still counts
  EXPECT_FALSE(evidence_present(ctx, "cargo.toml"));
  EXPECT_FALSE(evidence_present(ctx, "*.xcworkspace"));
  // Only entries of the folder itself.
  EXPECT_FALSE(evidence_present(ctx, ""));
  EXPECT_FALSE(evidence_present(ctx, ".."));
  EXPECT_FALSE(evidence_present(ctx, "../outside"));
  // This file exists too; a pattern with a slash is refused because evidence names a direct entry.
  EXPECT_FALSE(evidence_present(ctx, "App.xcodeproj/project.pbxproj"));

  // A folder that cannot be read counts as having no evidence, both for a pattern that needs a
  // listing and for an exact name, and nothing is thrown.
  MatchContext missing{dir / "missing", {}, nullptr};
  EXPECT_FALSE(evidence_present(missing, "*"));
  EXPECT_FALSE(evidence_present(missing, "Cargo.toml"));
  // A folder reached through a link is not listed.
  fs::create_symlink(project, dir / "link");
  // The project behind the link does hold Cargo.toml, so "*.toml" would be found if the link were
  // followed.
  MatchContext through_link{dir / "link", {}, nullptr};
  EXPECT_FALSE(evidence_present(through_link, "*.toml"));
}

// ---------------------------------------------------------------- a fixture project

// Walks a project as the scan walk does: every folder a rule claims is
// recorded and not entered; every file is matched against the listing of its
// folder.
void claim(const fs::path& root, const fs::path& dir, const Texts& stacks, std::map<std::string, std::string>& out) {
  // Filled completely before the first file is matched, because a file's evidence may come later
  // in the directory order, which is unspecified.
  Texts names;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
    // is_directory follows links, so the second test is needed to keep the walk from leaving the
    // project or going round in a loop.
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    MatchContext ctx{dir, names, nullptr};
    if (const Rule* r = match_file_rule(project_rules(), stacks, name, entry.file_size(), ctx)) {
      // Keys are relative to the root at every depth, and the map sorts them, so directory order
      // does not affect the comparison.
      out[fs::relative(entry.path(), root).string()] = r->id;
    }
  }
  for (const auto& sub : folders) {
    std::string rel = fs::relative(sub, root).string();
    // Unlike for files, no listing is passed, so a folder's evidence is read from the disk in dir.
    MatchContext ctx{dir, {}, &sub};
    if (const Rule* r = match_folder_rule(project_rules(), stacks, rel, sub.filename().string(), ctx)) {
      out[rel] = r->id;
    } else {
      // root is passed on unchanged, because path rules such as "storage/framework/views" are
      // compared from the project root.
      claim(root, sub, stacks, out);
    }
  }
}

TEST(FixtureProject, WhichRuleClaimsWhat) {
  TempDir project;
  // Some entries are there to stay unclaimed. docs/build has no evidence beside it, and
  // resources/views has the name but not the path of the compiled views. The manifests inside
  // vendor and node_modules lie in claimed folders, which the walk does not enter.
  make_entries(project, {
                            "artisan",
                            "composer.json",
                            "composer.lock",
                            "package.json",
                            "pnpm-lock.yaml",
                            "vite.config.ts",
                            "vendor/laravel/framework/composer.json",
                            "node_modules/vite/package.json",
                            "storage/app/public/avatar.png",
                            "storage/framework/views/abc.php",
                            "storage/framework/cache/data/x",
                            "storage/framework/sessions/s1",
                            "storage/logs/laravel.log",
                            "public/build/manifest.json",
                            "public/index.php",
                            "resources/views/welcome.blade.php",
                            "app/Http/Kernel.php",
                            ".phpunit.result.cache",
                            ".eslintcache",
                            "tsconfig.tsbuildinfo",
                            "docs/build/index.html",
                            "tools/cli/Cargo.toml",
                            "tools/cli/target/debug/cli",
                            "scripts/.venv/pyvenv.cfg",
                            "scripts/__pycache__/a.pyc",
                        });
  // One set of stacks serves the whole tree. Rust and Python are missing from it, yet
  // tools/cli/target and scripts/.venv are claimed, since their rules name no stack and rest on
  // Cargo.toml beside and pyvenv.cfg inside.
  const Texts stacks = {"laravel", "node", "php", "tsc", "vite"};
  std::map<std::string, std::string> got;
  claim(project.path(), project.path(), stacks, got);
  const std::map<std::string, std::string> want = {
      {".eslintcache", "node.eslintcache"},
      {".phpunit.result.cache", "php.phpunit-result-cache"},
      {"node_modules", "node.node_modules"},
      {"public/build", "laravel.vite-build"},
      {"scripts/.venv", "python.venv"},
      {"scripts/__pycache__", "python.pycache"},
      {"storage/app", "laravel.storage-app"},
      {"storage/framework/cache", "laravel.file-cache"},
      {"storage/framework/sessions", "laravel.sessions"},
      {"storage/framework/views", "laravel.compiled-views"},
      {"storage/logs", "laravel.logs"},
      {"tools/cli/target", "rust.target"},
      {"tsconfig.tsbuildinfo", "node.tsbuildinfo"},
      {"vendor", "php.vendor"},
  };
  // Comparing whole maps makes an unexpected claim fail just as a missing one does.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kestu::rules
