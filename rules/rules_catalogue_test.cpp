// rules.toml as the program ships it: every rule in its place, the totals of
// each field, the rows given in full, the order that first-match relies on, and
// the index built over it.
#include "rules/catalogue.h"
#include "rules/rule_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Texts = std::vector<std::string>;

// The catalogue order: the numbers the rest of the program cites are 1-based
// positions in this list.
constexpr std::string_view kIds[] = {
    "laravel.storage-app",
    "django.media",
    "rails.storage",
    "mlflow.mlruns",
    "lightning.logs",
    "quarto.freeze",
    "wrangler.state",
    "terragrunt.cache",
    "craft.backups",
    "laravel.compiled-views",
    "laravel.file-cache",
    "laravel.testing",
    "laravel.sessions",
    "laravel.logs",
    "laravel.debugbar",
    "laravel.clockwork",
    "laravel.vite-build",
    "symfony.cache",
    "symfony.log",
    "php.vendor",
    "php.phpunit-cache",
    "php.phpunit-result-cache",
    "node.node_modules",
    "next.build",
    "nuxt.build",
    "nuxt.output",
    "sveltekit.build",
    "astro.cache",
    "angular.cache",
    "gatsby.cache",
    "gatsby.public",
    "docusaurus.cache",
    "expo.cache",
    "electron.out",
    "electron.release",
    "node.dist",
    "cra.build",
    "next.export",
    "node.turbo",
    "node.nx-cache",
    "node.parcel-cache",
    "node.storybook-static",
    "node.nyc",
    "node.eslintcache",
    "python.venv",
    "python.venv-plain",
    "python.env",
    "python.pycache",
    "python.pytest-cache",
    "python.mypy-cache",
    "python.ruff-cache",
    "python.tox",
    "python.nox",
    "python.hypothesis",
    "python.htmlcov",
    "python.ipynb-checkpoints",
    "django.staticfiles",
    "rust.target",
    "maven.target",
    "gradle.build",
    "gradle.project-cache",
    "kotlin.cache",
    "android.cxx",
    "android.external-native",
    "sbt.target",
    "cocoapods.pods",
    "swiftpm.build",
    "xcode.build",
    "carthage.build",
    "flutter.build",
    "dart.tool",
    "dotnet.bin",
    "dotnet.obj",
    "dotnet.testresults",
    "rails.tmp",
    "rails.log",
    "elixir.build",
    "elixir.deps",
    "haskell.stack-work",
    "haskell.dist-newstyle",
    "cmake.build",
    "cmake.clion",
    "zig.out",
    "zig.cache",
    "unity.library",
    "unity.temp",
    "godot.cache",
    "terraform.providers",
    "serverless.build",
    "cdk.out",
    "lightroom.smart-previews",
    "lightroom.previews",
    "lightroom.backups",
    "premiere.video-previews",
    "premiere.audio-previews",
    "finalcut.render-files",
    "blender.backups",
    "blender.backups2",
    "blender.bake-cache",
    "react-router.build",
    "react-router.types",
    "solidstart.vinxi",
    "solidstart.output",
    "eleventy.site",
    "vitepress.cache",
    "vitepress.dist",
    "vitepress.cache-docs",
    "vitepress.dist-docs",
    "ember.dist",
    "ember.tmp",
    "redwood.web-dist",
    "redwood.api-dist",
    "redwood.redwood",
    "wails.bin",
    "cordova.platforms",
    "nativescript.platforms",
    "pants.workdir",
    "mkdocs.site",
    "sphinx.build",
    "python.build",
    "python.dist",
    "python.egg-info",
    "jekyll.site",
    "jekyll.cache",
    "jekyll.sass-cache",
    "rails.public-assets",
    "rails.public-packs",
    "hugo.public",
    "hugo.resources",
    "go.vendor",
    "gleam.build",
    "dune.build",
    "elm.stuff",
    "purescript.output",
    "purescript.spago",
    "nim.cache",
    "d.dub",
    "crystal.lib",
    "intellij.out",
    "minecraft.run",
    "dotnet.packages",
    "platformio.pio",
    "espidf.build",
    "zephyr.build",
    "unreal.binaries",
    "unreal.intermediate",
    "unreal.ddc",
    "defold.internal",
    "defold.build",
    "sam.build",
    "hardhat.artifacts",
    "hardhat.cache",
    "foundry.out",
    "foundry.cache",
    "truffle.build",
    "anchor.dir",
    "playwright.test-results",
    "playwright.playwright-report",
    "playwright.blob-report",
    "cypress.videos",
    "cypress.screenshots",
    "laravel.dusk-screenshots",
    "laravel.dusk-console",
    "php.cs-fixer-cache",
    "wordpress.cache",
    "wordpress.upgrade",
    "magento.var-cache",
    "magento.page-cache",
    "magento.view-preprocessed",
    "magento.generated-code",
    "magento.generated-metadata",
    "yii.runtime-cache",
    "yii.runtime-debug",
    "yii.runtime-logs",
    "yii.web-assets",
    "craft.runtime",
    "craft.logs",
    "typo3.cache",
    "typo3.log",
    "shopware.cache",
    "shopware.log",
    "node.stylelintcache",
    "node.tsbuildinfo",
    "node.swc",
    "deno.node_modules",
    "nx.workspace-data",
    "rush.temp",
    "buck2.out",
    "tanstack.cache",
    "tanstack.output",
    "tanstack.nitro",
    "vuepress.dist",
    "vuepress.cache",
    "vuepress.temp",
    "vuepress.dist-docs",
    "vuepress.cache-docs",
    "vuepress.temp-docs",
    "quasar.dist",
    "quasar.cache",
    "wxt.cache",
    "wxt.output",
    "plasmo.cache",
    "plasmo.build",
    "fresh.build",
    "hexo.public",
    "vercel.output",
    "allure.results",
    "allure.report",
    "pixi.envs",
    "python.pypackages",
    "python.pytype",
    "python.coverage-file",
    "dbt.target",
    "dbt.packages",
    "dbt.logs",
    "airflow.logs",
    "quarto.site",
    "quarto.book",
    "quarto.cache",
    "sphinx.build-root",
    "mdbook.book",
    "r.renv-library",
    "r.renv-staging",
    "elixir.ls",
    "elixir.cover",
    "clojure.cpcache",
    "clojure.shadow-cljs",
    "clojure.kondo-cache",
    "clojure.lsp-cache",
    "lein.target",
    "scala.bloop",
    "scala.metals",
    "ruby.yardoc",
    "middleman.build",
    "lua.modules",
    "perl.local",
    "perl.blib",
    "go.air-tmp",
    "goreleaser.dist",
    "trunk.dist",
    "zig.cache-old",
    "cpp.vcpkg-installed",
    "cpp.ccls-cache",
    "meson.builddir",
    "meson.build",
    "espidf.managed-components",
    "xcode.derived-data",
    "carthage.checkouts",
    "tuist.derived",
    "fastlane.test-output",
    "godot.import",
    "unity.logs",
    "dotnet.benchmark-artifacts",
    "generic.coverage",
    "generic.unknown-build-output",
    "generic.unknown-build",
    "generic.big-log",
};

