/*
 * Holds the report's JSON to exact bytes and checks the rules behind them. Two reports, one full
 * and one from a stopped scan, go through build_report and are then written in both forms and
 * compared with files in testdata. The other tests parse the forms back or fill a Report by hand
 * and look for short pieces of text, so a failure points to one rule instead of a whole file. A
 * change to the members or their order needs new golden files.
 */
#include "reports/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/json_reader.h"
#include "reports/build.h"
#include "reports/test_support.h"

namespace kestu::reports {
namespace {

using rules::Risk;
using scanner::Engine;
using test::finding;
using test::part;
using test::project;

// Fixed facts instead of those of the running computer, or the golden bytes would differ from one
// machine to the next. The model is absent so that a null is written.
MachineFacts machine() {
  return MachineFacts{.os = "linux",
                      .os_version = "12",
                      .arch = "x86_64",
                      .chip = "Intel",
                      .model = std::nullopt,
                      .cores = 8,
                      .memory_gb = 16,
                      .disk_gb = 500,
                      .disk_free_gb = 400,
                      .fs = "other",
                      .name = "Build Box"};
}

// A scan with a project of every risk, a cache, a system finding, kept and
// unused applications and a big file; a tally with unknown categories and
// codes; walk errors of every class.
Report rich_report() {
  scanner::ScanItem app = project("/home/u/code/app",
                                  {part("/home/u/code/app/node_modules", 1000, Risk::Safe, {"No lockfile found"}),
                                   part("/home/u/code/app/dist", 300, Risk::YourCall,
                                        {"Not in .gitignore", "Worked on 3 days ago", "Not a git repo"}),
                                   part("/home/u/code/app/.env", 200, Risk::Protected, {"Tracked in git"})},
                                  {"node", "react", "made-up", "node"});
  // Quotes, a backslash and a tab each need escaping, which brings these escapes into the golden
  // files.
  app.name = "app \"quoted\" \\ tab\t";
  app.items[0].path = "~/code/app/node_modules";
  std::vector<scanner::ScanItem> items = {
      app,
      finding("cache:npm", Engine::caches, {part("/home/u/.npm", 5000, Risk::Safe)}),
      finding("system:coresim-caches", Engine::system, {part("/home/u/sim", 700, Risk::Careful)}),
      finding("apps:app:com.example.x", Engine::apps, {part("/Applications/X.app", 50, Risk::YourCall)}),
      finding("apps:kept:com.example.y", Engine::apps, {part("/Applications/Y.app", 999, Risk::YourCall)}),
      finding("apps:cache-other", Engine::apps, {part("/home/u/Library/Caches/z", 40, Risk::Safe)}),
      finding("files:big-1", Engine::files, {part("/home/u/big.iso", 9000, Risk::YourCall, {})}),
  };
  // Only two of the three parts are listed; the .env part has no rule.
  const PartRules rules = {{"/home/u/code/app/node_modules", "node.node_modules"},
                           {"/home/u/code/app/dist", "made.up"}};
  service::ScanFacts facts = test::finished_facts();
  facts.errors = {"Permission denied (os error 13)", "No such file or directory", "Input/output error",
                  "Operation not permitted"};
  // All six times differ, so two swapped fields would show. The parts add up to 600 of the 900 in
  // total, so the total cannot be mistaken for their sum.
  facts.ms = {.total = 900, .walk = 500, .git = 40, .caches = 30, .system = 20, .apps = 10};
  service::Tally tally;
  tally.plans = 2;
  tally.cleans = 1;
  tally.organized = 4;
  tally.cleaned = {{"npm", {1, 100}}, {"bogus", {2, 50}}, {"zz-not-a-rule", {1, 10}}};
  tally.refused = {{"in_use", 2}, {"weird", 1}, {"nope", 1}};
  return build_report(items, rules, facts, test::app(), machine(), tally, "0123456789abcdef0123456789abcdef");
}

// What a scan that was stopped reports: no findings, an empty tally, no id,
// no computer name and no system version.
Report stopped_report() {
  service::ScanFacts facts = test::finished_facts();
  facts.ended = "stopped";
  facts.items = 0;
  facts.startedBy = service::Trigger::login;
  facts.waitedFor = false;
  facts.windowAttached = false;
  facts.customArea = true;
  // One of the two optional numbers is set and the other is absent.
  facts.uptimeS = 86'400;
  facts.loadX100 = std::nullopt;
  MachineFacts m = machine();
  // The two absent facts are written differently: the name disappears with its key and os_version
  // becomes null.
  m.name.reset();
  m.os_version.reset();
  return build_report({}, {}, facts, test::app(), m, {}, std::nullopt);
}

struct GoldenCase {
  std::string name;
  // A function instead of a finished report, so the report is built when the test runs and not
  // while the cases are being listed.
  Report (*report)();
  std::string (*render)(const Report&);
  std::string file;
};

class ReportGolden : public ::testing::TestWithParam<GoldenCase> {};

// With KESTU_UPDATE_GOLDEN set, the files are written anew instead.
TEST_P(ReportGolden, MatchesTheBytesBesideTheTest) {
  const std::string text = GetParam().render(GetParam().report());
  // Any value counts, even an empty one, since only the variable's presence is tested. The
  // comparison below still runs, on the file just written.
  if (std::getenv("KESTU_UPDATE_GOLDEN") != nullptr) {
    // Binary mode keeps line feeds as they are on every platform. The stream is a temporary that
    // closes at the end of this statement, so the file is complete before it is read again.
    std::ofstream(std::filesystem::path(__FILE__).parent_path() / "testdata" / GetParam().file, std::ios::binary)
        << text;
  }
  const std::string expected = test::golden(GetParam().file);
  // Stops with the file's name when there is nothing to compare with, instead of printing the
  // whole report as a difference.
  ASSERT_FALSE(expected.empty()) << "missing testdata/" << GetParam().file;
  EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReportGolden,
    ::testing::Values(GoldenCase{"RichCompact", rich_report, report_to_json, "rich.json"},
                      GoldenCase{"RichPretty", rich_report, report_to_json_pretty, "rich_pretty.json"},
                      GoldenCase{"StoppedCompact", stopped_report, report_to_json, "stopped.json"},
                      GoldenCase{"StoppedPretty", stopped_report, report_to_json_pretty, "stopped_pretty.json"}),
    [](const auto& info) { return info.param.name; });

TEST(ReportJson, BothFormsCarryTheSameValues) {
  for (const Report& report : {rich_report(), stopped_report()}) {
    auto compact = core::parse_json(report_to_json(report));
    auto pretty = core::parse_json(report_to_json_pretty(report));
    ASSERT_TRUE(compact.has_value());
    ASSERT_TRUE(pretty.has_value());
    // Compares parsed values, so white space plays no part and only a missing or different value
    // can fail.
    EXPECT_EQ(*compact, *pretty);
  }
}

TEST(ReportJson, BuiltReportsAreClean) {
  EXPECT_TRUE(report_is_clean(rich_report()));
  EXPECT_TRUE(report_is_clean(stopped_report()));
}

TEST(ReportJson, EscapesOnlyWhatJsonRequires) {
  Report report;
  report.scan.errors = {{"a\"b\\c", 1}};
  ProjectEntry entry;
  entry.name = "x/y ~ é ✓ \x01";
  entry.path = "/p";
  report.scan.project_list.push_back(entry);
  const std::string text = report_to_json(report);
  EXPECT_NE(text.find(R"({"a\"b\\c":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"x/y ~ é ✓ \u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("path":"/p")"), std::string::npos) << text;
}

TEST(ReportJson, OmittedMembersAndNulls) {
  Report report;
  const std::string text = report_to_json(report);
  // Works only while the project list is empty, since a project entry has a "name" of its own.
  EXPECT_EQ(text.find("\"name\""), std::string::npos);
  EXPECT_EQ(text.find("\"run\""), std::string::npos);
  for (std::string_view member : {R"("install":null)", R"("os_version":null)", R"("model":null)"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member;
  }
  report.machine.name = "Box";
  report.scan.run = RunFacts{};
  const std::string named = report_to_json(report);
  // The closing brace in the expected text shows that the name comes last in its object, and the
  // same goes for "items" in the run below.
  EXPECT_NE(named.find(R"("fs":"","name":"Box"})"), std::string::npos) << named;
  EXPECT_NE(named.find(R"("uptime_s":null,"load_x100":null,"items":0})"), std::string::npos) << named;
}

TEST(ReportJson, AnEngineWithOnlySafePartsWritesOnlyThose) {
  Report report;
  EngineTotals caches;
  caches.id = "caches";
  caches.entries = 1;
  caches.risks.safe = Count{2, 30};
  report.scan.engines.push_back(caches);
  // The brackets on both sides rule out further members: no other risk appears, not even as null
  // or zero.
  EXPECT_NE(report_to_json(report).find(R"("engines":[{"id":"caches","entries":1,"safe":{"n":2,"bytes":30}}])"),
            std::string::npos);
}

}  // namespace
}  // namespace kestu::reports
