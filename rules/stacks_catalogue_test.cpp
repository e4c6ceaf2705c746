// The compiled-in stacks.toml: its totals, its telling rows and the facts of
// its indexes.
#include "rules/stacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace kestu::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Shorthand for the shared compiled-in catalogue. stack_catalogue() hands back the same object on
// each call, so references taken from it in one statement stay good in the next.
const StackCatalogue& cat() { return stack_catalogue(); }

// Finds a row by id for tests that read its fields. An unknown id records a failure and yields an
// empty row, so the caller still has a valid reference to read from.
const StackDef& stack(std::string_view id) {
  const StackDef* s = stack_by_id(cat(), id);
  // EXPECT and not ASSERT: a fatal gtest assertion returns with no value, which does not compile
  // in a function that returns a reference.
  EXPECT_NE(s, nullptr) << id;
  // Static because the function returns a reference to it; a local would be gone by the time the
  // caller reads it.
  static const StackDef kEmpty;
  return s ? *s : kEmpty;
}

// Takes positions that count from 1 and include both ends, while cat().stacks[n] counts from 0. So
// ids(7, 13) reads stacks[6] to stacks[12], and the row after it is stacks[13]. The upper end must
// not pass the number of stacks, since operator[] does not check it.
std::vector<std::string> ids(std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (std::size_t i = from - 1; i < to; ++i) out.push_back(cat().stacks[i].id);
  return out;
}

// Totals of the three lists. The tests below index by fixed position, up to stacks[344] and
// creative_apps[18], so adding or removing a row means updating those positions as well as these
// sizes.
TEST(StackCatalogue, ListSizes) {
  EXPECT_EQ(cat().languages.size(), 80u);
  EXPECT_EQ(cat().stacks.size(), 345u);
  EXPECT_EQ(cat().creative_apps.size(), 19u);
}

