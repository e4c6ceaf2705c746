/*
 * Tests how a report is built from findings, and the vocabularies and text helpers it leans on.
 * Most tests make a few findings with the shared test helpers, send them through `build` and
 * compare the resulting rows. Limits are tested in pairs, exactly at the cap and one above it. The
 * budget tests pad the app version to steer how many bytes of JSON remain for the project list.
 * Tables of cases cover categories, places inside a project, refusal reasons, path characters and
 * text stripping.
 */
#include "reports/build.h"

#include <gtest/gtest.h>

#include "reports/test_support.h"
#include "reports/text.h"
#include "rules/stacks.h"
#include "service/plan_build.h"
#include "service/status.h"

namespace kestu::reports {
namespace {

using rules::Risk;
using scanner::Engine;
using test::finding;
using test::part;
using test::project;

// Holds the scan facts, machine and tally fixed, with an empty tally and no install id, so that a
// test varies just the findings, the part rules and the app.
Report build(const std::vector<scanner::ScanItem>& items, const PartRules& rules = {}, AppFacts app = test::app()) {
  return build_report(items, rules, test::finished_facts(), app, MachineFacts{}, {}, std::nullopt);
}

// The ids of a set other than "unknown", in byte order.
std::vector<std::string> sorted_known(const IdSet& set) {
  std::vector<std::string> ids;
  for (const auto& id : set) {
    if (id != "unknown") ids.push_back(id);
  }
  // The hash set has no fixed order. Tests pick ids by position and compare them with rows that
  // build_report takes from an ordered map, so the order has to be the same here.
  std::ranges::sort(ids);
  return ids;
}

// The categories of the rule list, each once, in byte order.
std::vector<std::string> rule_categories() {
  IdSet set;
  // Goes through the set because several rules may share a category, and a repeat would merge two
  // rows in the cap test.
  for (const auto& row : service::list_rules()) set.insert(row.id);
  return sorted_known(set);
}

TEST(KnownId, GivesTheSetsOwnCopyOrUnknown) {
  const std::string id = rules::stack_catalogue().stacks.front().id;
  EXPECT_EQ(known_id(stack_ids(), id), id);
  // Comparing addresses shows that the view points into the set. Equal text alone would not, since
  // `id` is a separate string with the same letters.
  EXPECT_EQ(known_id(stack_ids(), id).data(), stack_ids().find(id)->data());
  EXPECT_EQ(known_id(stack_ids(), "no-such-stack"), "unknown");
  EXPECT_EQ(service::known_report_category("node.node_modules"), "node.node_modules");
  EXPECT_EQ(service::known_report_category("docker"), "docker");
  // Text shaped like a path must not get into the report as a category.
  EXPECT_EQ(service::known_report_category("~/x"), "unknown");
}

// One row of the table below: a finding, the id of one of its parts, and the category expected for
// that part.
struct CategoryCase {
  std::string finding_id;
  Engine engine;
  std::string part_id;
  std::string category;
};

class Category : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(Category, ComesFromTheRuleTableOrTheFindingsId) {
  // The two misses differ: "/p/odd" has a rule, but one that is no known category, while
  // "/p/missing" has no rule at all. Both must end as "unknown".
  const PartRules rules = {{"/p/node_modules", "node.node_modules"}, {"/p/odd", "not.a.rule"}};
  // The finding carries no parts, since the part's id is handed over separately.
  const scanner::ScanItem f = finding(GetParam().finding_id, GetParam().engine, {});
  EXPECT_EQ(service::report_category_of_item(f, GetParam().part_id, rules), GetParam().category);
}

// For projects the part's id decides, through the rules. In the other rows the part is just "x"
// and the finding's id decides. The last row shows that the beginning of the id matters:
// "cache:npm" gives "npm", while "elsewhere:npm" with the same engine gives "unknown".
INSTANTIATE_TEST_SUITE_P(Table, Category,
                         ::testing::Values(CategoryCase{"/p", Engine::projects, "/p/node_modules", "node.node_modules"},
                                           CategoryCase{"/p", Engine::projects, "/p/odd", "unknown"},
                                           CategoryCase{"/p", Engine::projects, "/p/missing", "unknown"},
                                           CategoryCase{"files:big-3", Engine::files, "x", "big-files"},
                                           CategoryCase{"apps:app:", Engine::apps, "x", "unused-app"},
                                           CategoryCase{"apps:app:com.x", Engine::apps, "x", "unused-app"},
                                           CategoryCase{"apps:cache-other", Engine::apps, "x", "other-app-caches"},
                                           CategoryCase{"apps:cache-docker", Engine::apps, "x", "docker"},
                                           CategoryCase{"cache:npm", Engine::caches, "x", "npm"},
                                           CategoryCase{"cache:nothing-like-it", Engine::caches, "x", "unknown"},
                                           CategoryCase{"system:simulators", Engine::system, "x", "simulators"},
                                           CategoryCase{"files:jetbrains", Engine::files, "x", "jetbrains"},
                                           CategoryCase{"elsewhere:npm", Engine::caches, "x", "unknown"}));

// Both parts have bytes and a risk other than Protected, so they would make an apps row and rule
// rows if their findings were not skipped by id.
TEST(BuildReport, KeptAndInUseAppsCountNowhere) {
  const Report report = build({finding("apps:kept:a", Engine::apps, {part("/A.app", 5, Risk::YourCall)}),
                               finding("apps:in-use:b", Engine::apps, {part("/B.app", 5, Risk::Safe)})});
  EXPECT_TRUE(report.scan.engines.empty());
  EXPECT_TRUE(report.scan.rules.empty());
  EXPECT_TRUE(report.scan.raised.empty());
}

// "/c" has no reason and "/d" has its git reason in second place, which makes the two "by_rule".
// "/e" adds one to each of four codes. "/f" adds nothing: the exclamation mark breaks the
// whole-text match, and "Tracked in git" is no raised code.
TEST(BuildReport, ProtectedAndRaisedCodes) {
  const Report report = build({finding(
      "cache:npm", Engine::caches,
      {part("/a", 1, Risk::Protected, {"Couldn't read git status"}), part("/b", 1, Risk::Protected, {"Tracked in git"}),
       part("/c", 1, Risk::Protected), part("/d", 1, Risk::Protected, {"Something else", "Tracked in git"}),
       part("/e", 1, Risk::YourCall, {"No lockfile here", "Not in .gitignore", "Not a git repo", "Worked on today"}),
       part("/f", 1, Risk::Safe, {"Not in .gitignore!", "Tracked in git"})})});
  EXPECT_EQ(report.scan.protected_,
            (std::map<std::string, std::uint64_t>{{"by_rule", 2}, {"git_unreadable", 1}, {"tracked_in_git", 1}}));
  EXPECT_EQ(report.scan.raised, (std::map<std::string, std::uint64_t>{
                                    {"no_lockfile", 1}, {"not_git", 1}, {"not_ignored", 1}, {"recent", 1}}));
}

// Shared by the rule, stack and item caps: `rows` go in, `kept` come out and `left_out` is the
// number reported as missing. The name becomes part of the test's name.
struct CapCase {
  std::string name;
  std::size_t rows;
  std::size_t kept;
  std::uint32_t left_out;
};

class RuleCap : public ::testing::TestWithParam<CapCase> {};

// One project part per category, each category a different known rule.
TEST_P(RuleCap, KeepsTheFirst200) {
  const auto categories = rule_categories();
  // The larger case needs 201 categories. Without them the test ends here instead of indexing past
  // the end of the list.
  ASSERT_GE(categories.size(), GetParam().rows);
  std::vector<scanner::ScanSubItem> parts;
  PartRules rules;
  for (std::size_t i = 0; i < GetParam().rows; ++i) {
    const std::string id = "/p/part" + std::to_string(i);
    // Sizes grow with the index, so the input order is the reverse of the expected one and a
    // missing sort would show.
    parts.push_back(part(id, 1000 + i, Risk::Safe));
    rules[id] = categories[i];
  }
  const Report report = build({project("/p", parts)}, rules);
  EXPECT_EQ(report.scan.rules.size(), GetParam().kept);
  EXPECT_EQ(report.scan.rules_left_out, GetParam().left_out);
  // With 201 rows the largest holds 1000 + 201 - 1 = 1200 bytes, and the row of 1000 bytes is the
  // one cut.
  EXPECT_EQ(report.scan.rules.front().risks.safe->bytes, 1000 + GetParam().rows - 1) << "largest first";
}

INSTANTIATE_TEST_SUITE_P(Rows, RuleCap,
                         ::testing::Values(CapCase{"Exactly200", 200, 200, 0}, CapCase{"Over", 201, 200, 1}),
                         [](const auto& info) { return info.param.name; });

class StackCap : public ::testing::TestWithParam<CapCase> {};

// One project per stack, each with one more byte than the one before.
TEST_P(StackCap, KeepsTheFirst200) {
  // The names stand in byte order, so the i-th project below gets the i-th stack.
  const auto stacks = sorted_known(stack_ids());
  ASSERT_GE(stacks.size(), GetParam().rows);
  std::vector<scanner::ScanItem> items;
  for (std::size_t i = 0; i < GetParam().rows; ++i) {
    // One stack per project leaves every stack row with a count of one, so the bytes decide the
    // order.
    items.push_back(
        project("/p" + std::to_string(i), {part("/p" + std::to_string(i) + "/x", 1 + i, Risk::Safe)}, {stacks[i]}));
  }
  const Report report = build(items);
  EXPECT_EQ(report.scan.stacks.size(), GetParam().kept);
  EXPECT_EQ(report.scan.stacks_left_out, GetParam().left_out);
  // The last stack went to the largest project, so it must lead although its id comes last.
  EXPECT_EQ(report.scan.stacks.front().id, stacks[GetParam().rows - 1]) << "most bytes first among equal counts";
}

INSTANTIATE_TEST_SUITE_P(Rows, StackCap,
                         ::testing::Values(CapCase{"Exactly200", 200, 200, 0}, CapCase{"Over", 201, 200, 1}),
                         [](const auto& info) { return info.param.name; });

class ItemCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ItemCap, KeepsTheLargest50) {
  std::vector<scanner::ScanSubItem> parts;
  // The i-th part has i bytes, so a part's size tells its place in the list.
  for (std::size_t i = 0; i < GetParam().rows; ++i) parts.push_back(part("/p/x" + std::to_string(i), i, Risk::Safe));
  const Report report = build({project("/p", parts)});
  ASSERT_EQ(report.scan.project_list.size(), 1u);
  const ProjectEntry& entry = report.scan.project_list.front();
  EXPECT_EQ(entry.items.size(), GetParam().kept);
  EXPECT_EQ(entry.items_left_out, GetParam().left_out);
  EXPECT_EQ(entry.items.front().bytes, GetParam().rows - 1);
  // With 51 parts the sizes run from 0 to 50. The 50 largest end at 51 - 50 = 1, and the empty
  // part is left out. With exactly 50 parts the last one kept has 0 bytes.
  EXPECT_EQ(entry.items.back().bytes, GetParam().rows - GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Parts, ItemCap, ::testing::Values(CapCase{"Exactly50", 50, 50, 0}, CapCase{"Over", 51, 50, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(BuildReport, TheSeventeenthKnownStackIsDropped) {
  const auto stacks = sorted_known(stack_ids());
  // An unknown id and an early repeat of the first stack come before the 17 known ones. Neither
  // may use up one of the 16 places.
  std::vector<std::string> detected = {"not-a-stack", stacks[0]};
  for (std::size_t i = 0; i < 17; ++i) detected.push_back(stacks[i]);
  const Report report = build({project("/p", {part("/p/x", 1, Risk::Safe)}, detected)});
  const ProjectEntry& entry = report.scan.project_list.front();
  // Indices 0 to 15 are kept; index 16 is the seventeenth known stack and falls off.
  EXPECT_EQ(entry.stacks, std::vector<std::string>(stacks.begin(), stacks.begin() + 16));
  // The 17 known ids and "unknown" make 18 rows, as the cap of 16 holds for a project's entry and
  // not for the totals.
  EXPECT_EQ(report.scan.stacks.size(), 18u) << "the stack rows count every detected id once, unknown included";
}

// Gives id and path separately for the finding and its part, because the place is looked for first
// in the ids and then in the paths.
struct PlaceCase {
  std::string name;
  std::string finding_id, finding_path, part_id, part_path;
  std::string place;
};

class ItemPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ItemPlace, IsThePartsPlaceInsideTheProject) {
  const PlaceCase& c = GetParam();
  scanner::ScanSubItem p = part(c.part_id, 1, Risk::Safe);
  // Set by hand after the helper, so that the path can disagree with the id and each fallback can
  // be reached on its own.
  p.path = c.part_path;
  scanner::ScanItem f = project(c.finding_id, {p});
  f.path = c.finding_path;
  const Report report = build({f});
  EXPECT_EQ(report.scan.project_list.front().items.front().path, c.place);
}

// The rows follow the order of the fallbacks. "/h/pq/a" is not below "/h/p", so the path decides
// and leaves "q/a". "/else/where/c" matches neither way and gives its last component. A part with
// the project's own id and path has nothing after either prefix and gives "p". A bare root gives
// an empty place, written as "-". In the last row the id is enough, so the empty path does not
// matter.
INSTANTIATE_TEST_SUITE_P(
    Places, ItemPlace,
    ::testing::Values(PlaceCase{"BelowTheId", "/h/p", "~/p", "/h/p/a//b", "~/p/a/b", "a/b"},
                      PlaceCase{"NotAPrefixByComponent", "/h/p", "~/p", "/h/pq/a", "~/p/q/a", "q/a"},
                      PlaceCase{"PathAfterSeparators", "/h/p", "~/p", "cmd:x", "~/p\\/a", "a"},
                      PlaceCase{"LastComponent", "/h/p", "~/p", "/else/where/c", "/else/where/c", "c"},
                      PlaceCase{"SameAsTheProject", "/h/p", "~/p", "/h/p", "~/p", "p"},
                      PlaceCase{"NothingLeft", "/h/p", "~/p", "/", "~/p", "-"},
                      PlaceCase{"ControlCharacters", "/h/p", "~/p", "/h/p/a\nb", "", "ab"}),
    [](const auto& info) { return info.param.name; });

// A project whose compact entry is about `size` bytes long.
scanner::ScanItem project_of_size(const std::string& path, std::uint64_t bytes, std::size_t parts) {
  std::vector<scanner::ScanSubItem> list;
  for (std::size_t i = 0; i < parts; ++i) {
    // The long name makes each part cost over 500 bytes of JSON while staying under the limit of
    // 512 characters, so it is not cut.
    list.push_back(part(path + "/" + std::string(500, 'a') + std::to_string(i), bytes / (parts + 1), Risk::Safe));
  }
  scanner::ScanItem f = project(path, list);
  // Overrides the finding's size, by which build_report orders the projects. Order and length of
  // an entry can then be chosen independently.
  f.bytes = bytes;
  return f;
}

// Uses the same writer as build_report does when it works out the cost of an entry, so the two
// sizes agree.
std::size_t entry_size(const ProjectEntry& entry) {
  core::JsonWriter out;
  write_project_entry(entry, out);
  return out.text().size();
}

TEST(Budget, StopsAtTheFirstMisfit) {
  // Largest first: a small one, a huge one that cannot fit, a small one that could.
  const std::vector<scanner::ScanItem> items = {project_of_size("/big", 3000, 1), project_of_size("/huge", 2000, 50),
                                                project_of_size("/small", 1000, 1)};
  AppFacts app = test::app();
  // Leaves less than 20,000 of the 60,000 bytes. "/big" with one part fits, while the 50 parts of
  // "/huge" need over 25,000.
  app.version = std::string(40'000, 'v');
  const Report report = build(items, {}, app);
  ASSERT_EQ(report.scan.project_list.size(), 1u);
  EXPECT_EQ(report.scan.project_list.front().path, "/big");
  // Counts "/huge" and also "/small", which is not tried once an entry has failed to fit.
  EXPECT_EQ(report.scan.project_list_left_out, 2u);
  EXPECT_LE(report_to_json(report).size(), kReportBudget);
}

TEST(Budget, AnEntryThatFitsExactlyIsListed) {
  const std::vector<scanner::ScanItem> items = {project_of_size("/p", 10, 1)};
  const Report probe = build(items);
  // Clearing the list brings back the state in which build_report measures its base size.
  Report bare = probe;
  bare.scan.project_list.clear();
  const std::size_t base = report_to_json(bare).size();
  // The extra byte is the separator that build_report charges for each entry.
  const std::size_t cost = entry_size(probe.scan.project_list.front()) + 1;
  // With no spare byte the room left equals the cost and the project is listed. One byte more in
  // the version makes the entry one too long.
  for (const auto& [spare, listed] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}}) {
    AppFacts app = test::app();
    // Each "v" adds one byte of JSON. The new base is the budget less the cost plus `spare`, which
    // leaves cost - spare for the list. The padding is appended because the measured base already
    // includes the usual version.
    app.version += std::string(kReportBudget - base - cost + spare, 'v');
    const Report report = build(items, {}, app);
    EXPECT_EQ(report.scan.project_list.size(), listed) << spare;
    EXPECT_EQ(report.scan.project_list_left_out, 1 - listed) << spare;
  }
}

TEST(Budget, ABaseOverTheBudgetListsNoProject) {
  AppFacts app = test::app();
  // The version alone is longer than the whole budget, so the room left must come out as zero and
  // not as a huge unsigned number.
  app.version = std::string(kReportBudget + 1, 'v');
  const Report report = build({project_of_size("/a", 2, 0), project_of_size("/b", 1, 0)}, {}, app);
  EXPECT_TRUE(report.scan.project_list.empty());
  EXPECT_EQ(report.scan.project_list_left_out, 2u);
  // The budget cuts the list alone; the number of projects still counts both.
  EXPECT_EQ(report.scan.projects, 2u);
}

TEST(Budget, At500ProjectsTheListEnds) {
  std::vector<scanner::ScanItem> items;
  // Projects without parts have short entries, so the cap on their number ends the list before the
  // bytes run out.
  for (int i = 0; i < 501; ++i) items.push_back(project_of_size("/" + std::to_string(i), 1, 0));
  const Report report = build(items);
  EXPECT_EQ(report.scan.project_list.size(), kMaxProjects);
  EXPECT_EQ(report.scan.project_list_left_out, 1u);
}

// `change` is a plain function pointer, which the lambdas in the table convert to because they
// capture nothing. It alters a finished report before the check, and `clean` is the expected
// answer.
struct CleanCase {
  std::string name;
  void (*change)(Report&);
  bool clean;
};

class Clean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Clean, RefusesPathCharactersOutsideTheProjectList) {
  // The project list already holds "/" and "~" here, so the unchanged case passes only if that
  // list is left out of the check.
  Report report = build({project("/home/u/p", {part("/home/u/p/~x", 1, Risk::Safe)})});
  GetParam().change(report);
  EXPECT_EQ(report_is_clean(report), GetParam().clean);
}

// A quote or a newline is refused although neither is a path character, because JSON writes both
// with a backslash. The distribution name is accepted with its slash, but a path in the same field
// is not, and a slash in a macOS version is refused too.
INSTANTIATE_TEST_SUITE_P(
    Reports, Clean,
    ::testing::Values(CleanCase{"AsBuilt", [](Report&) {}, true},
                      CleanCase{"TildeInAProjectPath", [](Report& r) { r.scan.project_list.front().path = "~/code/p"; },
                                true},
                      CleanCase{"BackslashInAnItemPath",
                                [](Report& r) { r.scan.project_list.front().items.front().path = "a\\b"; }, true},
                      CleanCase{"TildeInACategory",
                                [](Report& r) {
                                  r.scan.rules.push_back(RuleTotals{"~/x", "caches", {}});
                                },
                                false},
                      CleanCase{"SlashInAnErrorKey", [](Report& r) { r.scan.errors["a/b"] = 1; }, false},
                      CleanCase{"BackslashInTheName", [](Report& r) { r.machine.name = "a\\b"; }, false},
                      CleanCase{"QuoteInTheName", [](Report& r) { r.machine.name = "a\"b"; }, false},
                      CleanCase{"ControlInTheVersion", [](Report& r) { r.app.version = "1\n"; }, false},
                      CleanCase{"DistributionName",
                                [](Report& r) {
                                  // The version is judged together with the system's name, so both
                                  // are set.
                                  r.machine.os = "linux";
                                  r.machine.os_version = "Debian GNU/Linux 12 (bookworm)";
                                },
                                true},
                      CleanCase{"PathAsTheDistribution",
                                [](Report& r) {
                                  r.machine.os = "linux";
                                  r.machine.os_version = "/home/u";
                                },
                                false},
                      CleanCase{"SlashInAMacVersion",
                                [](Report& r) {
                                  r.machine.os = "macos";
                                  r.machine.os_version = "GNU/Linux";
                                },
                                false}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
  std::string reason;
  std::string code;
};

class RefusalCode : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalCode, FirstMatchingRowWins) { EXPECT_EQ(service::refusal_category(GetParam().reason), GetParam().code); }

// Matching minds upper and lower case: "Not found in the last scan" has its own code, while the
// same text with a small "n" gives "other". Some rows begin with the name of a program, so those
// are recognised by what follows it. An empty reason gives "other".
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusalCode,
    ::testing::Values(RefusalCase{"Not found in the last scan", "not_in_scan"},
                      RefusalCase{"Outside your code folders (~/x)", "outside_area"},
                      RefusalCase{"Kestu can't move this without admin rights", "needs_admin"},
                      RefusalCase{"Quit Slack first", "app_open"}, RefusalCase{"In use by Xcode", "in_use"},
                      RefusalCase{"In use: 3 files", "in_use"}, RefusalCase{"A name Windows reserves", "bad_path"},
                      RefusalCase{"The tool changed since you reviewed it", "tool_changed"},
                      RefusalCase{"Couldn't record the move", "move_failed"},
                      RefusalCase{"Destination exists", "organizer"}, RefusalCase{"Quarantine is full", "quarantine"},
                      RefusalCase{"Stopped after 60 s", "command_failed"},
                      RefusalCase{"Xcode is running in this project", "in_use"},
                      RefusalCase{"Docker is running", "in_use"},
                      RefusalCase{"npm exited with code 1", "command_failed"},
                      RefusalCase{"not found in the last scan", "other"}, RefusalCase{"", "other"}));

TEST(RefusalCode, KnownCodesAreSortedOnceEachWithOther) {
  const auto codes = known_refusal_codes();
  EXPECT_TRUE(std::ranges::is_sorted(codes));
  // In a sorted list repeats stand side by side, so looking at neighbours finds any of them.
  EXPECT_EQ(std::ranges::adjacent_find(codes), codes.end());
  for (std::string_view code : {"other", "in_use", "command_failed", "not_in_scan", "organizer", "recent_change"}) {
    EXPECT_TRUE(std::ranges::binary_search(codes, code)) << code;
  }
  // Fixes the size of the vocabulary. A new code in the refusal table has to be matched by a new
  // number here.
  EXPECT_EQ(codes.size(), 22u);
}

// `limit` counts characters, as the case "ééé" with limit 2 shows: two characters are kept, which
// are four bytes of UTF-8.
struct StripCase {
  std::string text;
  std::size_t limit;
  std::string out;
};

class Strip : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strip, CountsCharactersNotBytes) {
  EXPECT_EQ(strip_control_chars(GetParam().text, GetParam().limit), GetParam().out);
}

// Removed characters do not use up the limit: three newlines before "ab" still leave both letters
// at limit 2. The bytes c2 85 are one control character in UTF-8 and go as a whole. A text with
// nothing left becomes "-", and an invalid byte becomes U+FFFD. Some literals are split because a
// following "b" or "c" would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(Texts, Strip,
                         ::testing::Values(StripCase{"abc", 2, "ab"}, StripCase{"\x01\x02", 5, "-"},
                                           StripCase{"", 5, "-"},
                                           StripCase{"a\tb\x7f"
                                                     "c",
                                                     3, "abc"},
                                           StripCase{"\xc2\x85x", 5, "x"}, StripCase{"ééé", 2, "éé"},
                                           StripCase{"\n\n\nab", 2, "ab"},
                                           StripCase{"a\xff"
                                                     "b",
                                                     5,
                                                     "a\ufffd"
                                                     "b"}));

}  // namespace
}  // namespace kestu::reports
