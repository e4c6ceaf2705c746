/*
 * Runs deletion and display against a fixture with a fake server, a data folder and reporter
 * state. The deletion tests look at the state in memory, the state loaded back from disk and the
 * stored report file, so a change that reaches just one of them is noticed. Most tests start from
 * sent_before, which fills all three. Two parameterized suites cover the replies that must change
 * nothing and the conditions under which shown_report must build a new report.
 */
#include "reports/deletion.h"

#include <gtest/gtest.h>

#include "reports/test_support.h"

namespace kestu::reports {
namespace {

using rules::Risk;
using test::Fixture;
using testing::FakeReply;

// Its 32 characters enter into the body size checked below.
const std::string kId = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kDeletePath = "/api/v1/reports/delete";
// Spelled out apart from the constant in deletion.cpp, so changing the wording there makes the
// failure cases fail.
const std::string kUnreachable =
    "Couldn't reach Kestu's server. Nothing was deleted and nothing was forgotten. Try again.";

// A state that has sent a report, with its stored copy.
void sent_before(Fixture& f) {
  // The fields start with values that differ from cleared ones (last_failed is true, day is 9,
  // sent_today is 2), so a test can tell what was reset from what was kept. Saving under the same
  // lock makes disk and memory agree from the start.
  f.svc->reports->state.with_locked([&](service::ReportsState& s) {
    s.install = kId;
    s.last_sent_ms = 5;
    s.last_failed = true;
    s.day = 9;
    s.sent_today = 2;
    s.tally.plans = 4;
    (void)service::reports_state_save(f.data(), s);
  });
  // One line with unsorted members at several depths: v, b, a must come out as a, b, v, and y, x
  // inside the array as x, y, while the array keeps its element order.
  f.temp.write("data/last-report.json", R"({"v":1,"b":{"z":1,"a":[2,{"y":null,"x":true}]},"a":"t"})");
}

TEST(DeleteReports, WithoutAnIdNothingIsAsked) {
  Fixture f;
  EXPECT_EQ(delete_sent_reports(*f.svc).error(),
            "This computer has no report id, so there is nothing of its own to delete.");
  // An empty request log shows that the missing id is noticed before the network is used.
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(DeleteReports, TheNoIdTextNamesTheMachineInTheSystemsWord) {
  struct Row {
    std::string_view word;
    const char* text;
  };
  for (const Row row : {Row{"macos", "This Mac has no report id, so there is nothing of its own to delete."},
                        Row{"linux", "This computer has no report id, so there is nothing of its own to delete."},
                        Row{"windows", "This PC has no report id, so there is nothing of its own to delete."}}) {
    EXPECT_EQ(no_report_id_text(row.word), row.text) << row.word;
  }
}

TEST(DeleteReports, SendsTheIdAndForgetsItOnceDeleted) {
  Fixture f;
  sent_before(f);
  // The additional member "more" must not spoil the reply; only "deleted" is read.
  f.server.on("POST", std::string(kDeletePath), FakeReply::text(200, R"({"deleted":3,"more":true})"));
  EXPECT_EQ(delete_sent_reports(*f.svc), 3u);

  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().body, "{\n  \"install\": \"" + kId + "\"\n}");
  // 2 for the brace and line feed, 14 up to the id's opening quote, 32 for the id, 1 for the
  // closing quote and 2 for the line feed and brace make 51, which leaves no room for a final line
  // feed.
  EXPECT_EQ(requests.front().body.size(), 51u);
  EXPECT_EQ(requests.front().header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests.front().header("Accept"), "application/json");

  const service::ReportsState state = f.state();
  EXPECT_FALSE(state.install.has_value());
  EXPECT_FALSE(state.last_sent_ms.has_value());
  EXPECT_FALSE(state.last_failed);
  // The daily count and the tally from sent_before survive; forgetting the id doesn't reset them.
  EXPECT_EQ(state.day, 9u);
  EXPECT_EQ(state.sent_today, 2u);
  EXPECT_EQ(state.tally.plans, 4u);
  // Equality with the loaded state shows that the save came after the fields were cleared.
  EXPECT_EQ(service::load_reports_state(f.data()), state);
  EXPECT_FALSE(std::filesystem::exists(f.data() / "last-report.json"));
}

struct FailureCase {
  std::string name;
  FakeReply reply;
};

class DeleteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeleteFailure, ChangesNothing) {
  Fixture f;
  sent_before(f);
  const service::ReportsState before = f.state();
  // The file's text is kept as well as the state, so a rewritten file would be noticed and not
  // just a removed one.
  const std::string stored = testing::read_file(f.data() / "last-report.json");
  f.server.on("POST", std::string(kDeletePath), GetParam().reply);
  EXPECT_EQ(delete_sent_reports(*f.svc).error(), kUnreachable);
  EXPECT_EQ(f.state(), before);
  EXPECT_EQ(service::load_reports_state(f.data()), before);
  EXPECT_EQ(testing::read_file(f.data() / "last-report.json"), stored);
}

// Created and ServerError carry a valid count and must still fail, because the status is tested
// first. OkNegative has the right status and member but a count outside uint32_t. NoReply covers
// the path on which there is no status at all.
INSTANTIATE_TEST_SUITE_P(Replies, DeleteFailure,
                         ::testing::Values(FailureCase{"NoContent", FakeReply::text(204, "")},
                                           FailureCase{"OkNotJson", FakeReply::text(200, "deleted")},
                                           FailureCase{"OkWithoutCount", FakeReply::text(200, R"({"gone":3})")},
                                           FailureCase{"OkNegative", FakeReply::text(200, R"({"deleted":-1})")},
                                           FailureCase{"Created", FakeReply::text(201, R"({"deleted":3})")},
                                           FailureCase{"ServerError", FakeReply::text(500, R"({"deleted":3})")},
                                           FailureCase{"NoReply", FakeReply::close_without_reply()}),
                         [](const auto& info) { return info.param.name; });

TEST(ShownReport, TheStoredReportSortedWhileReportsAreOn) {
  Fixture f;
  sent_before(f);
  auto shown = shown_report(*f.svc, test::fixed_facts());
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_TRUE(shown->sent);
  EXPECT_EQ(shown->at_ms, 5u);
  EXPECT_EQ(
      shown->json,
      "{\n  \"a\": \"t\",\n  \"b\": {\n    \"a\": [\n      2,\n      {\n        \"x\": true,\n        \"y\": null\n"
      "      }\n    ],\n    \"z\": 1\n  },\n  \"v\": 1\n}");
}

TEST(ShownReport, TheReportOfTheLastScanKeepsItsOwnOrder) {
  Fixture f;
  f.finish_scan({test::project("/home/u/p", {test::part("/home/u/p/x", 1, Risk::Safe)})});
  auto shown = shown_report(*f.svc, test::fixed_facts());
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_FALSE(shown->sent);
  EXPECT_EQ(shown->at_ms, std::nullopt);
  // The order v, install, app isn't alphabetical, which tells this output from the sorted stored
  // copy.
  EXPECT_TRUE(shown->json.starts_with("{\n  \"v\": 1,\n  \"install\": null,\n  \"app\": {")) << shown->json;
  EXPECT_TRUE(f.server.requests().empty());
  // Building a report for display must not create an id; the report shows null in its place.
  EXPECT_FALSE(f.state().install.has_value());
}

struct FallbackCase {
  std::string name;
  void (*prepare)(Fixture&);
};

class ShownFallback : public ::testing::TestWithParam<FallbackCase> {};

// With a scan finished, each case falls back to the report built now.
TEST_P(ShownFallback, ShowsTheReportBuiltNow) {
  Fixture f;
  sent_before(f);
  // Gives the fallback a finished scan to build from; without one, shown_report would return its
  // error text.
  f.finish_scan({});
  // Runs last, so each case takes away one condition for showing the stored copy while the rest of
  // sent_before still holds.
  GetParam().prepare(f);
  auto shown = shown_report(*f.svc, test::fixed_facts());
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_FALSE(shown->sent);
  // The id is still in the state, so the report built now carries it, unlike the one built before
  // anything was sent.
  EXPECT_NE(shown->json.find("\"install\": \"" + kId + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownFallback,
    ::testing::Values(FallbackCase{"ReportsOff",
                                   [](Fixture& f) {
                                     // The file and the sent time stay in place; the setting alone
                                     // must keep the stored copy from being shown.
                                     f.svc->settings.with_locked(
                                         [](service::Settings& s) { s.reports = service::ReportsChoice::off; });
                                   }},
                      FallbackCase{"StoredFileBroken",
                                   [](Fixture& f) { f.temp.write("data/last-report.json", "{\"v\":"); }},
                      FallbackCase{"StoredFileIsAFolder",
                                   [](Fixture& f) {
                                     // The file has to go first, because a folder can't be created
                                     // under a name that a file still holds.
                                     std::filesystem::remove(f.data() / "last-report.json");
                                     std::filesystem::create_directory(f.data() / "last-report.json");
                                   }},
                      FallbackCase{"NothingSent",
                                   [](Fixture& f) {
                                     // The stored file remains, so this shows that a file without
                                     // a sent time isn't presented as sent.
                                     f.svc->reports->state.with_locked(
                                         [](service::ReportsState& s) { s.last_sent_ms.reset(); });
                                   }}),
    [](const auto& info) { return info.param.name; });

TEST(ShownReport, NothingToShowBeforeAScanFinished) {
  Fixture f;
  EXPECT_EQ(shown_report(*f.svc, test::fixed_facts()).error(),
            "No scan has finished yet in this run, so there is no report to show. Try again when the scan is done.");
}

}  // namespace
}  // namespace kestu::reports