// Walks each extension of each language once, checking its form and that no other language claims
// it, then pins a few rows by position.
TEST(StackCatalogue, LanguagesAndExtensions) {
  std::size_t count = 0;
  std::set<std::string> seen;
  for (const auto& lang : cat().languages) {
    for (const auto& ext : lang.ext) {
      ++count;
      // The limit is inclusive: "shader" and "cshtml" have exactly six characters.
      EXPECT_LE(ext.size(), 6u) << ext;
      EXPECT_TRUE(std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << ext;
      // insert().second is false when the extension was already there. One extension leads to one
      // language in by_extension, so a second claim would leave one of the two languages
      // unreachable by it. Since upper case is ruled out just above, comparing the raw text is
      // enough.
      EXPECT_TRUE(seen.insert(ext).second) << ext;
    }
  }
  // The same 137 is expected as the size of by_extension in IndexSizes, which shows that the index
  // drops none of them.
  EXPECT_EQ(count, 137u);
  const auto& first = cat().languages.front();
  EXPECT_EQ(first.id, "typescript");
  EXPECT_EQ(first.name, "TypeScript");
  EXPECT_THAT(first.ext, ElementsAre("ts", "tsx", "mts", "cts"));
  const auto& shaders = cat().languages[43];
  EXPECT_EQ(shaders.id, "shaders");
  EXPECT_THAT(shaders.ext, ElementsAre("glsl", "frag", "vert", "hlsl", "shader", "wgsl", "metal"));
  const auto& last = cat().languages.back();
  EXPECT_EQ(last.id, "protobuf");
  EXPECT_EQ(last.name, "Protocol Buffers");
  EXPECT_EQ(cat().languages[61].id, "razor");
  EXPECT_THAT(cat().languages[61].ext, ElementsAre("cshtml", "razor"));
}

// Pins the order of the rows, which is also the number the indexes use for a stack. Ranges given
// to ids() count from 1 and plain subscripts from 0. A row inserted in the middle shifts every
// position after it, so each later line here must move by one.
TEST(StackCatalogue, PriorityOrderByGroup) {
  EXPECT_THAT(ids(1, 6), ElementsAre("premiere", "aftereffects", "lightroom", "finalcut", "logic", "blender"));
  EXPECT_THAT(ids(7, 13), ElementsAre("turbo", "nx", "lerna", "rush", "bazel", "pants", "buck2"));
  // Subscript 13 is row 14, the one right after the range 7 to 13 above.
  EXPECT_EQ(cat().stacks[13].id, "next");
  EXPECT_EQ(cat().stacks[36].id, "phaser");
  EXPECT_EQ(cat().stacks[37].id, "remotion");
  EXPECT_EQ(cat().stacks[59].id, "tuist");
  EXPECT_THAT(ids(61, 66), ElementsAre("unity", "unreal", "godot", "bevy", "love", "defold"));
  EXPECT_EQ(cat().stacks[66].id, "laravel");
  EXPECT_EQ(cat().stacks[80].id, "shopware");
  EXPECT_EQ(cat().stacks[81].id, "django");
  EXPECT_EQ(cat().stacks[100].id, "pixi");
  EXPECT_THAT(ids(102, 106), ElementsAre("rails", "hanami", "sinatra", "jekyll", "middleman"));
  EXPECT_THAT(ids(107, 114), ElementsAre("hugo", "gin", "echo", "fiber", "chi", "buffalo", "air", "goreleaser"));
  EXPECT_THAT(ids(115, 122), ElementsAre("leptos", "dioxus", "yew", "axum", "actix", "rocket", "trunk", "mdbook"));
  EXPECT_EQ(cat().stacks[122].id, "springboot");
  EXPECT_EQ(cat().stacks[136].id, "shadow-cljs");
  // The broad row closes its group: "dotnet" comes after "aspnet" and "wpf", as "make" comes after
  // "cmake" and "node" after "vite". Moving it forward would put it ahead of the rows that say
  // more about a project.
  EXPECT_THAT(ids(138, 143), ElementsAre("blazor", "aspnet", "wpf", "winforms", "avalonia", "dotnet"));
  EXPECT_THAT(ids(144, 151),
              ElementsAre("phoenix", "nerves", "rebar3", "dune", "hardhat", "foundry", "truffle", "anchor"));
  EXPECT_THAT(ids(152, 162), ElementsAre("platformio", "arduino", "espidf", "zephyr", "qt", "conan", "vcpkg", "cmake",
                                         "meson", "autotools", "make"));
  EXPECT_EQ(cat().stacks[162].id, "terraform");
  EXPECT_EQ(cat().stacks[176].id, "nix");
  EXPECT_EQ(cat().stacks[177].id, "angular");
  EXPECT_EQ(cat().stacks[201].id, "angularjs");
  EXPECT_THAT(ids(203, 215), ElementsAre("cra", "vite", "webpack", "rspack", "parcel", "rollup", "esbuild", "babel",
                                         "swc", "storybook", "deno", "bun", "node"));
  EXPECT_EQ(cat().stacks[215].id, "tailwind");
  // Row 260 is a language that stands outside the closing block of languages, which is why
  // RowsByKind counts one language more than that block holds.
  EXPECT_EQ(cat().stacks[259].id, "typescript");
  EXPECT_THAT(ids(261, 266), ElementsAre("livewire", "filament", "doctrine", "phpunit", "pest", "phpstan"));
  EXPECT_EQ(cat().stacks[266].id, "pytorch");
  EXPECT_EQ(cat().stacks[298].id, "mypy");
  EXPECT_EQ(cat().stacks[299].id, "rspec");
  EXPECT_EQ(cat().stacks[313].id, "nunit");
  // The closing block has 345 - 315 + 1 = 31 rows, and RowsByKind checks that each of them has the
  // language kind.
  EXPECT_THAT(ids(315, 345), ElementsAre("php", "python", "ruby", "go", "rust", "java", "kotlin", "scala", "clojure",
                                         "swift", "csharp", "fsharp", "dart", "elixir", "erlang", "gleam", "haskell",
                                         "ocaml", "elm", "purescript", "rescript", "julia", "r", "lua", "perl", "zig",
                                         "nim", "crystal", "d", "fortran", "solidity"));
}

// The size and the positions together rule out duplicate ids. If two rows shared an id, the map
// would hold 344 keys and one of the two rows would read back the other's position. at() throws on
// a missing id, which also fails the test.
TEST(StackCatalogue, IdsAreUniqueAndIndexed) {
  EXPECT_EQ(cat().by_id.size(), 345u);
  for (std::size_t n = 0; n < cat().stacks.size(); ++n) EXPECT_EQ(cat().by_id.at(cat().stacks[n].id), n);
}

// Counts rows for each kind. The seven numbers add up to 106 + 94 + 67 + 36 + 32 + 6 + 4 = 345, so
// no row is left for a further kind.
TEST(StackCatalogue, RowsByKind) {
  std::map<StackKind, int> kinds;
  for (const auto& s : cat().stacks) ++kinds[s.kind];
  // operator[] gives 0 for a kind that has no rows, so a kind that vanished shows up as a wrong
  // count and not as an exception.
  EXPECT_EQ(kinds[StackKind::Framework], 106);
  EXPECT_EQ(kinds[StackKind::Library], 94);
  EXPECT_EQ(kinds[StackKind::Tool], 67);
  EXPECT_EQ(kinds[StackKind::Platform], 36);
  // The 31 rows of the closing block plus "typescript".
  EXPECT_EQ(kinds[StackKind::Language], 32);
  EXPECT_EQ(kinds[StackKind::Creative], 6);
  EXPECT_EQ(kinds[StackKind::Runtime], 4);
  // Collected in catalogue order, so the match below checks the order of the four runtimes as well
  // as their ids: "dotnet" is row 143, the others are rows 213 to 215.
  std::vector<std::string> runtimes;
  for (const auto& s : cat().stacks) {
    if (s.kind == StackKind::Runtime) runtimes.push_back(s.id);
  }
  EXPECT_THAT(runtimes, ElementsAre("dotnet", "deno", "bun", "node"));
  EXPECT_EQ(stack("typescript").kind, StackKind::Language);
  // Subscripts 314 to 344 are rows 315 to 345, the last block of PriorityOrderByGroup; the next
  // line does the same for rows 1 to 6.
  for (std::size_t i = 314; i < 345; ++i) EXPECT_EQ(cat().stacks[i].kind, StackKind::Language);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(cat().stacks[i].kind, StackKind::Creative);
}

// Checks the optional fields of a row. A lang must be the id of a catalogue language, such as
// "rust", and not its display name; makes is free text, so its whole set of values is pinned to
// catch a misspelling.
TEST(StackCatalogue, LangMakesAndUi) {
  std::set<std::string> language_ids;
  for (const auto& l : cat().languages) language_ids.insert(l.id);
  int with_lang = 0, ui = 0;
  std::map<std::string, int> makes;
  for (const auto& s : cat().stacks) {
    if (s.lang) {
      ++with_lang;
      EXPECT_TRUE(language_ids.count(*s.lang)) << s.id;
    }
    if (s.ui) ++ui;
    // Rows without makes are counted too, under one key of their own. That is why the counts below
    // add up to all the rows: 161 with a product and 184 without, 345 together.
    ++makes[s.makes.value_or("")];
  }
  EXPECT_EQ(with_lang, 289);
  EXPECT_EQ(ui, 15);
  const std::map<std::string, int> expected = {
      {"app", 48},    {"API", 22},      {"site", 14},         {"mobile app", 10},
      {"infra", 9},   {"monorepo", 7},  {"game", 7},          {"desktop app", 7},
      {"docs", 6},    {"project", 5},   {"firmware", 4},      {"pipeline", 3},
      {"mod", 3},     {"contracts", 3}, {"CMS", 3},           {"browser extension", 2},
      {"catalog", 1}, {"library", 1},   {"video project", 1}, {"shop", 1},
      {"crawler", 1}, {"notebooks", 1}, {"program", 1},       {"sketch", 1},
      {"", 184}};
  // Comparing whole maps makes an unexpected new product fail as well as a wrong count. "Mobile
  // app" beside "mobile app", for example, would appear as an extra key.
  EXPECT_EQ(makes, expected);
}

// Resolves each implied id through stack_by_id, so a renamed row fails here if another row still
// implies its old id. The total counts references and not rows: a row that implies two stacks adds
// two.
TEST(StackCatalogue, ImpliesNameCatalogueStacks) {
  int refs = 0;
  for (const auto& s : cat().stacks) {
    for (const auto& id : s.implies) {
      ++refs;
      EXPECT_NE(stack_by_id(cat(), id), nullptr) << s.id << " implies " << id;
    }
  }
  EXPECT_EQ(refs, 91);
  // "solidity" has no when group of its own, as WhenGroups checks, so these rows are what leads to
  // it.
  for (auto id : {"hardhat", "foundry", "truffle"}) EXPECT_THAT(stack(id).implies, ElementsAre("solidity")) << id;
}

// Checks the shape of the detection conditions. The first map counts rows by how many groups they
// have, and its five counts add up to 345; the second counts in how many groups each key occurs,
// whatever the number of values under it.
TEST(StackCatalogue, WhenGroups) {
  std::map<std::size_t, int> groups;
  std::map<std::string, int> keys;
  for (const auto& s : cat().stacks) {
    ++groups[s.when.size()];
    for (const auto& group : s.when) {
      // Fresh for each group: a key may come back in another group of the same row, but within one
      // group it must be unique and have at least one value.
      std::set<std::string> seen;
      for (const auto& [key, values] : group) {
        EXPECT_TRUE(seen.insert(key).second) << s.id;
        EXPECT_FALSE(values.empty()) << s.id;
        ++keys[key];
      }
    }
  }
  EXPECT_EQ(groups[1], 279);
  EXPECT_EQ(groups[2], 63);
  EXPECT_EQ(groups[3], 1);
  EXPECT_EQ(groups[4], 1);
  // The one row without groups is "solidity"; the one with three is "tauri" and the one with four
  // is "qt".
  EXPECT_EQ(groups[0], 1);
  EXPECT_EQ(stack("tauri").when.size(), 3u);
  EXPECT_EQ(stack("qt").when.size(), 4u);
  EXPECT_TRUE(stack("solidity").when.empty());
  const std::map<std::string, int> ecosystems = {{"npm", 121},   {"pypi", 55}, {"composer", 23}, {"gradle", 14},
                                                 {"cargo", 12},  {"nuget", 9}, {"gem", 9},       {"go", 8},
                                                 {"maven", 6},   {"sdk", 2},   {"hex", 2},       {"pub", 1},
                                                 {"swiftpm", 1}, {"vcpkg", 1}, {"conan", 1}};
  // This loop goes from the catalogue to the expected table and the last loop goes back. Together
  // they catch both an ecosystem nobody listed and a listed one that no row uses any more.
  // "markers" and "all" hold file names, so they are left out of the ecosystem counts.
  for (const auto& [key, n] : keys) {
    if (key == "markers" || key == "all") continue;
    // Fatal on purpose: at() on the next line would throw for a key that is not in the table.
    ASSERT_TRUE(ecosystems.count(key)) << key;
    EXPECT_EQ(n, ecosystems.at(key)) << key;
  }
  for (const auto& [key, n] : ecosystems) EXPECT_TRUE(keys.count(key)) << key;
}

// Both fields have the form "source:name", and only the source is counted: "npm:@remix-run/react"
// counts as "npm" and "runtime:unity" as "runtime".
TEST(StackCatalogue, VersionAndInstalledSources) {
  std::map<std::string, int> versions, installed;
  for (const auto& s : cat().stacks) {
    // Without a colon, find() returns npos and substr() keeps the whole text. A value that lost
    // its source thus becomes a key of its own and breaks the map comparison below.
    if (s.version) ++versions[s.version->substr(0, s.version->find(':'))];
    if (s.installed) ++installed[s.installed->substr(0, s.installed->find(':'))];
  }
  const std::map<std::string, int> expected_versions = {{"npm", 103}, {"pypi", 36},  {"composer", 18}, {"cargo", 11},
                                                        {"go", 8},    {"gradle", 5}, {"gem", 5},       {"nuget", 2},
                                                        {"hex", 2},   {"maven", 1},  {"runtime", 20}};
  EXPECT_EQ(versions, expected_versions);
  const std::map<std::string, int> expected_installed = {{"npm", 18}, {"composer", 2}, {"gem", 1}};
  EXPECT_EQ(installed, expected_installed);
}

TEST(StackCatalogue, NeverPatterns) {
  int patterns = 0, rows = 0, starred_rows = 0;
  for (const auto& s : cat().stacks) {
    patterns += static_cast<int>(s.never.size());
    if (!s.never.empty()) ++rows;
    if (std::any_of(s.never.begin(), s.never.end(), [](const std::string& p) { return p.starts_with("**/"); }))
      ++starred_rows;
  }
  EXPECT_EQ(patterns, 435);
  EXPECT_EQ(rows, 162);
  EXPECT_EQ(starred_rows, 3);
}

// Reads selected rows field by field, chosen so that the different shapes of a row occur: one or
// several groups, one or two keys in a group, globs, and optional fields that are absent. An
// optional compared with plain text fails when it is empty, so these lines also prove that the
// value is present.
TEST(StackCatalogue, TellingRows) {
  const auto& premiere = stack("premiere");
  EXPECT_EQ(premiere.name, "Premiere Pro");
  EXPECT_EQ(premiere.kind, StackKind::Creative);
  EXPECT_EQ(premiere.makes, "project");
  EXPECT_EQ(premiere.lang, std::nullopt);
  EXPECT_THAT(premiere.never, ElementsAre("*.prproj", "Adobe Premiere Pro Auto-Save/"));

  const auto& turbo = stack("turbo");
  EXPECT_EQ(turbo.name, "Turborepo");
  EXPECT_EQ(turbo.kind, StackKind::Tool);
  EXPECT_EQ(turbo.makes, "monorepo");
  // Fatal because the next two lines index into the list, and operator[] does not check its range.
  ASSERT_EQ(turbo.when.size(), 2u);
  // Two groups with one key each. Compare "laravel" below, whose single group holds two keys;
  // moving a key between groups changes the row's structure even if the same names remain.
  EXPECT_EQ(turbo.when[0], (WhenGroup{{"markers", {"turbo.json"}}}));
  EXPECT_EQ(turbo.when[1], (WhenGroup{{"npm", {"turbo"}}}));
  EXPECT_EQ(turbo.version, "npm:turbo");
  EXPECT_TRUE(turbo.never.empty());

  const auto& next = stack("next");
  EXPECT_EQ(next.name, "Next.js");
  EXPECT_THAT(next.implies, ElementsAre("react"));
  // The dependency group comes first here and the marker group second, the reverse of "turbo". The
  // groups keep the order of the text, so the subscripts matter.
  EXPECT_EQ(next.when[0], (WhenGroup{{"npm", {"next"}}}));
  EXPECT_EQ(next.when[1], (WhenGroup{{"markers", {"next.config.*"}}}));
  EXPECT_EQ(next.installed, "npm:next");
  EXPECT_THAT(next.never, ElementsAre("app/", "pages/", "public/", "src/"));

  const auto& remix = stack("remix");
  // The version names one package, while the condition on the next line uses a glob over the whole
  // scope.
  EXPECT_EQ(remix.version, "npm:@remix-run/react");
  EXPECT_EQ(remix.when[0], (WhenGroup{{"npm", {"@remix-run/*"}}}));

  const auto& tauri = stack("tauri");
  EXPECT_EQ(tauri.kind, StackKind::Platform);
  EXPECT_EQ(tauri.lang, "rust");
  EXPECT_EQ(tauri.makes, "desktop app");
  EXPECT_EQ(tauri.when[0], (WhenGroup{{"markers", {"src-tauri/tauri.conf.json", "tauri.conf.json"}}}));
  EXPECT_EQ(tauri.when[2], (WhenGroup{{"cargo", {"tauri"}}}));
  EXPECT_THAT(tauri.never, ElementsAre("src-tauri/src/", "src-tauri/icons/", "src-tauri/capabilities/"));

  const auto& unity = stack("unity");
  // Under "all" and not "markers". The indexes take in the names of both keys alike, so the
  // difference has to be read from the row itself.
  EXPECT_EQ(unity.when[0], (WhenGroup{{"all", {"Assets", "ProjectSettings/ProjectVersion.txt"}}}));
  EXPECT_EQ(unity.version, "runtime:unity");
  EXPECT_TRUE(unity.implies.empty());

  const auto& laravel = stack("laravel");
  ASSERT_EQ(laravel.when.size(), 1u);
  EXPECT_EQ(laravel.when[0], (WhenGroup{{"markers", {"artisan"}}, {"composer", {"laravel/framework"}}}));
  EXPECT_EQ(laravel.installed, "composer:laravel/framework");
  EXPECT_EQ(laravel.never.size(), 8u);

  const auto& django = stack("django");
  EXPECT_THAT(django.never, ElementsAre("media/", "**/migrations/", "**/templates/", "**/static/"));

  const auto& rails = stack("rails");
  EXPECT_EQ(rails.when[1], (WhenGroup{{"markers", {"config/application.rb"}}, {"all", {"Gemfile"}}}));
  EXPECT_EQ(rails.installed, "gem:rails");

  const auto& aspnet = stack("aspnet");
  EXPECT_EQ(aspnet.when[0], (WhenGroup{{"sdk", {"Microsoft.NET.Sdk.Web"}}}));
  // The version comes from a runtime and not from a package, although the condition is an SDK
  // name.
  EXPECT_EQ(aspnet.version, "runtime:dotnet");

  const auto& qt = stack("qt");
  EXPECT_TRUE(qt.ui);
  EXPECT_EQ(qt.when[1], (WhenGroup{{"markers", {"*.pro"}}, {"all", {"main.cpp"}}}));
  EXPECT_EQ(qt.when[3], (WhenGroup{{"conan", {"qt"}}}));
  EXPECT_FALSE(qt.version);

  const auto& react = stack("react");
  EXPECT_TRUE(react.ui);
  // With no product of its own, "react" does not count as another product beside "next"; the
  // IsOtherProductStack test in stacks_test.cpp relies on this.
  EXPECT_FALSE(react.makes);

  const auto& node = stack("node");
  EXPECT_EQ(node.kind, StackKind::Runtime);
  EXPECT_THAT(node.never, ElementsAre("package.json", ".npmrc", ".nvmrc"));

  const auto& python = stack("python");
  // Here the row is itself the language, and lang stays unset.
  EXPECT_FALSE(python.lang);
  EXPECT_EQ(
      python.when[0],
      (WhenGroup{{"markers",
                  {"pyproject.toml", "setup.py", "setup.cfg", "Pipfile", "environment.yml", "requirements*.txt"}}}));

  // The barest row: only the id, name and kind are filled in. It shows that a row may leave out
  // every optional field and still load.
  const auto& solidity = stack("solidity");
  EXPECT_EQ(solidity.kind, StackKind::Language);
  EXPECT_FALSE(solidity.lang || solidity.makes || solidity.version || solidity.installed);
  EXPECT_TRUE(solidity.when.empty() && solidity.never.empty() && solidity.implies.empty());
}

TEST(StackCatalogue, CreativeApps) {
  // Fatal because the lines below read up to subscript 18, the last of 19.
  ASSERT_EQ(cat().creative_apps.size(), 19u);
  EXPECT_EQ(cat().creative_apps[0].prefix, "com.adobe.acc.");
  EXPECT_EQ(cat().creative_apps[12].prefix, "com.adobe.");
  EXPECT_EQ(cat().creative_apps[12].name, "Adobe");
  EXPECT_EQ(cat().creative_apps[15].name, "DaVinci Resolve");
  EXPECT_EQ(cat().creative_apps[15].vendor, "blackmagic");
  EXPECT_EQ(cat().creative_apps[18].prefix, "com.bohemiancoding.sketch3");
  // A vendor's catch-all prefix comes after its longer prefixes.
  for (std::size_t i = 0; i < cat().creative_apps.size(); ++i) {
    for (std::size_t j = i + 1; j < cat().creative_apps.size(); ++j) {
      // Fails when a later prefix is longer and begins with an earlier one, because a search from
      // the top would then stop at the short one. "com.adobe.acc." at 0 before "com.adobe." at 12
      // passes; swapped, the pair would fail.
      EXPECT_FALSE(cat().creative_apps[j].prefix.size() > cat().creative_apps[i].prefix.size() &&
                   cat().creative_apps[j].prefix.starts_with(cat().creative_apps[i].prefix))
          << cat().creative_apps[i].prefix;
    }
  }
}

// Adds up the lengths of the lists, so a key shared by three patterns counts three times. It fits
// the maps whose lists hold MarkerEntry; markers_exact holds bare stack positions and is summed
// apart.
std::size_t entries(const IndexMap<std::vector<MarkerEntry>>& map) {
  std::size_t n = 0;
  for (const auto& [key, list] : map) n += list.size();
  return n;
}

// Totals over the indexes derived from the rows. They count entries and not keys, so a change here
// with unchanged rows points to the code that builds the indexes.
TEST(StackCatalogue, IndexSizes) {
  std::size_t exact = 0;
  for (const auto& [name, list] : cat().markers_exact) exact += list.size();
  EXPECT_EQ(exact, 174u);
  EXPECT_EQ(entries(cat().markers_by_extension), 30u);
  EXPECT_EQ(entries(cat().markers_by_word), 17u);
  EXPECT_EQ(entries(cat().markers_by_first_segment), 9u);
  // Copied into a std::set so that the comparison does not depend on the order in which the map
  // yields its keys. There are nine segments for nine entries, one each.
  std::set<std::string> segments;
  for (const auto& [key, list] : cat().markers_by_first_segment) segments.insert(key);
  EXPECT_EQ(segments, (std::set<std::string>{"src-tauri", "app", "src", "ProjectSettings", "config", "conf", ".vercel",
                                             "prisma", "supabase"}));
  // Counts each pair of an exact dependency name and a stack, over all ecosystems. Names with a
  // star are not among them; they are in the flat list checked next.
  std::size_t plain = 0;
  for (const auto& [eco, names] : cat().dependencies) {
    for (const auto& [name, list] : names) plain += list.size();
  }
  EXPECT_EQ(plain, 299u);
  EXPECT_EQ(cat().dependency_globs.size(), 21u);
  EXPECT_EQ(cat().by_extension.size(), 137u);
}

// The lists must follow catalogue order, so that the first hit in a list is the stack of highest
// priority. Lists of bare positions must also be free of repeats.
TEST(StackCatalogue, IndexListsAreAscending) {
  // Equal neighbours are allowed here, since one stack can place two different patterns under the
  // same key.
  auto ascending = [](const std::vector<MarkerEntry>& list) {
    return std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.stack < b.stack; });
  };
  for (const auto& [k, list] : cat().markers_exact) {
    // Searching for a neighbour pair with a >= b and finding none means strictly ascending: {0, 1}
    // passes, while {1, 1} and {1, 0} fail.
    EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end()) << k;
  }
  for (const auto& [k, list] : cat().markers_by_extension) EXPECT_TRUE(ascending(list)) << k;
  for (const auto& [k, list] : cat().markers_by_word) EXPECT_TRUE(ascending(list)) << k;
  for (const auto& [k, list] : cat().markers_by_first_segment) EXPECT_TRUE(ascending(list)) << k;
  EXPECT_TRUE(std::is_sorted(cat().dependency_globs.begin(), cat().dependency_globs.end(),
                             [](auto& a, auto& b) { return a.stack < b.stack; }));
  for (const auto& [eco, names] : cat().dependencies) {
    for (const auto& [name, list] : names) {
      EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end()) << name;
      // Lower-cases a copy of the key, ASCII letters only, and expects no change. A key with a
      // capital could never be found by a caller that looks up lower-case names.
      EXPECT_EQ(name, [&] {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        return lower;
      }());
    }
  }
}

