// Stack detection on small project trees of real shapes, and its edge cases.
#include "rules/detect.h"

#include "rules/project_trees_test.h"
#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace kestu::rules {
namespace {

namespace fs = std::filesystem;
using kestu::testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The folder's entry names, sorted as a listing would give them.
std::vector<std::string> names_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, and find_marker takes the first match in
  // list order, so sorting keeps the entry named in the evidence the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// The folder is listed anew on each call, so a test can write a file between two calls and see the
// change. The temporary list outlives the call, which is as long as the span over it is needed.
std::optional<StackDetection> detect(const fs::path& folder) { return detect_stacks(folder, names_of(folder)); }

// Keeps the order of `stacks`, so an ElementsAre on the result checks the priority order as well
// as the set of ids.
std::vector<std::string> ids_of(const StackDetection& d) {
  std::vector<std::string> ids;
  for (const auto& s : d.stacks) ids.push_back(s.id);
  return ids;
}

// The reference points into `d`, so the detection must outlive it. A missing id records a failure
// naming that id and yields an empty stack, so the later expectations fail normally instead of
// reading past the end.
const DetectedStack& find(const StackDetection& d, std::string_view id) {
  auto it = std::find_if(d.stacks.begin(), d.stacks.end(), [&](const DetectedStack& s) { return s.id == id; });
  EXPECT_NE(it, d.stacks.end()) << id;
  // Static because a reference to it is returned; a plain local would be gone by the time the
  // caller reads it.
  static const DetectedStack kNone;
  return it == d.stacks.end() ? kNone : *it;
}

using namespace fixtures;

Evidence ev(std::string file, std::string says) { return {std::move(file), std::move(says)}; }

TEST(DetectStacks, NextAppWithPnpm) {
  TempDir dir;
  make_next_pnpm_app(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("next", "react", "node", "tailwind", "typescript"));
  const auto& next = find(*d, "next");
  EXPECT_EQ(next.name, "Next.js");
  EXPECT_EQ(next.kind, StackKind::Framework);
  // ElementsAre makes the order count: the declared dependency that led to the detection comes
  // first, the installed version last.
  EXPECT_THAT(next.evidence, ElementsAre(ev("package.json", "requires next ^14.2.3"),
                                         ev("node_modules/next/package.json", "installed 14.2.3")));
  // The declared "^14.2.3" loses its operator and is cut to the major number, while `installed`
  // below keeps all three parts.
  EXPECT_EQ(next.version, "14");
  EXPECT_EQ(next.installed, "14.2.3");
  // React is detected by its own dependency before implications are added.
  EXPECT_THAT(find(*d, "react").evidence, ElementsAre(ev("package.json", "requires react ^18.3.1")));
  EXPECT_EQ(find(*d, "react").installed, std::nullopt);
  const auto& node = find(*d, "node");
  EXPECT_THAT(node.evidence, ElementsAre(ev("package.json", "present"), ev(".nvmrc", "asks for v20.11.1")));
  // Taken from "v20.11.1" in .nvmrc: the leading v and the patch number go, the minor number
  // stays.
  EXPECT_EQ(node.version, "20.11");
  EXPECT_EQ(find(*d, "typescript").version, "5.4");  // a language keeps its minor version
  EXPECT_THAT(d->package_managers, ElementsAre("pnpm"));
  // The list merges the patterns of all five stacks, so only a subset is checked and a new
  // catalogue pattern does not break the test.
  EXPECT_THAT(d->never, IsSupersetOf({"app/", "pages/", "public/", "src/", "package.json", ".nvmrc", "tsconfig.json"}));
  EXPECT_TRUE(std::is_sorted(d->never.begin(), d->never.end()));
  // The same ids as in `stacks`, but ordered by text rather than by priority, which is why "node"
  // comes before "react" here.
  EXPECT_EQ(d->stack_ids, (std::set<std::string, std::less<>>{"next", "node", "react", "tailwind", "typescript"}));
  EXPECT_FALSE(d->workspaces);
}

TEST(DetectStacks, LaravelApp) {
  TempDir dir;
  make_laravel_app(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("laravel", "vite", "node", "livewire", "phpunit", "php"));
  const auto& laravel = find(*d, "laravel");
  // Three sources feed one stack, in this order: the declared dependency, the marker file, then
  // the version read from Composer's own record below vendor.
  EXPECT_THAT(laravel.evidence,
              ElementsAre(ev("composer.json", "requires laravel/framework ^11.0"), ev("artisan", "present"),
                          ev("vendor/composer/installed.json", "installed 11.9.2")));
  EXPECT_EQ(laravel.version, "11");
  EXPECT_EQ(laravel.installed, "11.9.2");
  const auto& php = find(*d, "php");
  EXPECT_THAT(php.evidence, ElementsAre(ev("composer.json", "present"), ev("composer.json", "asks for ^8.2")));
  EXPECT_EQ(php.version, "8.2");
  EXPECT_EQ(find(*d, "livewire").version, "3");
  // A stack can be detected without a usable declared version; the field is then unset rather than
  // an empty string.
  EXPECT_EQ(find(*d, "phpunit").version, std::nullopt);
  // The order is that of the package manager table, not of the detected stacks.
  EXPECT_THAT(d->package_managers, ElementsAre("npm", "Composer"));
  EXPECT_THAT(d->never, IsSupersetOf({"storage/app/", "bootstrap/app.php", "composer.json"}));
}

TEST(DetectStacks, RailsApp) {
  TempDir dir;
  make_rails_app(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("rails", "rspec", "ruby"));
  const auto& rails = find(*d, "rails");
  EXPECT_THAT(rails.evidence,
              ElementsAre(ev("Gemfile", "requires rails ~> 7.1.3"), ev("Gemfile.lock", "installed 7.1.3")));
  EXPECT_EQ(rails.version, "7");
  EXPECT_EQ(rails.installed, "7.1.3");
  // A dependency declared without a version leaves the spec out of the text altogether, with no
  // trailing space.
  EXPECT_THAT(find(*d, "rspec").evidence, ElementsAre(ev("Gemfile", "requires rspec-rails")));
  // .ruby-version replaces the Gemfile's ruby line.
  EXPECT_THAT(find(*d, "ruby").evidence, ElementsAre(ev("Gemfile", "present"), ev(".ruby-version", "asks for 3.3.0")));
  EXPECT_EQ(find(*d, "ruby").version, "3.3");
  EXPECT_THAT(d->package_managers, ElementsAre("Bundler"));
}

TEST(DetectStacks, RailsByItsFilesWhenTheGemfileDoesNotNameIt) {
  TempDir dir;
  // The gem named is railties, so the lookup of rails among the dependencies fails and detection
  // has to rest on the files.
  dir.write("Gemfile", "source \"https://rubygems.org\"\ngem \"railties\"\n");
  dir.write("config/application.rb", "");
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  // The two files count as one group, and both appear as evidence. The first lies below the
  // folder, so it is found by its path and not among the entry names.
  EXPECT_THAT(find(*d, "rails").evidence,
              ElementsAre(ev("config/application.rb", "present"), ev("Gemfile", "present")));

  // With half of the group gone nothing is left to detect: config/application.rb alone does not
  // make a Rails project.
  TempDir without_gemfile;
  without_gemfile.write("config/application.rb", "");
  EXPECT_EQ(detect(without_gemfile.path()), std::nullopt);
}

TEST(DetectStacks, CargoWorkspace) {
  TempDir dir;
  make_cargo_workspace(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("axum", "tokio", "serde", "rust"));
  EXPECT_THAT(find(*d, "tokio").evidence, ElementsAre(ev("Cargo.toml", "requires tokio 1.37")));
  EXPECT_EQ(find(*d, "tokio").version, "1");
  EXPECT_THAT(find(*d, "axum").evidence, ElementsAre(ev("Cargo.toml", "requires axum")));
  // The evidence above carries no spec for axum, so there is no text to take a version from.
  // Compare tokio, where "1.37" gives "1".
  EXPECT_EQ(find(*d, "axum").version, std::nullopt);
  // rust-toolchain.toml wins over the workspace's rust-version.
  EXPECT_THAT(find(*d, "rust").evidence,
              ElementsAre(ev("Cargo.toml", "present"), ev("rust-toolchain.toml", "asks for 1.78.0")));
  EXPECT_EQ(find(*d, "rust").version, "1.78");
  EXPECT_THAT(d->package_managers, ElementsAre("Cargo"));
}

TEST(DetectStacks, DjangoWithViteFrontEnd) {
  TempDir dir;
  make_django_vite_project(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("django", "react", "vite", "node", "celery", "python"));
  EXPECT_THAT(find(*d, "django").evidence, ElementsAre(ev("requirements.txt", "requires django ==5.0.6")));
  EXPECT_EQ(find(*d, "django").version, "5");
  EXPECT_THAT(find(*d, "vite").evidence, ElementsAre(ev("package.json", "requires vite ^5.2.0")));
  // The marker file and the file that gives the version are separate evidence; "3.12.3" is then
  // shortened to "3.12".
  EXPECT_THAT(find(*d, "python").evidence,
              ElementsAre(ev("requirements.txt", "present"), ev(".python-version", "asks for 3.12.3")));
  EXPECT_EQ(find(*d, "python").version, "3.12");
  EXPECT_THAT(d->package_managers, ElementsAre("npm", "pip"));
  EXPECT_THAT(d->never, IsSupersetOf({"**/migrations/", "media/", "requirements*.txt"}));
}

TEST(DetectStacks, FlutterApp) {
  TempDir dir;
  make_flutter_app(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("flutter", "dart"));
  EXPECT_THAT(find(*d, "flutter").evidence, ElementsAre(ev("pubspec.yaml", "requires flutter")));
  EXPECT_EQ(find(*d, "flutter").version, std::nullopt);
  // One file can appear twice, first as the marker that matched and then as the source of the
  // version text.
  EXPECT_THAT(find(*d, "dart").evidence,
              ElementsAre(ev("pubspec.yaml", "present"), ev("pubspec.yaml", "asks for >=3.3.0 <4.0.0")));
  // For a range the lower bound counts: ">=3.3.0 <4.0.0" gives 3.3, and the upper bound is
  // ignored.
  EXPECT_EQ(find(*d, "dart").version, "3.3");
  EXPECT_THAT(d->package_managers, ElementsAre("pub"));
  EXPECT_THAT(d->never, IsSupersetOf({"lib/", "ios/Runner/", "android/app/src/", "pubspec.yaml"}));
}

TEST(DetectStacks, DotnetSolutionAndWebProject) {
  TempDir dir;
  make_dotnet_solution(dir);

  auto root = detect(dir.path());
  ASSERT_TRUE(root);
  // Markers are matched against direct entries, so the web project two levels down adds nothing
  // here; it is detected below as a folder of its own.
  EXPECT_THAT(ids_of(*root), ElementsAre("dotnet"));
  // A version from global.json is worded "targets", not "asks for". "8.0.204" is cut to "8".
  EXPECT_THAT(root->stacks[0].evidence, ElementsAre(ev("Shop.sln", "present"), ev("global.json", "targets 8.0.204")));
  EXPECT_EQ(root->stacks[0].version, "8");
  EXPECT_THAT(root->package_managers, ElementsAre("NuGet"));

  auto web = detect(dir / "src/Shop.Web");
  ASSERT_TRUE(web);
  EXPECT_THAT(ids_of(*web), ElementsAre("aspnet", "dotnet", "efcore", "csharp"));
  // "uses" marks an SDK named by the project file, shown in lower case. The framework text
  // "net8.0" then gives version "8".
  EXPECT_THAT(find(*web, "aspnet").evidence, ElementsAre(ev("Shop.Web.csproj", "uses microsoft.net.sdk.web"),
                                                         ev("Shop.Web.csproj", "targets net8.0")));
  EXPECT_EQ(find(*web, "aspnet").version, "8");
  // The package is found through the pattern Microsoft.EntityFrameworkCore.*.
  EXPECT_EQ(find(*web, "efcore").evidence.front(),
            ev("Shop.Web.csproj", "requires microsoft.entityframeworkcore.sqlserver 8.0.4"));
  EXPECT_THAT(find(*web, "csharp").evidence, ElementsAre(ev("Shop.Web.csproj", "present")));
  EXPECT_THAT(web->never, IsSupersetOf({"wwwroot/", "Properties/", "appsettings*.json"}));
}

TEST(DetectStacks, UnityProject) {
  TempDir dir;
  make_unity_project(dir);

  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_THAT(ids_of(*d), ElementsAre("unity", "dotnet", "csharp"));
  const auto& unity = find(*d, "unity");
  // Assets matches as an entry name, while the version file is found by its path. That file
  // appears again because its text also supplies the version, "2022.3.20f1" cut to "2022.3".
  EXPECT_THAT(unity.evidence, ElementsAre(ev("Assets", "present"), ev("ProjectSettings/ProjectVersion.txt", "present"),
                                          ev("ProjectSettings/ProjectVersion.txt", "asks for 2022.3.20f1")));
  EXPECT_EQ(unity.version, "2022.3");
  EXPECT_THAT(d->never, IsSupersetOf({"Assets/", "ProjectSettings/", "Packages/", "UserSettings/"}));
}

TEST(DetectStacks, NothingWithoutAMarker) {
  TempDir empty;
  EXPECT_EQ(detect(empty.path()), std::nullopt);
  TempDir readme;
  readme.write("README.md", "# notes\n");
  readme.write("notes.txt", "");
  EXPECT_EQ(detect(readme.path()), std::nullopt);
}

TEST(DetectStacks, ImpliedStacksAreAddedOnceAndTransitively) {
  TempDir dir;
  // Only expo, nuxt and vitepress are declared. The react-native, react and vue entries must come
  // from implications, and node from the manifest itself.
  dir.write("package.json", R"({"dependencies": {"expo": "~51.0.8", "nuxt": "^3", "vitepress": "^1"}})");
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  // expo -> react-native -> react; nuxt and vitepress both imply vue.
  EXPECT_THAT(ids_of(*d), ElementsAre("nuxt", "vitepress", "expo", "react-native", "react", "vue", "node"));
  // An implied stack has no file of its own, so `file` is empty and the text gives the display
  // name of the stack that implied it, here one link up the chain.
  EXPECT_THAT(find(*d, "react-native").evidence, ElementsAre(ev("", "part of Expo")));
  EXPECT_THAT(find(*d, "react").evidence, ElementsAre(ev("", "part of React Native")));
  // Exactly one reason is kept although two stacks imply vue. Either one is accepted below: the
  // matcher asks whether the list of allowed texts contains the actual one.
  ASSERT_EQ(find(*d, "vue").evidence.size(), 1u);
  EXPECT_THAT((std::vector<std::string>{"part of Nuxt", "part of VitePress"}),
              Contains(find(*d, "vue").evidence[0].says));
  EXPECT_EQ(find(*d, "expo").version, "51");
}

TEST(DetectStacks, NeverHoldsEachPatternOnce) {
  TempDir dir;
  // Astro and Gatsby both list "src/".
  dir.write("package.json", R"({"dependencies": {"astro": "4.8.0", "gatsby": "5.13.0"}})");
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_EQ(std::count(d->never.begin(), d->never.end(), "src/"), 1);
  // Looks for a neighbouring pair whose left side is greater than or equal to the right. Finding
  // none proves strict ascending order, so sorting and uniqueness are checked together.
  EXPECT_TRUE(std::adjacent_find(d->never.begin(), d->never.end(), std::greater_equal<>()) == d->never.end());
}

// An unset `version` means the file holds no usable number; the test then also expects no "asks
// for" evidence from it.
struct NodeVersionCase {
  const char* nvmrc;
  std::optional<std::string> version;
};

class NodeVersion : public ::testing::TestWithParam<NodeVersionCase> {};

TEST_P(NodeVersion, ComesFromTheNvmrc) {
  TempDir dir;
  // A rival source that must lose. Even when .nvmrc holds "lts/iron" or nothing, the expected
  // version is unset and not 18, so the file replaces the engines entry by being there.
  dir.write("package.json", R"({"engines": {"node": ">=18"}})");
  dir.write(".nvmrc", GetParam().nvmrc);
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  const auto& node = find(*d, "node");
  EXPECT_EQ(node.version, GetParam().version);
  // Evidence and version must agree: .nvmrc is quoted exactly when a version could be read from
  // it.
  bool asks = std::any_of(node.evidence.begin(), node.evidence.end(),
                          [](const Evidence& e) { return e.file == ".nvmrc" && e.says.starts_with("asks for "); });
  EXPECT_EQ(asks, GetParam().version.has_value());
}

// Covers a full version with a leading v, an alias without a number, a bare major that stays "22",
// and an empty file.
INSTANTIATE_TEST_SUITE_P(Texts, NodeVersion,
                         ::testing::Values(NodeVersionCase{"v20.11.1\n", "20.11"}, NodeVersionCase{"lts/iron\n", {}},
                                           NodeVersionCase{"22\n", "22"}, NodeVersionCase{"", {}}));

TEST(DetectStacks, InstalledVersionNeedsTheEntryName) {
  TempDir dir;
  dir.write("package.json", R"({"dependencies": {"next": "14.1.0"}})");
  dir.write("node_modules/next/package.json", R"({"version": "14.1.0"})");
  // The package file exists on disk, but the installed version is looked up only if node_modules
  // is among the given names. The declared version does not depend on that.
  std::vector<std::string> names = {"package.json"};  // the listing did not give node_modules
  auto d = detect_stacks(dir.path(), names);
  ASSERT_TRUE(d);
  EXPECT_EQ(find(*d, "next").installed, std::nullopt);
  EXPECT_EQ(find(*d, "next").version, "14");
}

TEST(DetectStacks, InstalledJsonOverItsCapIsNotRead) {
  for (bool linked : {false, true}) {
    // The two sides of the limit: a file of exactly 8,000,000 bytes is still read, one byte more
    // is not.
    for (std::size_t size : {8'000'000u, 8'000'001u}) {
      TempDir dir;
      dir.write("artisan", "");
      dir.write("composer.json", R"({"require": {"laravel/framework": "^10.0"}})");
      std::string json = R"({"packages": [{"name": "laravel/framework", "version": "v10.48.4"}]})";
      // Trailing spaces are valid JSON whitespace, so the text still parses and the size is the
      // only thing that differs between the cases.
      json.append(size - json.size(), ' ');
      // Through a link, the cap counts for the file it leads to.
      if (linked) {
        dir.mkdir("vendor/composer");
        fs::create_symlink(dir.write("elsewhere/installed.json", json), dir / "vendor/composer/installed.json");
      } else {
        dir.write("vendor/composer/installed.json", json);
      }
      auto d = detect(dir.path());
      ASSERT_TRUE(d);
      // Over the limit, only the installed version is lost; the stack is still found through
      // composer.json. Within it, "v10.48.4" is given without its v.
      EXPECT_EQ(find(*d, "laravel").installed,
                size == 8'000'000u ? std::optional<std::string>("10.48.4") : std::nullopt)
          << size << (linked ? " linked" : "");
    }
  }
}

struct LockLineCase {
  const char* line;
  std::optional<std::string> installed;
};

class GemfileLockLine : public ::testing::TestWithParam<LockLineCase> {};

// In Gemfile.lock a gem indented by four spaces is a resolved one, while six spaces mark a
// requirement of the gem above it. The version must come from the first kind only.
TEST_P(GemfileLockLine, GivesTheInstalledRails) {
  TempDir dir;
  dir.write("Gemfile", "gem 'rails', '~> 7.1'\n");
  dir.write("Gemfile.lock", std::string("GEM\n  specs:\n") + GetParam().line + "\n");
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_EQ(find(*d, "rails").installed, GetParam().installed);
}

// The same text gives a version at four spaces and none at six. A carriage return at the end is
// tolerated, and another gem's name does not count.
INSTANTIATE_TEST_SUITE_P(Lines, GemfileLockLine,
                         ::testing::Values(LockLineCase{"    rails (7.1.3)", "7.1.3"},
                                           LockLineCase{"      rails (7.1.3)", std::nullopt},
                                           LockLineCase{"    rails (7.1.3)\r", "7.1.3"},
                                           LockLineCase{"    railties (7.1.3)", std::nullopt}));

TEST(DetectStacks, PackageManagerTable) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> managers;
  };
  // Results follow the table, not the given names: Pipfile comes second but Pipenv first.
  // pnpm-lock.yaml keeps npm out, while pnpm-workspace.yaml does not. A Makefile is enough for a
  // stack but brings no package manager.
  const Case cases[] = {
      {{"package.json", "pnpm-workspace.yaml"}, {"pnpm", "npm"}},
      {{"package.json", "pnpm-lock.yaml", "yarn.lock"}, {"pnpm", "Yarn"}},
      {{"package.json", "bun.lockb"}, {"Bun"}},
      {{"deno.jsonc"}, {"Deno"}},
      {{"pyproject.toml", "uv.lock"}, {"uv"}},
      {{"requirements-dev.txt", "Pipfile"}, {"Pipenv", "pip"}},
      {{"build.gradle.kts", "settings.gradle.kts"}, {"Gradle"}},
      {{"App.fsproj"}, {"NuGet"}},
      {{"rebar.config", "shard.yml", "tool.nimble", "gleam.toml"}, {"rebar3", "Shards", "Nimble", "Gleam"}},
      {{"Makefile"}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The files are empty, so each manager expected here has to follow from the file names alone.
    for (const auto& n : c.names) dir.write(n, "");
    auto d = detect_stacks(dir.path(), c.names);
    ASSERT_TRUE(d) << c.names.front();
    EXPECT_EQ(d->package_managers, c.managers) << c.names.front();
  }
}

