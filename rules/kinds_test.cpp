// Project kinds over the shared project trees, the tag tables and the helpers.
#include "rules/kinds.h"

#include "rules/project_trees_test.h"
#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kestu::rules {
namespace {

namespace fs = std::filesystem;
using kestu::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using namespace fixtures;

// Builds the list that project_kinds expects. The iteration order of a directory is unspecified,
// so sorting gives each run the same input.
std::vector<std::string> kinds_names_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Takes the names from the disk, so the list and the folder agree. A test that wants to pass its
// own list calls project_kinds directly.
ProjectKinds kinds_of(const fs::path& folder) { return project_kinds(folder, kinds_names_of(folder)); }

// One tree and everything expected of it. The kinds are the complete set, so an additional tag
// fails the case just as a missing one does, and the labels are compared in order. An empty sub
// inspects the root of the tree.
struct ShapeCase {
  const char* label;
  void (*make)(const TempDir&);
  const char* sub;  // folder inspected, below the tree
  KindTags kinds;
  std::optional<JsPackageManager> js;
  std::optional<PythonInstaller> python;
  std::vector<std::string> labels;
};

class ProjectShapes : public ::testing::TestWithParam<ShapeCase> {};

// Builds the tree anew for each case and checks the four results from a single inspection, so the
// labels are tested on the tags actually found.
TEST_P(ProjectShapes, KindsManagersAndLabels) {
  const auto& c = GetParam();
  TempDir dir;
  c.make(dir);
  auto k = kinds_of(dir / c.sub);
  EXPECT_EQ(k.kinds, c.kinds);
  EXPECT_EQ(k.js_package_manager, c.js);
  EXPECT_EQ(k.python_installer, c.python);
  EXPECT_EQ(kind_labels(k.kinds), c.labels);
  // Must be an ASSERT: the loop below dereferences the pointer, and an EXPECT would carry on with
  // null.
  ASSERT_NE(k.detection, nullptr);
  // Every detected stack id is a kind tag.
  for (const auto& id : k.detection->stack_ids) EXPECT_TRUE(k.kinds.contains(id)) << id;
}

// The label of a case becomes the end of its test name, so labels must be unique and made of
// letters and digits. DotnetRoot and DotnetWeb inspect the same tree at two levels: the root gives
// only "dotnet", while src/Shop.Web adds "aspnet", "csharp" and "efcore". Tags such as "tailwind"
// or "livewire" have no label row, which is why the label lists are shorter than the sets.
INSTANTIATE_TEST_SUITE_P(
    Trees, ProjectShapes,
    ::testing::Values(
        ShapeCase{"NextPnpm",
                  make_next_pnpm_app,
                  "",
                  {"next", "node", "react", "tailwind", "typescript"},
                  JsPackageManager::Pnpm,
                  std::nullopt,
                  {"Next.js", "React", "Node"}},
        ShapeCase{"Laravel",
                  make_laravel_app,
                  "",
                  {"laravel", "livewire", "node", "php", "phpunit", "vite"},
                  JsPackageManager::NpmWithLockfile,
                  std::nullopt,
                  {"Laravel", "Vite", "PHP", "Node"}},
        ShapeCase{
            "Rails", make_rails_app, "", {"rails", "rspec", "ruby"}, std::nullopt, std::nullopt, {"Rails", "Ruby"}},
        ShapeCase{"Cargo",
                  make_cargo_workspace,
                  "",
                  {"axum", "rust", "serde", "tokio"},
                  std::nullopt,
                  std::nullopt,
                  {"Rust"}},
        ShapeCase{"DjangoVite",
                  make_django_vite_project,
                  "",
                  {"celery", "django", "node", "python", "react", "vite"},
                  JsPackageManager::NpmWithLockfile,
                  PythonInstaller::Pip,
                  {"Django", "Vite", "React", "Python", "Node"}},
        ShapeCase{
            "Flutter", make_flutter_app, "", {"dart", "flutter"}, std::nullopt, std::nullopt, {"Flutter", "Dart"}},
        ShapeCase{"DotnetRoot", make_dotnet_solution, "", {"dotnet"}, std::nullopt, std::nullopt, {".NET"}},
        ShapeCase{"DotnetWeb",
                  make_dotnet_solution,
                  "src/Shop.Web",
                  {"aspnet", "csharp", "dotnet", "efcore"},
                  std::nullopt,
                  std::nullopt,
                  {".NET"}},
        ShapeCase{"Unity",
                  make_unity_project,
                  "",
                  {"csharp", "dotnet", "unity"},
                  std::nullopt,
                  std::nullopt,
                  {"Unity", ".NET"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Finding nothing is told by a null detection, not by an empty one. The manager stays unset
// because the tag "node" is missing.
TEST(ProjectKinds, EmptyFolderHasNoKinds) {
  TempDir dir;
  auto k = kinds_of(dir.path());
  EXPECT_THAT(k.kinds, IsEmpty());
  EXPECT_EQ(k.detection, nullptr);
  EXPECT_EQ(k.js_package_manager, std::nullopt);
}

TEST(ProjectKinds, PackageJsonDependencyTags) {
  TempDir dir;
  dir.write("package.json", R"({"dependencies": {"next": "14", "@remix-run/node": "2"}})");
  auto k = kinds_of(dir.path());
  EXPECT_THAT(k.kinds, IsSupersetOf({"node", "next", "remix"}));
  EXPECT_EQ(k.js_package_manager, JsPackageManager::NpmWithoutLockfile);
}

TEST(ProjectKinds, BuildScriptWithTsc) {
  struct Case {
    const char* build;
    bool tsc;
  };
  for (auto c : {Case{"tsc -p .", true}, Case{"vite build", false}}) {
    TempDir dir;
    // The JSON is joined around the command, so a command in the cases must contain no double
    // quote or backslash.
    dir.write("package.json", std::string(R"({"scripts": {"build": ")") + c.build + R"("}})");
    EXPECT_EQ(kinds_of(dir.path()).kinds.contains("tsc"), c.tsc) << c.build;
  }
  TempDir odd;  // a "scripts" member of another shape adds nothing and stops nothing
  // The dependency stands beside the odd member to show that the rest of package.json is still
  // used.
  odd.write("package.json", R"({"scripts": ["build"], "dependencies": {"vue": "3"}})");
  EXPECT_THAT(kinds_of(odd.path()).kinds, IsSupersetOf({"node", "vue"}));
}

// The tag comes from the file name and the manager from the lock file's name, so neither depends
// on the parse. The exact comparison also shows that the broken text yields no dependency tags.
TEST(ProjectKinds, InvalidPackageJsonStillChoosesTheManager) {
  TempDir dir;
  dir.write("package.json", "{ not json");
  dir.write("yarn.lock", "");
  auto k = kinds_of(dir.path());
  EXPECT_EQ(k.kinds, (KindTags{"node"}));
  EXPECT_EQ(k.js_package_manager, JsPackageManager::Yarn);
}

// The cases with two lock files each pair the winner with a file of a later row, which pins the
// order of the table. The last case has no lock file and takes the fallback.
TEST(ProjectKinds, JsPackageManagerOrder) {
  struct Case {
    std::vector<std::string> locks;
    JsPackageManager manager;
  };
  const Case cases[] = {
      {{"pnpm-lock.yaml", "yarn.lock"}, JsPackageManager::Pnpm},
      {{"bun.lockb", "package-lock.json"}, JsPackageManager::Bun},
      {{"yarn.lock", "package-lock.json"}, JsPackageManager::Yarn},
      {{"npm-shrinkwrap.json"}, JsPackageManager::NpmWithLockfile},
      {{}, JsPackageManager::NpmWithoutLockfile},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An empty object is enough for the tag "node", without which no manager would be chosen.
    dir.write("package.json", "{}");
    for (const auto& l : c.locks) dir.write(l, "");
    EXPECT_EQ(kinds_of(dir.path()).js_package_manager, c.manager);
  }
}

// The first two cases have the tag "python" but no installer: manage.py gets it by way of
// "django", and requirements-dev.txt matches "requirements*" without being requirements.txt. The
// later ones show the precedence, for example uv.lock before poetry.lock. Each case needs at least
// one file, because the failure messages use front().
TEST(ProjectKinds, PythonInstallers) {
  struct Case {
    std::vector<std::string> files;
    std::optional<PythonInstaller> installer;
  };
  const Case cases[] = {
      {{"manage.py"}, std::nullopt},
      {{"requirements-dev.txt"}, std::nullopt},
      {{"pyproject.toml", "uv.lock", "poetry.lock"}, PythonInstaller::Uv},
      {{"pyproject.toml", "poetry.lock"}, PythonInstaller::Poetry},
      {{"Pipfile", "Pipfile.lock"}, PythonInstaller::Pipenv},
      {{"pyproject.toml", "pdm.lock", "requirements.txt"}, PythonInstaller::Pdm},
      {{"requirements.txt"}, PythonInstaller::Pip},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) dir.write(f, "");
    auto k = kinds_of(dir.path());
    EXPECT_TRUE(k.kinds.contains("python")) << c.files.front();
    EXPECT_EQ(k.python_installer, c.installer) << c.files.front();
  }
  TempDir django;
  django.write("manage.py", "");
  EXPECT_THAT(kinds_of(django.path()).kinds, IsSupersetOf({"django", "python"}));
}

// The dependency is placed in "require-dev" for Laravel and in "require" for Symfony, so both
// sections are exercised. The same composer.json is used with and without artisan, which leaves
// that entry as the only difference.
TEST(ProjectKinds, LaravelNeedsArtisan) {
  const char* composer = R"({"require-dev": {"laravel/framework": "^10"}})";
  TempDir with;
  with.write("artisan", "");
  with.write("composer.json", composer);
  EXPECT_TRUE(kinds_of(with.path()).kinds.contains("laravel"));
  TempDir without;
  without.write("composer.json", composer);
  EXPECT_FALSE(kinds_of(without.path()).kinds.contains("laravel"));
  TempDir symfony;
  symfony.write("composer.json", R"({"require": {"symfony/framework-bundle": "7.0.*"}})");
  EXPECT_TRUE(kinds_of(symfony.path()).kinds.contains("symfony"));
}

TEST(ProjectKinds, UnityFallbackWithoutAnyMarkerRow) {
  TempDir dir;
  dir.mkdir("Assets");
  dir.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.0.1f1\n");
  auto k = kinds_of(dir.path());
  EXPECT_EQ(k.kinds, (KindTags{"unity"}));  // from detection and from the fallback alike
  std::vector<std::string> names = {"Assets", "ProjectSettings"};
  TempDir bare;  // the names alone, without the version file, give nothing
  bare.mkdir("Assets");
  bare.mkdir("ProjectSettings");
  // The same two names as a real listing would give, but the status check on the version file
  // fails, and the detection adds nothing either.
  EXPECT_THAT(project_kinds(bare.path(), names).kinds, IsEmpty());
}

TEST(ProjectKinds, FileChecks) {
  TempDir flutter;  // a mention in a comment is enough
  flutter.write("pubspec.yaml", "name: x\n# made with flutter\n");
  EXPECT_THAT(kinds_of(flutter.path()).kinds, IsSupersetOf({"dart", "flutter"}));
  TempDir android;
  android.write("settings.gradle.kts", "");
  // The file is two levels and more below the listed names, so only the status check can find it.
  // The tag "gradle" from the settings file has to be there first.
  android.write("app/src/main/AndroidManifest.xml", "<manifest/>");
  EXPECT_THAT(kinds_of(android.path()).kinds, IsSupersetOf({"gradle", "android"}));
  TempDir ruby;
  ruby.write("Gemfile", "");
  // Empty on purpose: being a regular file is what counts, not the content.
  ruby.write("config/application.rb", "");
  EXPECT_THAT(kinds_of(ruby.path()).kinds, IsSupersetOf({"ruby", "rails"}));
}

// Opening a pipe for reading normally waits for a writer, and none exists here, so a blocking open
// would hang this test instead of failing it. The tags "node" and "dart" come from the names;
// "flutter" would need the text, which a pipe does not give.
TEST(ProjectKinds, APipeAtPackageJsonDoesNotHang) {
  TempDir dir;
  // An ASSERT, since without the pipes the rest would test ordinary missing files.
  ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pubspec.yaml").c_str(), 0600), 0);
  auto k = kinds_of(dir.path());
  EXPECT_THAT(k.kinds, IsSupersetOf({"node", "dart"}));
  EXPECT_FALSE(k.kinds.contains("flutter"));
}

TEST(ReadJsonFile, RegularFilesOfJsonOnly) {
  TempDir dir;
  dir.write("ok.json", R"({"a": 1})");
  dir.write("bad.json", "{");
  // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a three-byte character that the
  // closing quote cuts short. The text is therefore refused before it reaches the JSON parser.
  dir.write("latin1.json", "\"caf\xe9\"");
  dir.mkdir("folder.json");
  std::filesystem::create_symlink(dir / "ok.json", dir / "linked.json");
  // Covers a link whose target is not a regular file, in contrast to the link above, which is
  // followed and read.
  std::filesystem::create_symlink(dir / "folder.json", dir / "linked-folder.json");
  EXPECT_EQ(read_json_file(dir / "ok.json")->at("a"), 1);
  EXPECT_EQ(read_json_file(dir / "linked.json")->at("a"), 1);
  EXPECT_EQ(read_json_file(dir / "linked-folder.json"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "bad.json"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "latin1.json"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "folder.json"), std::nullopt);
  EXPECT_EQ(read_json_file(dir / "missing.json"), std::nullopt);
}

TEST(KindLabels, TableOrder) {
  // KindTags sorts its strings, so the order written here has no influence. "tsc" has no label row
  // and leaves no gap.
  EXPECT_THAT(kind_labels({"node", "next", "tsc"}), ElementsAre("Next.js", "Node"));
  EXPECT_THAT(kind_labels({"typescript"}), IsEmpty());
  EXPECT_THAT(kind_labels({"cdk", "laravel", "carthage", "cra"}), ElementsAre("Laravel", "Create React App", "CDK"));
}

TEST(StackDisplayText, DetectedThenLanguage) {
  // The fields are set by position, and the fourth is the version: "14" is joined to the name,
  // while "react" without one shows the name alone.
  std::vector<DetectedStack> detected = {
      {"next", "Next.js", {}, "14", std::nullopt, StackKind::Framework},
      {"react", "React", {}, std::nullopt, std::nullopt, StackKind::Framework},
  };
  const auto& cat = stack_catalogue();
  EXPECT_EQ(stack_display_text(detected, cat, "next"), "Next.js 14");
  EXPECT_EQ(stack_display_text(detected, cat, "react"), "React");
  // Not among the detected stacks, so the name comes from the catalogue's languages. An id found
  // in neither list, or no id at all, gives nothing.
  EXPECT_EQ(stack_display_text(detected, cat, "python"), "Python");
  EXPECT_EQ(stack_display_text(detected, cat, "javascript"), "JavaScript");
  EXPECT_EQ(stack_display_text(detected, cat, "no-such"), std::nullopt);
  EXPECT_EQ(stack_display_text(detected, cat, std::nullopt), std::nullopt);
}

// The upper-case extension shows that case is ignored. "app.min.js" is refused although it ends in
// .js, and "README" has no extension to go by.
TEST(IsSourceFile, LanguagesButNotStyleOrMarkup) {
  EXPECT_TRUE(is_source_file("main.rs"));
  EXPECT_TRUE(is_source_file("App.VUE"));
  EXPECT_FALSE(is_source_file("style.css"));
  EXPECT_FALSE(is_source_file("index.html"));
  EXPECT_FALSE(is_source_file("README"));
  EXPECT_FALSE(is_source_file("app.min.js"));
}

// Samples both overloads of install_command; the argument's enum type selects the one for
// JavaScript or Python.
TEST(Commands, FromManagerAndInstaller) {
  EXPECT_EQ(install_command(JsPackageManager::NpmWithLockfile), "npm ci");
  EXPECT_EQ(install_command(JsPackageManager::NpmWithoutLockfile), "npm install");
  EXPECT_EQ(run_command(JsPackageManager::Pnpm), "pnpm");
  EXPECT_EQ(run_command(JsPackageManager::Bun), "bun run");
  EXPECT_EQ(install_command(JsPackageManager::Yarn), "yarn install");
  EXPECT_EQ(install_command(PythonInstaller::Uv), "uv sync");
  EXPECT_EQ(install_command(PythonInstaller::Pip), "pip install -r requirements.txt");
}

}  // namespace
}  // namespace kestu::rules