// Checks which index a pattern lands in and under which key. The helper looks up the key, then
// wants one entry with both the full pattern and the right stack, because unrelated patterns can
// share a key.
TEST(StackCatalogue, IndexPlacesNamedMarkers) {
  auto has = [](const IndexMap<std::vector<MarkerEntry>>& map, std::string_view key, std::string_view pattern,
                std::string_view id) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    // The id must be in the catalogue, as the optional is read without a test.
    auto n = *stack_position(cat(), id);
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const MarkerEntry& e) { return e.pattern == pattern && e.stack == n; });
  };
  // A pattern with a slash is filed under the part before the first slash, and its entry keeps the
  // whole path.
  EXPECT_TRUE(has(cat().markers_by_first_segment, "ProjectSettings", "ProjectSettings/ProjectVersion.txt", "unity"));
  EXPECT_TRUE(has(cat().markers_by_first_segment, "src-tauri", "src-tauri/tauri.conf.json", "tauri"));
  // Extension keys keep the case of the pattern, as "Rproj" and "Dockerfile" show, unlike
  // dependency names, which are lower-cased.
  EXPECT_TRUE(has(cat().markers_by_extension, "Rproj", "*.Rproj", "r"));
  EXPECT_TRUE(has(cat().markers_by_extension, "xcodeproj", "*.xcodeproj", "xcode"));
  EXPECT_TRUE(has(cat().markers_by_extension, "csproj", "*.csproj", "dotnet"));
  EXPECT_TRUE(has(cat().markers_by_extension, "Dockerfile", "*.Dockerfile", "docker"));
  EXPECT_TRUE(has(cat().markers_by_word, "requirements", "requirements*.txt", "python"));
  EXPECT_TRUE(has(cat().markers_by_word, "next", "next.config.*", "next"));
  // The word ends at the hyphen, so the key is "react" and not "react-router". The key only
  // narrows the search; the full pattern must still be compared.
  EXPECT_TRUE(has(cat().markers_by_word, "react", "react-router.config.*", "react-router"));
  EXPECT_TRUE(has(cat().markers_by_word, "vite", "vite.config.*", "vite"));
  EXPECT_THAT(cat().markers_exact.at("package.json"), ElementsAre(*stack_position(cat(), "node")));
  // "Gemfile" is named by rails (its "all" key) and by ruby.
  EXPECT_THAT(cat().markers_exact.at("Gemfile"),
              ElementsAre(*stack_position(cat(), "rails"), *stack_position(cat(), "ruby")));
}