// The same vector on each call, so positions, references and views into its strings stay usable
// across a test.
const std::vector<Rule>& rules() { return project_rules(); }

// Zero-based, so the checks add 1 to get the numbers cited elsewhere. An unknown id is recorded as
// a failure but does not stop the test: the result is then the size of the list, one past the last
// rule.
size_t position_of(std::string_view id) {
  const auto& all = rules();
  auto it = std::find_if(all.begin(), all.end(), [&](const Rule& r) { return r.id == id; });
  EXPECT_NE(it, all.end()) << id;
  return static_cast<size_t>(it - all.begin());
}

// at() turns the position of an unknown id into an exception instead of a read past the end.
const Rule& rule(std::string_view id) { return rules().at(position_of(id)); }

template <typename Pred>
size_t count_if(Pred pred) {
  // The std:: is needed, since the bare name means this function.
  return static_cast<size_t>(std::count_if(rules().begin(), rules().end(), pred));
}

// ---------------------------------------------------------------- reading

TEST(RulesCatalogue, TheCompiledTextReadsAndTheAccessorKeepsItsOrder) {
  // Reads the text a second time, apart from the accessor, so the two results can be compared.
  auto read = read_project_rules(catalogue_text("rules.toml"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 257u);
  // Both sizes have to be known to be equal before the loop indexes the two lists with one
  // counter.
  ASSERT_EQ(rules().size(), 257u);
  for (size_t i = 0; i < rules().size(); ++i) EXPECT_EQ((*read)[i].id, rules()[i].id);
  // Compares addresses: the accessor hands out one object and not a fresh copy, which the
  // references and views taken in this file depend on.
  EXPECT_EQ(&project_rules(), &rules());
}

TEST(RulesCatalogue, EveryRuleInItsPlace) {
  std::vector<std::string_view> got;
  // The views point into the ids of the shared list, so nothing is copied and they stay valid for
  // the whole test.
  for (const Rule& r : rules()) got.push_back(r.id);
  // Compares order as well as content, so a rule added, removed or moved in rules.toml needs the
  // same change in kIds. A move also shifts the numbers below.
  EXPECT_THAT(got, ElementsAreArray(kIds));
  // Numbers cited elsewhere (1-based).
  EXPECT_EQ(position_of("node.node_modules") + 1, 23u);
  // For example, position_of gives 81 for cmake.clion, which is cited as rule 82.
  EXPECT_EQ(position_of("cmake.clion") + 1, 82u);
  EXPECT_EQ(position_of("lightroom.smart-previews") + 1, 91u);
  EXPECT_EQ(position_of("python.egg-info") + 1, 122u);
  EXPECT_EQ(position_of("go.vendor") + 1, 130u);
  EXPECT_EQ(position_of("node.tsbuildinfo") + 1, 183u);
  EXPECT_EQ(position_of("deno.node_modules") + 1, 185u);
  EXPECT_EQ(position_of("python.coverage-file") + 1, 212u);
  EXPECT_EQ(position_of("generic.big-log") + 1, 257u);
}

TEST(RulesCatalogue, IdsAreUniqueAndNamedGroupDotArtefact) {
  std::set<std::string> seen;
  for (const Rule& r : rules()) {
    // insert reports false in second when the id was already there.
    EXPECT_TRUE(seen.insert(r.id).second) << r.id;
    auto dot = r.id.find('.');
    // Looks at the first dot and wants text on both sides. In "a.b" the dot is at 1 and 2 < 3
    // holds; "a." fails because 2 < 2 does not, and ".b" fails because its dot is at 0.
    EXPECT_TRUE(dot != std::string::npos && dot > 0 && dot + 1 < r.id.size()) << r.id;
  }
}

// ---------------------------------------------------------------- loader edge cases

TEST(RulesCatalogue, AnUnknownKeyInARuleFailsTheWholeText) {
  // The first rule is valid and the fault is in the second, so this also shows that the rules read
  // before an error are not returned.
  auto r = read_project_rules(
      "[[rule]]\nid = \"a.b\"\nrisk = \"safe\"\n\n[[rule]]\nid = \"c.d\"\nname = \"x\"\nrisk = \"safe\"\n");
  ASSERT_FALSE(r);
  // StartsWith leaves anything that follows in the message unchecked. The list of names has to
  // grow when a rule gains a field.
  EXPECT_THAT(r.error(), ::testing::StartsWith("unknown field `name`, expected one of `id`, `stacks`, `dir`, `path`, "
                                               "`file`, `evidence`, `inside`, `lockfile`, `min_bytes`, `risk`, "
                                               "`restore`, `reasons`"));
}

TEST(RulesCatalogue, OptionalFieldsDefaultAndRiskIsRequired) {
  // The version key stands outside any rule and is accepted, while an unknown key within a rule is
  // an error.
  auto r = read_project_rules("version = 3\n[[rule]]\nid = \"a.b\"\nrisk = \"careful\"\n");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const Rule& only = r->front();
  EXPECT_EQ(only.risk, Risk::Careful);
  EXPECT_TRUE(only.reasons.empty());
  EXPECT_TRUE(only.stacks.empty());
  // Each of these is an optional, so the test is for presence: none may be filled in with an empty
  // text or a zero.
  EXPECT_FALSE(only.dir || only.path || only.file || only.inside || only.min_bytes || only.restore);

  auto no_risk = read_project_rules("[[rule]]\nid = \"a.b\"\n");
  ASSERT_FALSE(no_risk);
  EXPECT_THAT(no_risk.error(), ::testing::StartsWith("missing field `risk`"));
  // Risk names are case-sensitive, so "Safe" is refused although "safe" is valid.
  auto bad_risk = read_project_rules("[[rule]]\nid = \"a.b\"\nrisk = \"Safe\"\n");
  ASSERT_FALSE(bad_risk);
  EXPECT_THAT(bad_risk.error(), ::testing::StartsWith("unknown risk Safe"));
}

// ---------------------------------------------------------------- totals

TEST(RulesCatalogue, EachRuleSetsExactlyOnePlace) {
  size_t dirs = 0, paths = 0, files = 0;
  for (const Rule& r : rules()) {
    // A rule with two places would be indexed under one of them and its other place would go
    // unused; a rule with none could match nothing.
    EXPECT_EQ(int(r.dir.has_value()) + int(r.path.has_value()) + int(r.file.has_value()), 1) << r.id;
    dirs += r.dir.has_value();
    paths += r.path.has_value();
    files += r.file.has_value();
  }
  // The three totals add up to the 257 rules: 95 + 153 + 9. Adding a rule changes one of them, the
  // overall count and the risk totals in the next test.
  EXPECT_EQ(dirs, 95u);
  EXPECT_EQ(paths, 153u);
  EXPECT_EQ(files, 9u);
}

TEST(RulesCatalogue, RisksOverallAndByPlace) {
  std::map<std::string, std::map<Risk, size_t>> by_place;
  std::map<Risk, size_t> overall;
  for (const Rule& r : rules()) {
    // Falling through to "file" is right just because each rule sets exactly one place, which the
    // test above checks.
    std::string place = r.dir ? "dir" : r.path ? "path" : "file";
    // Both maps create a missing counter at zero on first use.
    ++by_place[place][r.risk];
    ++overall[r.risk];
  }
  // The rows by place sum to these figures: for Safe 117 + 78 + 6 = 201, for YourCall 30 + 11 + 3
  // = 44.
  EXPECT_EQ(overall, (std::map<Risk, size_t>{
                         {Risk::Safe, 201}, {Risk::YourCall, 44}, {Risk::Careful, 2}, {Risk::Protected, 10}}));
  EXPECT_EQ(by_place["path"], (std::map<Risk, size_t>{{Risk::Safe, 117}, {Risk::YourCall, 30}, {Risk::Protected, 6}}));
  EXPECT_EQ(by_place["dir"],
            (std::map<Risk, size_t>{{Risk::Safe, 78}, {Risk::YourCall, 11}, {Risk::Careful, 2}, {Risk::Protected, 4}}));
  // A risk that no rule has gets no entry at all, so Careful and Protected have to be left out
  // here and not listed with 0.
  EXPECT_EQ(by_place["file"], (std::map<Risk, size_t>{{Risk::Safe, 6}, {Risk::YourCall, 3}}));
}

TEST(RulesCatalogue, WhichRulesAreNotSafe) {
  // Takes the first nine ids, up to craft.backups. Standing at the top, these rules are tried
  // before a later one could claim the same folder. The tenth protected rule is number 91, just
  // ahead of lightroom.previews, the rule it has to beat.
  std::vector<std::string_view> protected_ids(std::begin(kIds), std::begin(kIds) + 9);
  protected_ids.push_back("lightroom.smart-previews");
  std::vector<std::string_view> careful_ids = {"generic.unknown-build-output", "generic.unknown-build"};
  std::vector<std::string_view> your_call_ids = {"laravel.sessions",
                                                 "laravel.logs",
                                                 "symfony.log",
                                                 "electron.out",
                                                 "electron.release",
                                                 "cocoapods.pods",
                                                 "rails.log",
                                                 "unity.library",
                                                 "terraform.providers",
                                                 "lightroom.previews",
                                                 "lightroom.backups",
                                                 "premiere.video-previews",
                                                 "premiere.audio-previews",
                                                 "finalcut.render-files",
                                                 "blender.backups",
                                                 "blender.backups2",
                                                 "blender.bake-cache",
                                                 "cordova.platforms",
                                                 "nativescript.platforms",
                                                 "rails.public-assets",
                                                 "rails.public-packs",
                                                 "go.vendor",
                                                 "crystal.lib",
                                                 "minecraft.run",
                                                 "dotnet.packages",
                                                 "unreal.ddc",
                                                 "playwright.test-results",
                                                 "playwright.playwright-report",
                                                 "playwright.blob-report",
                                                 "cypress.videos",
                                                 "cypress.screenshots",
                                                 "laravel.dusk-screenshots",
                                                 "laravel.dusk-console",
                                                 "wordpress.cache",
                                                 "yii.runtime-logs",
                                                 "craft.logs",
                                                 "typo3.log",
                                                 "shopware.log",
                                                 "allure.results",
                                                 "dbt.logs",
                                                 "airflow.logs",
                                                 "goreleaser.dist",
                                                 "dotnet.benchmark-artifacts",
                                                 "generic.big-log"};
  // Safe rules are not collected: a rule that is missing from all three lists has to be Safe, and
  // a change of risk either way shows up here.
  std::vector<std::string_view> got_protected, got_careful, got_your_call;
  for (const Rule& r : rules()) {
    if (r.risk == Risk::Protected) got_protected.push_back(r.id);
    if (r.risk == Risk::Careful) got_careful.push_back(r.id);
    if (r.risk == Risk::YourCall) got_your_call.push_back(r.id);
  }
  // The first two lists are compared in catalogue order. The long list below is compared without
  // regard to order, so moving one of its rules does not break it.
  EXPECT_THAT(got_protected, ElementsAreArray(protected_ids));
  EXPECT_THAT(got_careful, ElementsAreArray(careful_ids));
  EXPECT_THAT(got_your_call, ::testing::UnorderedElementsAreArray(your_call_ids));
}

TEST(RulesCatalogue, RestoreForms) {
  size_t automatic = 0, install = 0, run = 0, py_install = 0, none = 0;
  for (const Rule& r : rules()) {
    if (!r.restore) {
      ++none;
      // Works together with the check on Protected below: a protected rule has no restore text,
      // and a rule without one is protected or careful.
      EXPECT_TRUE(r.risk == Risk::Protected || r.risk == Risk::Careful) << r.id;
      continue;
    }
    const std::string& text = *r.restore;
    EXPECT_FALSE(text.empty()) << r.id;
    EXPECT_NE(r.risk, Risk::Protected) << r.id;
    if (text == "automatic") ++automatic;
    // The opening brace is part of the search, so "{py_install}" is not counted here although it
    // contains "install}".
    if (text.find("{install}") != std::string::npos) ++install;
    if (text.find("{run}") != std::string::npos) {
      ++run;
      // The placeholder has to open the text and be followed by a space and the script name, as in
      // "{run} build".
      EXPECT_TRUE(text.starts_with("{run} ")) << r.id;
    }
    if (text.find("{py_install}") != std::string::npos) ++py_install;
    // No other placeholder: braces appear only in the three forms.
    std::string rest = text;
    for (std::string_view p : {"{install}", "{run}", "{py_install}"}) {
      // Erases every occurrence, searching again from the start after each one; it ends because
      // the text gets shorter each time. "{run} build-storybook" becomes " build-storybook", while
      // a misspelled placeholder keeps its braces and fails the next check.
      for (size_t at; (at = rest.find(p)) != std::string::npos;) rest.erase(at, p.size());
    }
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << r.id;
  }
  EXPECT_EQ(automatic, 78u);
  EXPECT_EQ(install, 1u);
  EXPECT_EQ(run, 24u);
  EXPECT_EQ(py_install, 3u);
  // The 10 protected rules and the 2 careful ones.
  EXPECT_EQ(none, 12u);
  EXPECT_EQ(rule("node.node_modules").restore, "{install}");
  EXPECT_EQ(rule("node.storybook-static").restore, "{run} build-storybook");
}

TEST(RulesCatalogue, FieldTotals) {
  std::set<std::string> names;
  // The set keeps each stack name once, however many rules use it, so its size counts distinct
  // names.
  for (const Rule& r : rules()) names.insert(r.stacks.begin(), r.stacks.end());
  EXPECT_EQ(count_if([](const Rule& r) { return !r.stacks.empty(); }), 175u);
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(count_if([](const Rule& r) { return !r.evidence.empty(); }), 54u);
  EXPECT_EQ(count_if([](const Rule& r) { return !r.lockfile.empty(); }), 14u);
  EXPECT_EQ(count_if([](const Rule& r) { return r.inside.has_value(); }), 8u);
  EXPECT_EQ(count_if([](const Rule& r) { return r.min_bytes.has_value(); }), 1u);
  EXPECT_EQ(count_if([](const Rule& r) { return r.reasons.size() == 1; }), 212u);
  // 212 + 45 = 257, so together with the line above this shows that each rule has one or two
  // reasons and none is left without any.
  EXPECT_EQ(count_if([](const Rule& r) { return r.reasons.size() == 2; }), 45u);
  // inside only on folder rules, min_bytes only on file rules.
  EXPECT_EQ(count_if([](const Rule& r) { return r.inside && r.file; }), 0u);
  // A size limit on a folder rule would have nothing to act on, since the folder match is given no
  // size.
  EXPECT_EQ(count_if([](const Rule& r) { return r.min_bytes && !r.file; }), 0u);
  for (const Rule& r : rules()) {
    if (r.risk == Risk::Protected) {
      // Has to be an ASSERT, because the next line reads the second element.
      ASSERT_EQ(r.reasons.size(), 2u) << r.id;
      EXPECT_EQ(r.reasons[1], "Never touched") << r.id;
    }
    for (const auto& reason : r.reasons) EXPECT_FALSE(reason.empty()) << r.id;
  }
}

TEST(RulesCatalogue, PatternsAreWellFormed) {
  for (const Rule& r : rules()) {
    if (r.path) {
      const std::string& p = *r.path;
      // A path is compared as text with the folder's relative path, so a leading, trailing or
      // doubled slash would keep it from ever matching. A star would be taken literally there.
      EXPECT_FALSE(p.empty() || p.starts_with('/') || p.ends_with('/') || p.find("//") != std::string::npos ||
                   p.find('*') != std::string::npos)
          << r.id;
      // Adding a slash at both ends lets one search find the segment at the start, in the middle
      // or at the end: ".." becomes "/../". A name such as "a..b" is not caught by it.
      for (std::string_view seg : {"/../", "/./"}) EXPECT_EQ(("/" + p + "/").find(seg), std::string::npos) << r.id;
    }
    // Goes over pointers to the optionals, which avoids copying them; the first dereference gives
    // the optional and the second its text.
    for (const auto* pattern : {&r.dir, &r.file, &r.inside}) {
      if (*pattern) {
        EXPECT_FALSE((*pattern)->empty()) << r.id;
        // These are compared with a single name, which cannot contain a slash.
        EXPECT_EQ((*pattern)->find('/'), std::string::npos) << r.id;
      }
    }
    // A "*" only at the start or the end: the other forms would be exact names.
    for (const auto* pattern : {&r.dir, &r.file}) {
      if (!*pattern) continue;
      const std::string& p = **pattern;
      auto star = p.find('*');
      if (star != std::string::npos) {
        // For "*.log" the star is at 0; for "cmake-build-*" it is at 12, the last of 13
        // characters.
        EXPECT_TRUE(star == 0 || star == p.size() - 1) << r.id;
      }
      // Needed beside the check above, which sees just the first star: "*a*" has one at 0 and
      // would pass it.
      EXPECT_LE(std::count(p.begin(), p.end(), '*'), 1) << r.id;
    }
    for (const auto& e : r.evidence) {
      // A star is allowed here, as in "*.xcodeproj", but "." and ".." are not, since they would
      // name the folder itself or its parent instead of an entry.
      EXPECT_FALSE(e.empty() || e.find('/') != std::string::npos || e == "." || e == "..") << r.id;
    }
    // inside is held to an exact name, such as "pyvenv.cfg".
    EXPECT_EQ(r.inside.has_value() && r.inside->find('*') != std::string::npos, false) << r.id;
  }
}

// A folder called by a common word must never be claimed on its name alone:
// only the two careful generic rules and the coverage report do so.
TEST(RulesCatalogue, CommonFolderNamesNeedMoreThanTheirName) {
  const std::set<std::string_view> common = {"build",   "dist",    "target",       "bin",      "obj",          "out",
                                             "vendor",  "lib",     "logs",         "log",      "tmp",          "public",
                                             "cache",   "output",  "site",         "packages", "deps",         "media",
                                             "storage", "Backups", "Derived",      "Binaries", "Intermediate", "env",
                                             "venv",    ".venv",   "node_modules", "Pods"};
  for (const Rule& r : rules()) {
    // Path rules are passed over: they are bound to one place in the project. So are names with a
    // star, which the set does not contain.
    if (!r.dir || !common.contains(*r.dir)) continue;
    // Skipped by id because it has no stack, evidence or inside and claims any dist folder.
    // generic.unknown-build needs no exception, since its evidence satisfies the check below.
    if (r.id == "generic.unknown-build-output") continue;
    // Any one of the three will do: a stack ties the rule to a kind of project, evidence to a
    // neighbouring entry, inside to the folder's own content.
    EXPECT_TRUE(!r.stacks.empty() || !r.evidence.empty() || r.inside) << r.id;
  }
}

// ---------------------------------------------------------------- rows given in full

bool same_rule(const Rule& a, const Rule& b) {
  // Written out field by field, so a field added to Rule has to be added here too or a difference
  // in it goes unnoticed. Lists are compared in order.
  return a.id == b.id && a.stacks == b.stacks && a.dir == b.dir && a.path == b.path && a.file == b.file &&
         a.evidence == b.evidence && a.inside == b.inside && a.lockfile == b.lockfile && a.min_bytes == b.min_bytes &&
         a.risk == b.risk && a.restore == b.restore && a.reasons == b.reasons;
}

Rule row(std::string id, Texts stacks, std::optional<std::string> dir, std::optional<std::string> path,
         std::optional<std::string> file, Texts evidence, std::optional<std::string> inside, Texts lockfile,
         std::optional<std::uint64_t> min_bytes, Risk risk, std::optional<std::string> restore, Texts reasons) {
  // The values are assigned in the order Rule declares its members. dir, path, file and inside
  // have the same type, so two of them swapped here or in a row would still compile and show up
  // just as a mismatch.
  return Rule{std::move(id),       std::move(stacks), std::move(dir),      std::move(path), std::move(file),
              std::move(evidence), std::move(inside), std::move(lockfile), min_bytes,       risk,
              std::move(restore),  std::move(reasons)};
}

TEST(RulesCatalogue, TellingRowsInFull) {
  const auto none = std::nullopt;
  // Shared by the three virtual environment rules. The order is part of the comparison.
  const Texts py_locks = {"uv.lock", "poetry.lock", "Pipfile.lock", "pdm.lock"};
  // After the id and stacks of each row come dir, path and file, of which one is set. django.media
  // has a dir and matches a media folder at any depth that has manage.py beside it. go.vendor has
  // a path, so just the vendor folder at the root fits, and it must hold modules.txt.
  const std::vector<Rule> want = {
      row("laravel.storage-app", {"laravel", "lumen"}, none, "storage/app", none, {}, none, {}, none, Risk::Protected,
          none, {"Your uploaded files", "Never touched"}),
      row("django.media", {"django"}, "media", none, none, {"manage.py"}, none, {}, none, Risk::Protected, none,
          {"User uploads", "Never touched"}),
      row("laravel.compiled-views", {"laravel", "lumen"}, none, "storage/framework/views", none, {}, none, {}, none,
          Risk::Safe, "automatic", {"Compiled Blade templates", "Recreated on the next request"}),
      row("laravel.sessions", {"laravel"}, none, "storage/framework/sessions", none, {}, none, {}, none, Risk::YourCall,
          "automatic", {"Local sessions", "Logs you out of the local app"}),
      row("php.vendor", {}, "vendor", none, none, {"composer.json"}, none, {"composer.lock"}, none, Risk::Safe,
          "composer install", {"Composer packages"}),
      row("node.node_modules", {}, "node_modules", none, none, {"package.json"}, none,
          {"package-lock.json", "pnpm-lock.yaml", "yarn.lock", "bun.lock", "bun.lockb", "npm-shrinkwrap.json"}, none,
          Risk::Safe, "{install}", {"Installed packages"}),
      row("node.dist", {"vite", "astro", "angular", "parcel", "webpack", "rollup", "tsc"}, "dist", none, none,
          {"package.json"}, none, {}, none, Risk::Safe, "{run} build", {"Build output"}),
      row("node.eslintcache", {}, none, none, ".eslintcache", {}, none, {}, none, Risk::Safe, "automatic",
          {"ESLint cache"}),
      row("python.venv", {}, ".venv", none, none, {}, "pyvenv.cfg", py_locks, none, Risk::Safe, "{py_install}",
          {"Virtual environment"}),
      row("python.venv-plain", {}, "venv", none, none, {}, "pyvenv.cfg", py_locks, none, Risk::Safe, "{py_install}",
          {"Virtual environment"}),
      row("python.env", {}, "env", none, none, {}, "pyvenv.cfg", py_locks, none, Risk::Safe, "{py_install}",
          {"Virtual environment"}),
      row("rust.target", {}, "target", none, none, {"Cargo.toml"}, none, {}, none, Risk::Safe, "cargo build",
          {"Cargo build output"}),
      row("cocoapods.pods", {}, "Pods", none, none, {"Podfile"}, none, {"Podfile.lock"}, none, Risk::YourCall,
          "pod install", {"CocoaPods dependencies", "pod install can take minutes"}),
      row("xcode.build", {}, "build", none, none, {"*.xcodeproj", "*.xcworkspace"}, none, {}, none, Risk::Safe,
          "Build in Xcode", {"Local Xcode build folder"}),
      row("cmake.build", {}, "build", none, none, {}, "CMakeCache.txt", {}, none, Risk::Safe, "cmake --build",
          {"CMake build folder"}),
      row("lightroom.smart-previews", {"lightroom"}, "*Smart Previews.lrdata", none, none, {}, none, {}, none,
          Risk::Protected, none, {"Needed to edit photos when the originals are offline", "Never touched"}),
      row("lightroom.previews", {"lightroom"}, "*Previews.lrdata", none, none, {"*.lrcat"}, none, {}, none,
          Risk::YourCall, "rebuilt by Lightroom Classic as you browse",
          {"Lightroom Classic previews", "Rebuilt when you browse (slower until then)"}),
      row("blender.backups", {"blender"}, none, none, "*.blend1", {}, none, {}, none, Risk::YourCall,
          "saved again on your next save", {"Blender's previous save", "Your .blend file is kept"}),
      row("go.vendor", {"go"}, none, "vendor", none, {}, "modules.txt", {}, none, Risk::YourCall, "go mod vendor",
          {"Vendored Go modules", "Recreated from go.mod"}),
      row("deno.node_modules", {}, "node_modules", none, none, {"deno.json", "deno.jsonc"}, none, {"deno.lock"}, none,
          Risk::Safe, "deno install", {"Installed packages"}),
      row("generic.coverage", {}, "coverage", none, none, {}, none, {}, none, Risk::Safe, "re-run tests",
          {"Test coverage report"}),
      row("generic.unknown-build-output", {}, "dist", none, none, {}, none, {}, none, Risk::Careful, none,
          {"We don't know what made this"}),
      row("generic.unknown-build", {}, "build", none, none, {"package.json", "Makefile", "setup.py", "pyproject.toml"},
          none, {}, none, Risk::Careful, none, {"We don't know what made this"}),
      row("generic.big-log", {}, none, none, "*.log", {}, none, {}, 52428800, Risk::YourCall,
          "recreated on the next log line", {"Large log file"}),
  };
  // Rows are found by id, so their order here does not matter. An id missing from the catalogue
  // ends the test with the exception from at().
  for (const Rule& w : want) EXPECT_TRUE(same_rule(rule(w.id), w)) << w.id;
}

// ---------------------------------------------------------------- order first-match relies on

std::vector<std::string_view> ids_with_key(std::string_view key) {
  // Collects, in catalogue order, the rules that compete for one folder name. The key is the dir
  // as written, or the last segment of the path: "public/build" has its slash at 6, so the key
  // starts at 7 and is "build", and "vendor" has no slash and is used whole. It is worked out here
  // without the index, which makes it a separate check on the order.
  std::vector<std::string_view> out;
  for (const Rule& r : rules()) {
    // A view into the rule's own string, which outlives the loop.
    std::string_view k;
    if (r.dir)
      k = *r.dir;
    else if (r.path)
      k = std::string_view(*r.path).substr(r.path->rfind('/') == std::string::npos ? 0 : r.path->rfind('/') + 1);
    else
      continue;
    if (k == key) out.push_back(r.id);
  }
  return out;
}

TEST(RulesCatalogue, OrderThatFirstMatchReliesOn) {
  // A name ending in "Smart Previews.lrdata" also ends in "Previews.lrdata". With the two rules
  // swapped, previews that are Protected would be claimed as YourCall wherever a catalog lies
  // beside them.
  EXPECT_EQ(position_of("lightroom.previews"), position_of("lightroom.smart-previews") + 1);
  EXPECT_THAT(
      ids_with_key("build"),
      ElementsAre("laravel.vite-build", "cra.build", "gradle.build", "xcode.build", "flutter.build", "cmake.build",
                  "react-router.build", "python.build", "gleam.build", "espidf.build", "zephyr.build", "defold.build",
                  "plasmo.build", "middleman.build", "meson.build", "generic.unknown-build"));
  // It shares the key "build" but applies to this one path, so standing first in the list does not
  // take other build folders from the rules after it.
  EXPECT_EQ(rule("laravel.vite-build").path, "public/build");
  auto dist = ids_with_key("dist");
  ASSERT_EQ(dist.size(), 13u);
  // This rule asks for nothing but the name, so any dist rule placed after it could not be
  // reached.
  EXPECT_EQ(dist.back(), "generic.unknown-build-output");
  // Both rules want a folder named node_modules. A project with package.json and deno.json
  // satisfies both, and the order gives it to node.
  EXPECT_LT(position_of("node.node_modules"), position_of("deno.node_modules"));
  // A project that uses both Composer and Go can satisfy both rules for the vendor folder at its
  // root; php.vendor is tried first.
  EXPECT_LT(position_of("php.vendor"), position_of("go.vendor"));
  // The generic rules come last, and every rule for the same key stands before them.
  EXPECT_EQ(position_of("generic.coverage") + 1, 254u);
  // Place 254 leaves exactly the three other generic rules after it, up to 257. No earlier rule
  // has the key "coverage", so there is nothing for this one to shadow.
  EXPECT_THAT(ids_with_key("coverage"), ElementsAre("generic.coverage"));
}

// ---------------------------------------------------------------- the index

TEST(RulesIndex, FolderKeysAndTheLongestLists) {
  const RuleIndex& index = rule_index();
  // Calling it again has to give the same object, so the index is not rebuilt for each match.
  EXPECT_EQ(&index, &rule_index());
  // There are 95 + 153 = 248 folder rules. Five of them have a star and are kept apart, which
  // leaves 243 rules to share these 167 keys.
  EXPECT_EQ(index.folder_rules.size(), 167u);
  EXPECT_EQ(index.folder_rules.at("build").size(), 16u);
  EXPECT_EQ(index.folder_rules.at("dist").size(), 13u);
  EXPECT_EQ(index.folder_rules.at("cache").size(), 12u);
  for (const auto& [key, list] : index.folder_rules) {
    // Limits all the other lists to fewer than 12, which makes these three the longest.
    if (key != "build" && key != "dist" && key != "cache") {
      EXPECT_LT(list.size(), 12u) << key;
    }
    // The lists hold positions in the catalogue. Ascending order is what makes the first rule that
    // fits in a list also the first one in the catalogue.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << key;
    for (size_t n : list) {
      const Rule& r = rules()[n];
      if (r.dir) {
        EXPECT_EQ(*r.dir, key);
      } else {
        // The slash in front of the key matters: without it a path ending in "prebuild" would pass
        // for the key "build".
        ASSERT_TRUE(r.path && (*r.path == key || r.path->ends_with("/" + key))) << r.id;
      }
    }
  }
  // A path key is its last segment, whatever comes before it.
  const auto& views = index.folder_rules.at("views");
  // Has to be certain before views[0] is read below.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(rules()[views[0]].id, "laravel.compiled-views");
}

TEST(RulesIndex, GlobsAndFileRules) {
  const RuleIndex& index = rule_index();
  // Turns positions into readable text with the 1-based number in front. The folder flag has to
  // suit the list passed, because it decides which optional is dereferenced, and reading an empty
  // one is undefined.
  auto described = [&](const std::vector<size_t>& list, bool folder) {
    std::vector<std::string> out;
    for (size_t n : list) {
      const Rule& r = rules()[n];
      out.push_back(std::to_string(n + 1) + " " + r.id + " " + (folder ? *r.dir : *r.file));
    }
    return out;
  };
  // Names with a star cannot be found by looking up a key, so they have a list of their own, again
  // in catalogue order. The order counts for 91 and 92, which can both match the same folder name.
  EXPECT_THAT(described(index.folder_globs, true),
              ElementsAre("82 cmake.clion cmake-build-*", "91 lightroom.smart-previews *Smart Previews.lrdata",
                          "92 lightroom.previews *Previews.lrdata", "99 blender.bake-cache blendcache_*",
                          "122 python.egg-info *.egg-info"));
  // With the five exact names below, these four make up the nine file rules.
  EXPECT_THAT(described(index.file_globs, false),
              ElementsAre("97 blender.backups *.blend1", "98 blender.backups2 *.blend2",
                          "183 node.tsbuildinfo *.tsbuildinfo", "257 generic.big-log *.log"));
  std::vector<std::string> files;
  for (const auto& [name, list] : index.file_rules) {
    // No two rules share an exact file name, so reading just the first element of each list loses
    // nothing.
    ASSERT_EQ(list.size(), 1u) << name;
    files.push_back(std::to_string(list[0] + 1) + " " + rules()[list[0]].id + " " + name);
  }
  // Puts the entries in catalogue order, whatever order the container gave. stoi reads the leading
  // digits and stops at the space; compared as text, "164" would come before "22".
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  EXPECT_THAT(files, ElementsAre("22 php.phpunit-result-cache .phpunit.result.cache",
                                 "44 node.eslintcache .eslintcache", "164 php.cs-fixer-cache .php-cs-fixer.cache",
                                 "182 node.stylelintcache .stylelintcache", "212 python.coverage-file .coverage"));
}

TEST(RulesIndex, EveryRuleIsInExactlyOnePlace) {
  const RuleIndex& index = rule_index();
  // One counter for each rule, by position. All four parts of the index add to it, 243 + 5 + 5 + 4
  // entries in all, which is 257.
  std::vector<int> seen(rules().size(), 0);
  for (const auto& [key, list] : index.folder_rules)
    for (size_t n : list) ++seen[n];
  for (const auto& [key, list] : index.file_rules)
    for (size_t n : list) ++seen[n];
  for (size_t n : index.folder_globs) ++seen[n];
  for (size_t n : index.file_globs) ++seen[n];
  // A count of 0 would mean a rule that no lookup can reach, and 2 a rule that is listed twice.
  for (size_t n = 0; n < seen.size(); ++n) EXPECT_EQ(seen[n], 1) << rules()[n].id;
}

TEST(RulesIndex, BuiltOverAnyListByTheSameChoice) {
  // The rules have no ids and some set two places, which the shipped catalogue does not do. That
  // shows which place the builder prefers: dir, then path, then file.
  std::vector<Rule> list(5);
  list[0].dir = "a*";
  list[0].path = "x/y";   // dir wins
  list[1].path = "p/q*";  // a path is keyed by its last segment even with a star
  // A star in a file pattern sends the rule to the globs, as it does for a dir.
  list[2].file = "*.z";
  list[3].file = "f";
  list[3].path = "x/f";  // path wins over file
  // list[4] sets no place: indexed nowhere
  RuleIndex index = build_rule_index(list);
  EXPECT_THAT(index.folder_globs, ElementsAre(0u));
  // The two keys are "q*" and "f". The path of rule 0 adds no key "y", because its dir was taken.
  ASSERT_EQ(index.folder_rules.size(), 2u);
  EXPECT_THAT(index.folder_rules.at("q*"), ElementsAre(1u));
  EXPECT_THAT(index.folder_rules.at("f"), ElementsAre(3u));
  EXPECT_THAT(index.file_globs, ElementsAre(2u));
  // Rule 3 names the file "f" but was indexed by its path, and rule 2 went to the globs.
  EXPECT_TRUE(index.file_rules.empty());
}

// ---------------------------------------------------------------- stack names

TEST(RulesCatalogue, StackNamesAreStackIdsOrTheTscTag) {
  auto lists = read_stack_lists(catalogue_text("stacks.toml"));
  ASSERT_TRUE(lists) << lists.error();
  // With no ids to compare against, every stack name other than tsc would be reported, so the test
  // is skipped instead.
  if (lists->stacks.empty()) GTEST_SKIP() << "stacks.toml holds no stacks yet";
  std::set<std::string> ids;
  for (const auto& s : lists->stacks) ids.insert(s.id);
  for (const Rule& r : rules()) {
    // A misspelled stack would not stop the catalogue from loading; it would just never be among a
    // project's stacks, and a rule that names no other would never apply. The tag tsc is let
    // through by name, whether or not stacks.toml lists it.
    for (const auto& name : r.stacks) EXPECT_TRUE(name == "tsc" || ids.contains(name)) << r.id << ": " << name;
  }
}

}  // namespace
}  // namespace kestu::rules
