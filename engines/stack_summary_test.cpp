/*
 * Checks the group summary on project records built in memory and the catalogue that the rules
 * provide, so expected names, kinds and order follow that catalogue. Detected stacks are made from
 * catalogue ids, wrapped into member records, ordered by order_members and passed to
 * summarize_stacks. A parameterised suite compares the one-line text and the labels, and separate
 * tests look at language shares, merged parts and member order.
 */
#include "engines/stack_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestu::engines {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const rules::StackCatalogue& catalogue() { return rules::stack_catalogue(); }

// Turns an id into the catalogue position that summarize_stacks expects as a key. An unknown id
// records a failure and returns 0, since a function with a return value cannot use a fatal
// assertion; the test runs on but is marked failed.
std::size_t language(std::string_view id) {
  const auto& languages = catalogue().languages;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (languages[i].id == id) return i;
  }
  ADD_FAILURE() << "no language " << id;
  return 0;
}

// A detected stack as detection would report it, named and kinded from the catalogue.
rules::DetectedStack stack(std::string_view id, std::optional<std::string> version = std::nullopt,
                           std::string evidence_file = "") {
  const rules::StackDef* def = rules::stack_by_id(catalogue(), id);
  // Does not stop on a missing definition, so the lines below need their fallbacks for a null
  // pointer.
  EXPECT_NE(def, nullptr) << id;
  rules::DetectedStack out;
  out.id = std::string(id);
  out.name = def ? def->name : std::string(id);
  out.kind = def ? def->kind : rules::StackKind::Tool;
  out.version = std::move(version);
  if (!evidence_file.empty()) out.evidence.push_back({evidence_file, "present"});
  return out;
}

// Fields from `never` on have defaults, so a case can list just a folder and its stacks. `never`
// and `managers` take effect only when `stacks` is not empty, because without stacks no detection
// is created.
struct Member {
  std::string rel;
  std::vector<rules::DetectedStack> stacks;
  std::vector<std::string> never = {};
  std::vector<std::string> managers = {};
  std::vector<std::string> tags = {};
};

const fs::path group = "/home/u/code/g";

std::vector<ProjectRecordPtr> members_of(const std::vector<Member>& members) {
  std::vector<ProjectRecordPtr> out;
  for (const auto& m : members) {
    auto record = std::make_shared<ProjectRecord>();
    // An empty `rel` stands for the group root. Joining an empty path would append a trailing
    // separator and change the path.
    record->path = m.rel.empty() ? group : group / m.rel;
    record->group_key = group;
    // A member without stacks keeps a null detection, which is how the summary recognises that
    // nothing was found there.
    if (!m.stacks.empty()) {
      auto detection = std::make_shared<rules::StackDetection>();
      detection->stacks = m.stacks;
      detection->never = m.never;
      detection->package_managers = m.managers;
      for (const auto& s : m.stacks) {
        detection->stack_ids.insert(s.id);
        record->kinds.kinds.insert(s.id);
      }
      record->kinds.detection = detection;
    }
    record->kinds.kinds.insert(m.tags.begin(), m.tags.end());
    out.push_back(record);
  }
  // Meets the ordering that summarize_stacks requires, so cases may list their members in any
  // order.
  order_members(out);
  return out;
}

StackSummary summarize(const std::vector<Member>& members, std::map<std::size_t, std::uint64_t> languages = {}) {
  return summarize_stacks(group, members_of(members), languages, catalogue());
}

// Languages are keyed by id here for readability and translated to positions in the test body.
// `name` becomes part of the test's name, so it has to be unique and limited to characters
// GoogleTest accepts.
struct SummaryCase {
  std::string name;
  std::vector<Member> members;
  std::map<std::string, std::uint64_t> languages;
  std::string summary;
  std::vector<std::string> labels;
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, Says) {
  const auto& c = GetParam();
  std::map<std::size_t, std::uint64_t> languages;
  for (const auto& [id, bytes] : c.languages) languages[language(id)] = bytes;
  StackSummary s = summarize(c.members, languages);
  EXPECT_EQ(s.stack.summary, c.summary);
  EXPECT_EQ(s.labels, c.labels);
}