// Names are lower-cased when the index is built, not when it is searched. The caller must
// therefore pass a lower-case name: the second lookup differs from the first only in case and
// finds nothing.
TEST(StackCatalogue, DependencyIndexIsLowerCase) {
  auto efcore = *stack_position(cat(), "efcore");
  EXPECT_THAT(dependency_stacks(cat(), "nuget", "microsoft.entityframeworkcore"), ElementsAre(efcore));
  EXPECT_TRUE(dependency_stacks(cat(), "nuget", "Microsoft.EntityFrameworkCore").empty());
  // The glob requires a dot after the base name, so the bare package needs the exact entry checked
  // above. Globs are lower-cased as well.
  EXPECT_TRUE(std::any_of(cat().dependency_globs.begin(), cat().dependency_globs.end(), [&](const DependencyGlob& g) {
    return g.ecosystem == "nuget" && g.pattern == "microsoft.entityframeworkcore.*" && g.stack == efcore;
  }));
  EXPECT_THAT(dependency_stacks(cat(), "sdk", "microsoft.net.sdk.web"), ElementsAre(*stack_position(cat(), "aspnet")));
  // UseWPF is an MSBuild property and not a package, yet it is looked up under "nuget" like one.
  EXPECT_THAT(dependency_stacks(cat(), "nuget", "usewpf"), ElementsAre(*stack_position(cat(), "wpf")));
  // An ecosystem the index does not know gives an empty result and no error.
  EXPECT_TRUE(dependency_stacks(cat(), "pods", "anything").empty());
}