TEST(DetectStacks, PoetryNeedsPythonDependenciesBesidePoetryToml) {
  TempDir dir;
  dir.write("pyproject.toml", "[project]\nname = \"x\"\n");
  dir.write("poetry.toml", "");
  // poetry.toml beside a pyproject.toml without dependencies is not enough. The rewrite below adds
  // one dependency and changes nothing else, so that alone tips the result.
  EXPECT_THAT(detect(dir.path())->package_managers, Not(Contains("Poetry")));
  dir.write("pyproject.toml", "[project]\nname = \"x\"\ndependencies = [\"httpx>=0.27\"]\n");
  EXPECT_THAT(detect(dir.path())->package_managers, Contains("Poetry"));
}

TEST(DetectStacks, WorkspacesComeFromTheManifests) {
  TempDir dir;
  dir.write("package.json", R"({"workspaces": ["packages/*"], "devDependencies": {"turbo": "^2.0.4"}})");
  dir.write("turbo.json", "{}");
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->workspaces);
  // turbo is also a declared dependency, but the evidence names just the config file. The version
  // below still comes from the dependency, "^2.0.4" cut to "2", so it does not depend on which
  // evidence was found.
  EXPECT_THAT(find(*d, "turbo").evidence, ElementsAre(ev("turbo.json", "present")));
  EXPECT_EQ(find(*d, "turbo").version, "2");
}

TEST(DetectStacks, APipeAtAManifestNameDoesNotHang) {
  TempDir dir;
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a blocking
  // open would stall the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0600), 0);
  dir.write("artisan", "");
  ASSERT_EQ(::mkfifo((dir / "composer.json").c_str(), 0600), 0);
  dir.mkdir("vendor/composer");
  ASSERT_EQ(::mkfifo((dir / "vendor/composer/installed.json").c_str(), 0600), 0);
  dir.mkdir("node_modules/next");
  ASSERT_EQ(::mkfifo((dir / "node_modules/next/package.json").c_str(), 0600), 0);
  auto d = detect(dir.path());
  ASSERT_TRUE(d);
  // Both stacks follow from the manifest names alone. Laravel is missing although artisan exists,
  // because its dependency could not be read from the pipe.
  EXPECT_THAT(ids_of(*d), ElementsAre("node", "php"));
}

TEST(DetectStacks, LinkedManifestsAndInstalledFilesAreRead) {
  TempDir dir;
  dir.write("elsewhere/package.json", R"({"dependencies": {"next": "14.0.0"}})");
  dir.write("elsewhere/composer.json", R"({"require": {"laravel/framework": "^10.0"}})");
  dir.write("elsewhere/installed.json", R"({"packages": [{"name": "laravel/framework", "version": "v10.48.4"}]})");
  // The project folder is app; the link targets lie outside it, so the versions expected below can
  // arrive only through the links.
  dir.write("app/artisan", "");
  dir.mkdir("app/vendor/composer");
  fs::create_symlink(dir / "elsewhere/package.json", dir / "app/package.json");
  fs::create_symlink(dir / "elsewhere/composer.json", dir / "app/composer.json");
  fs::create_symlink(dir / "elsewhere/installed.json", dir / "app/vendor/composer/installed.json");
  auto d = detect(dir / "app");
  ASSERT_TRUE(d);
  EXPECT_EQ(find(*d, "next").version, "14");
  EXPECT_EQ(find(*d, "laravel").version, "10");
  EXPECT_EQ(find(*d, "laravel").installed, "10.48.4");
}

TEST(FindMarker, PatternsAndPaths) {
  TempDir dir;
  dir.write("ProjectSettings/ProjectVersion.txt", "");
  dir.write("Shop.sln", "");
  // Shop.sln stands before Other.sln on purpose: the first match in list order wins, not the first
  // by name. Other.sln and README.md are not on disk, which shows that a pattern without a slash
  // is matched against the list alone.
  std::vector<std::string> names = {"README.md", "Shop.sln", "Other.sln", "ProjectSettings"};
  EXPECT_EQ(find_marker(dir.path(), names, "*.sln"), "Shop.sln");
  EXPECT_EQ(find_marker(dir.path(), names, "README.md"), "README.md");
  EXPECT_EQ(find_marker(dir.path(), names, "*.csproj"), std::nullopt);
  // With a slash the list plays no part; the path is checked on disk and returned as it was given.
  EXPECT_EQ(find_marker(dir.path(), names, "ProjectSettings/ProjectVersion.txt"), "ProjectSettings/ProjectVersion.txt");
  EXPECT_EQ(find_marker(dir.path(), names, "ProjectSettings/Missing.txt"), std::nullopt);
  // A pattern with both "/" and "*" is never found.
  EXPECT_EQ(find_marker(dir.path(), names, "ProjectSettings/*.txt"), std::nullopt);
}

TEST(DeclaredDep, LooksUpBothLevels) {
  ManifestFacts facts;
  facts.deps["npm"]["react"] = DeclaredDep{"^18", "package.json"};
  EXPECT_EQ(declared_dep(facts, "npm", "react")->spec, "^18");
  // The two misses differ: here the ecosystem is known but the name is not, below the ecosystem
  // itself is absent although the name exists under npm.
  EXPECT_EQ(declared_dep(facts, "npm", "vue"), std::nullopt);
  EXPECT_EQ(declared_dep(facts, "pypi", "react"), std::nullopt);
}

}  // namespace
}  // namespace kestu::rules