// The cases walk through the forms of the text. "Expo 51" precedes "Next.js 14" in the first
// because "mobile" sorts before "web", while the labels follow catalogue priority. The monorepo
// counts 3 packages because its root has a detection too. Vite is missing from the Django labels
// since only three fit and it ranks behind Python. Flutter is one product, yet Android and Xcode
// remain as labels. With no stacks or bytes, labels come from the tags, cut to three.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Summary,
    ::testing::Values(
        SummaryCase{"TwoAppsInOneFolder",
                    {{"", {}}, {"web", {stack("next", "14"), stack("react", "18")}}, {"mobile", {stack("expo", "51")}}},
                    {},
                    "2 apps in one folder: Expo 51, Next.js 14",
                    {"Next.js 14", "Expo 51", "React 18"}},
        SummaryCase{"MonorepoWithPackages",
                    {{"", {stack("turbo", "2")}}, {"web", {stack("next", "14")}}, {"mobile", {stack("expo", "51")}}},
                    {},
                    "Turborepo monorepo with 3 packages: Next.js, Expo",
                    {"Next.js 14", "Expo 51", "Turborepo 2"}},
        SummaryCase{"MonorepoAlone", {{"", {stack("turbo")}}}, {}, "Turborepo monorepo", {"Turborepo"}},
        SummaryCase{"DjangoWithViteReact",
                    {{"", {stack("django", "5.0"), stack("python", "3.12"), stack("react", "18"), stack("vite", "5")}}},
                    {{"python", 600}, {"typescript", 400}},
                    "Django 5.0 app (Python 3.12) with a Vite + React 18 front end",
                    {"Django 5.0", "React 18", "Python 3.12"}},
        SummaryCase{"DjangoWithReact",
                    {{"", {stack("django"), stack("react")}}},
                    {{"python", 600}},
                    "Django app (Python) with a React front end",
                    {"Django", "React", "Python"}},
        SummaryCase{"OnlyALanguage", {{"", {stack("rust", "1.78")}}}, {}, "Rust 1.78 project", {"Rust 1.78"}},
        SummaryCase{"FlutterIsOneProduct",
                    {{"", {stack("flutter", "3.22"), stack("dart", "3.4")}},
                     {"android", {stack("android")}},
                     {"ios", {stack("xcode")}}},
                    {{"dart", 900}},
                    "Flutter 3.22 mobile app (Dart 3.4)",
                    {"Flutter 3.22", "Android", "Xcode"}},
        SummaryCase{"UiFrameworkWithoutMakes",
                    {{"", {stack("vue", "3")}}},
                    {{"typescript", 900}, {"css", 100}},
                    "Vue 3 app (TypeScript)",
                    {"Vue 3", "TypeScript"}},
        SummaryCase{"LanguageFromBytesOnly",
                    {{"", {stack("node", "20")}}},
                    {{"typescript", 995}, {"css", 5}},
                    "TypeScript project",
                    {"TypeScript", "Node 20"}},
        SummaryCase{"NothingDetected",
                    {{"", {}, {}, {}, {"node", "cmake", "tsc", "maven", "gradle"}}},
                    {},
                    "Project",
                    {"Maven", "Gradle", "CMake"}}),
    [](const auto& info) { return info.param.name; });