// These ids are repeated as plain strings elsewhere, where the compiler cannot tell that a row was
// renamed or removed. Non-fatal checks let one run report all the missing ids.
TEST(StackCatalogue, RowsOtherCataloguesName) {
  // Ids that project kinds, the rules catalogue and the stack summary name.
  for (auto id : {"laravel",
                  "lumen",
                  "symfony",
                  "django",
                  "rails",
                  "next",
                  "nuxt",
                  "remix",
                  "astro",
                  "sveltekit",
                  "angular",
                  "gatsby",
                  "docusaurus",
                  "expo",
                  "electron",
                  "react-native",
                  "flutter",
                  "android",
                  "unity",
                  "unreal",
                  "godot",
                  "cra",
                  "vite",
                  "react",
                  "vue",
                  "svelte",
                  "xcode",
                  "swiftpm",
                  "cocoapods",
                  "carthage",
                  "rust",
                  "go",
                  "python",
                  "php",
                  "dotnet",
                  "maven",
                  "gradle",
                  "sbt",
                  "dart",
                  "ruby",
                  "elixir",
                  "haskell",
                  "cmake",
                  "meson",
                  "zig",
                  "turbo",
                  "nx",
                  "deno",
                  "bun",
                  "serverless",
                  "cdk",
                  "node",
                  "parcel",
                  "webpack",
                  "rollup",
                  "storybook",
                  "typescript",
                  "capacitor",
                  "ionic",
                  "cordova",
                  "nativescript",
                  "maui",
                  "kmp",
                  "tauri",
                  "mlflow",
                  "lightning",
                  "quarto",
                  "wrangler",
                  "terragrunt",
                  "craft",
                  "lightroom",
                  "premiere",
                  "finalcut",
                  "blender",
                  "playwright",
                  "cypress",
                  "hardhat",
                  "foundry",
                  "truffle",
                  "anchor",
                  "platformio",
                  "espidf",
                  "zephyr",
                  "defold",
                  "sam",
                  "terraform",
                  "pixi",
                  "dbt",
                  "airflow",
                  "mdbook",
                  "jekyll",
                  "hugo",
                  "gleam",
                  "dune",
                  "elm",
                  "purescript",
                  "nim",
                  "d",
                  "crystal",
                  "lua",
                  "perl",
                  "goreleaser",
                  "trunk",
                  "air",
                  "shadow-cljs",
                  "leiningen",
                  "scala",
                  "clojure",
                  "tuist",
                  "fabric",
                  "forge",
                  "neoforge",
                  "redwood",
                  "ember",
                  "eleventy",
                  "vitepress",
                  "vuepress",
                  "quasar",
                  "wxt",
                  "plasmo",
                  "fresh",
                  "hexo",
                  "vercel",
                  "r",
                  "mkdocs",
                  "sphinx",
                  "wails",
                  "buck2",
                  "rush",
                  "pants",
                  "tanstack-start",
                  "solidstart",
                  "react-router",
                  "middleman",
                  "magento",
                  "wordpress",
                  "yii",
                  "typo3",
                  "shopware",
                  "conan",
                  "vcpkg"}) {
    EXPECT_NE(stack_by_id(cat(), id), nullptr) << id;
  }
}

}  // namespace
}  // namespace kestu::rules