TEST(SummaryLanguages, SmallOnesFoldIntoOther) {
  StackSummary s = summarize({{"", {stack("python")}}}, {{language("python"), 9'950}, {language("css"), 50}});
  // Fatal, because the lines below index both elements.
  ASSERT_EQ(s.stack.languages.size(), 2u);
  EXPECT_EQ(s.stack.languages[0].name, "Python");
  EXPECT_EQ(s.stack.languages[0].bytes, 9'950u);
  EXPECT_FLOAT_EQ(s.stack.languages[0].share, 0.995f);
  EXPECT_EQ(s.stack.languages[1].name, "Other");
  EXPECT_EQ(s.stack.languages[1].bytes, 50u);
  EXPECT_FLOAT_EQ(s.stack.languages[1].share, 0.005f);

  // Nothing below 1 %: no "Other".
  s = summarize({{"", {stack("node")}}}, {{language("python"), 5}, {language("go"), 5}, {language("css"), 5}});
  EXPECT_EQ(s.stack.languages.size(), 3u);
  EXPECT_NE(s.stack.languages.back().name, "Other");
}

TEST(SummaryLanguages, LeadingLanguageBecomesAStack) {
  StackSummary s = summarize({{"", {stack("node", "20")}}}, {{language("typescript"), 750}, {language("css"), 250}});
  ASSERT_EQ(s.stack.items.size(), 2u);
  // The added language follows the detected stack because it is appended after the sort. This
  // reference points into `s` and must not be used once `s` is assigned again below.
  const scanner::StackEntry& added = s.stack.items[1];
  EXPECT_EQ(added.id, "typescript");
  EXPECT_EQ(added.name, "TypeScript");
  EXPECT_EQ(added.kind, rules::StackKind::Language);
  // Byte counts carry no version, so the entry has none.
  EXPECT_FALSE(added.version);
  // 750 of 1,000 bytes is a share of 0.75. The evidence names no file because it comes from the
  // counts.
  EXPECT_THAT(added.evidence, ElementsAre(rules::Evidence{"", "75 % of the code"}));

  // No language bytes at all: nothing added, no shares.
  s = summarize({{"", {stack("node", "20")}}});
  EXPECT_EQ(s.stack.items.size(), 1u);
  EXPECT_THAT(s.stack.languages, IsEmpty());
}

TEST(SummaryParts, MergedStacksNeverTouchedAndManagers) {
  StackSummary s =
      summarize({{"", {stack("turbo", std::nullopt, "turbo.json")}, {"apps/*/dist/", "**/cache"}, {"pnpm"}},
                 {"apps/web",
                  {stack("next", "14", "package.json"), stack("turbo", "1", "turbo.json")},
                  {".next/cache/", "**/.env.local", "next-env.d.ts"},
                  {"pnpm", "npm"}}});
  // Priority order, each id once (the shallower member's wins), evidence below the group.
  ASSERT_EQ(s.stack.items.size(), 2u);
  EXPECT_EQ(s.stack.items[0].id, "turbo");
  // The root's turbo has no version and replaces the package's "1" entirely; the two entries are
  // not blended.
  EXPECT_FALSE(s.stack.items[0].version);
  EXPECT_THAT(s.stack.items[0].evidence, ElementsAre(rules::Evidence{"turbo.json", "present"}));
  EXPECT_EQ(s.stack.items[1].id, "next");
  // The file is reported as "package.json" by the member in "apps/web" and gains that folder as a
  // prefix.
  EXPECT_THAT(s.stack.items[1].evidence, ElementsAre(rules::Evidence{"apps/web/package.json", "present"}));

  // Both members report pnpm, which is kept once at its first position.
  EXPECT_THAT(s.stack.packageManagers, ElementsAre("pnpm", "npm"));

  const auto& never = s.stack.neverTouched;
  EXPECT_TRUE(std::is_sorted(never.begin(), never.end()));
  // On a sorted list, finding no equal neighbours proves that there are no duplicates at all.
  EXPECT_EQ(std::adjacent_find(never.begin(), never.end()), never.end());
  auto has = [&](std::string_view name) { return std::find(never.begin(), never.end(), name) != never.end(); };
  EXPECT_TRUE(has(".git"));
  EXPECT_TRUE(has("cpanfile.snapshot"));
  // Has a slash but comes from the group root, so there is no folder to put in front.
  EXPECT_TRUE(has("apps/*/dist/"));
  EXPECT_TRUE(has("**/cache"));
  EXPECT_TRUE(has("apps/web/.next/cache/"));
  EXPECT_TRUE(has("**/.env.local"));
  EXPECT_TRUE(has("next-env.d.ts"));
  // The 35 base names plus two patterns from the root and three from "apps/web", none of which
  // repeats another.
  EXPECT_EQ(never.size(), 35u + 5u);
}

// "b/c" ends up last although it precedes "z" alphabetically, because it is one level deeper; the
// root, with the fewest components, leads.
TEST(SummaryParts, MembersShallowerFirst) {
  auto members = members_of({{"b/c", {}}, {"z", {}}, {"", {}}, {"a", {}}});
  std::vector<std::string> order;
  for (const auto& m : members) order.push_back(relative_path_text(group, m->path));
  EXPECT_THAT(order, ElementsAre("", "a", "z", "b/c"));
}

}  // namespace
}  // namespace kestu::engines
