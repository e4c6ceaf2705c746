/*
 * Runs report attempts against a fake HTTP server with the wait and the clock replaced, then
 * checks what was posted, what the state in memory holds and what reached the data folder. Most
 * tests call a sender directly after setting the server's reply and, where findings matter,
 * finishing a scan. Changes that must land in the middle of an attempt hang on on_retry, so those
 * tests start with a reply that leads to a retry. Tables cover the server's answers, the tally
 * subtraction and the reading of the state file, and one test lets the scan service start the
 * installed senders itself.
 */
#include "reports/send.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/file_write.h"
#include "core/http.h"
#include "reports/build.h"
#include "reports/test_support.h"
#include "service/fake_engines.h"

namespace kestu::reports {
namespace {

using namespace std::chrono_literals;
using rules::Risk;
using test::Fixture;
using test::part;
using test::project;
using testing::FakeReply;

constexpr std::string_view kPath = "/api/v1/reports";

// One project with one part, enough for a finished scan to have something to report.
std::vector<scanner::ScanItem> findings() {
  return {project("/home/u/code/app", {part("/home/u/code/app/node_modules", 1000, Risk::Safe)}, {"node"})};
}

TEST(SendReport, PostsTheCompactReportAndRecordsTheSend) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(201, "{}"));
  f.finish_scan(findings());
  // A count other than 0 shows both halves of the exchange: it must appear in the body and be gone
  // from the stored tally afterwards.
  f.svc->reports->state.with_locked([](service::ReportsState& s) { s.tally.plans = 3; });

  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);

  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kPath);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), std::string(core::http_user_agent()));

  const service::ReportsState state = f.state();
  ASSERT_TRUE(state.install.has_value());
  EXPECT_TRUE(service::is_report_id(*state.install));
  service::Tally sent_tally;
  sent_tally.plans = 3;
  // Builds the report a second time from the same scan, id and tally. The body can be compared as
  // text only because the machine facts are fixed; readings from the real system could differ
  // between the two builds.
  const auto expected = last_scan_report(*f.svc, state.install, sent_tally, test::fixed_facts());
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(request.body, report_to_json(*expected));
  EXPECT_EQ(testing::read_file(f.data() / "last-report.json"), request.body);

  EXPECT_EQ(state.day, f.world->wall_ms / 86'400'000);
  EXPECT_EQ(state.sent_today, 1u);
  EXPECT_EQ(state.last_sent_ms, f.world->wall_ms);
  EXPECT_FALSE(state.last_failed);
  EXPECT_EQ(state.tally, service::Tally{}) << "the sent counts are taken off";
  // The state is saved under the same lock that changes it, so the file must read back equal to
  // memory.
  EXPECT_EQ(service::load_reports_state(f.data()), state);
  EXPECT_FALSE(f.svc->reports->busy.load());
}

TEST(SendReport, CountsTheReportsOfOneDay) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(200, ""));
  f.finish_scan(findings());
  const std::uint64_t day = f.world->wall_ms / 86'400'000;
  // Seeds the day before with 7 sends. The first send must start again at 1 instead of going on to
  // 8.
  f.svc->reports->state.with_locked([&](service::ReportsState& s) {
    s.day = day - 1;
    s.sent_today = 7;
  });
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  EXPECT_EQ(f.state().sent_today, 1u);
  EXPECT_EQ(f.state().day, day);
  // One second later must still be the same day for the count to reach 2; a starting clock within
  // a second of midnight would break this expectation.
  f.world->wall_ms += 1000;
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  EXPECT_EQ(f.state().sent_today, 2u);
  EXPECT_EQ(f.state().last_sent_ms, f.world->wall_ms);
}

// One server behaviour and what must follow from it. The number of requests also fixes the number
// of waits, which is one less.
struct AnswerCase {
  std::string name;
  FakeReply first;
  std::optional<FakeReply> after_wait;  // the reply once the retry wait is over
  SendOutcome outcome;
  std::size_t requests;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, OneRetryAfterTheDelayOnNoAnswerOr5xx) {
  Fixture f;
  f.server.on("POST", std::string(kPath), GetParam().first);
  // Swaps the reply between the two posts. Without a second reply the first one stays in place and
  // answers the retry as well.
  if (GetParam().after_wait) f.on_retry = [&] { f.server.on("POST", std::string(kPath), *GetParam().after_wait); };
  f.finish_scan(findings());

  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), GetParam().outcome);
  EXPECT_EQ(f.server.requests().size(), GetParam().requests);
  // Parentheses matter here: they make requests - 1 copies of 30 seconds, so two requests expect
  // one wait and a single request expects an empty list. Braces could be read as a list of two
  // elements.
  const std::vector<std::chrono::milliseconds> waits(GetParam().requests - 1, 30s);
  EXPECT_EQ(f.waits, waits);
  // A failure is recorded just as a success is, but it sets neither the time of the last send nor
  // the last-report file.
  const bool sent = GetParam().outcome == SendOutcome::Sent;
  EXPECT_EQ(f.state().last_failed, !sent);
  EXPECT_EQ(f.state().last_sent_ms.has_value(), sent);
  EXPECT_EQ(std::filesystem::exists(f.data() / "last-report.json"), sent);
  EXPECT_EQ(service::load_reports_state(f.data()), f.state());
}

// The 503 replies and the closed connection lead to a second request, while 429 and 301 end the
// attempt after one. The 301 case also needs the HTTP agent to hand the redirect back instead of
// following it, or the request count would differ.
INSTANTIATE_TEST_SUITE_P(
    Server, Answers,
    ::testing::Values(AnswerCase{"Accepted", FakeReply::text(201, ""), std::nullopt, SendOutcome::Sent, 1},
                      AnswerCase{"ThenAccepted", FakeReply::text(503, ""), FakeReply::text(201, ""), SendOutcome::Sent,
                                 2},
                      AnswerCase{"UnavailableTwice", FakeReply::text(503, ""), std::nullopt, SendOutcome::Failed, 2},
                      AnswerCase{"TooMany", FakeReply::text(429, ""), std::nullopt, SendOutcome::Failed, 1},
                      AnswerCase{"Redirect", FakeReply::text(301, ""), std::nullopt, SendOutcome::Failed, 1},
                      AnswerCase{"ClosedWithoutAReply", FakeReply::close_without_reply(), FakeReply::text(202, ""),
                                 SendOutcome::Sent, 2}),
    [](const auto& info) { return info.param.name; });

// The retry is accepted, so the outcome is Sent, but the state no longer holds the id that went
// out. Recording the send anyway would bring back a state and files that the user had just
// removed.
TEST(SendReport, ReportsTurnedOffWhileInFlightChangeNothing) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(503, ""));
  f.on_retry = [&] {
    // What turning reports off does to the state and its files.
    f.svc->reports->state.set(service::ReportsState{});
    std::filesystem::remove(f.data() / "reports.json");
    f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  };
  f.finish_scan(findings());
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  EXPECT_EQ(f.state(), service::ReportsState{});
  EXPECT_FALSE(std::filesystem::exists(f.data() / "reports.json"));
  EXPECT_FALSE(std::filesystem::exists(f.data() / "last-report.json"));
}

// The failing side of the same rule: both posts get 503, yet last_failed stays false because the
// id was cleared during the wait.
TEST(SendReport, AFailureAfterTheIdChangedLeavesTheStateAlone) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(503, ""));
  f.on_retry = [&] { f.svc->reports->state.with_locked([](service::ReportsState& s) { s.install.reset(); }); };
  f.finish_scan(findings());
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Failed);
  EXPECT_FALSE(f.state().last_failed);
}

// The attempt copies 1 plan and npm {1, 10}, and the hook then adds 2 plans and 1 npm item. Taking
// off the copy leaves 3 - 1 = 2 plans and npm {2 - 1, 10 - 10}, an entry that stays because its
// count is still 1, although its bytes are 0.
TEST(SendReport, CountsAddedWhileSendingSurvive) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(503, ""));
  f.on_retry = [&] {
    f.svc->reports->state.with_locked([](service::ReportsState& s) {
      s.tally.plans += 2;
      s.tally.cleaned["npm"].n += 1;
    });
    f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  };
  f.svc->reports->state.with_locked([](service::ReportsState& s) {
    s.tally.plans = 1;
    s.tally.cleaned["npm"] = {1, 10};
  });
  f.finish_scan(findings());
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  EXPECT_EQ(f.state().tally.plans, 2u);
  EXPECT_EQ(f.state().tally.cleaned.at("npm"), (service::CleanedCount{1, 0}));
}

TEST(SendReport, SkippedWhileAnotherAttemptRuns) {
  Fixture f;
  f.finish_scan(findings());
  // Stands in for a running attempt. The skipped call must leave before it makes an id or sends a
  // request, and must not clear a flag it did not set.
  f.svc->reports->busy.store(true);
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Skipped);
  EXPECT_TRUE(f.svc->reports->busy.load()) << "the running attempt still owns the flag";
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_FALSE(f.state().install.has_value());
}

// With sending off, both senders return before they claim the busy flag, so the flag stays clear
// and no id is made.
TEST(SendReport, ScanRootsFromTheEnvironmentTurnSendingOff) {
  Fixture f(/*roots_override=*/true);
  f.finish_scan(findings());
  service::ScanFacts stopped = test::finished_facts();
  stopped.ended = "stopped";
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Skipped);
  EXPECT_EQ(report_stopped_scan(stopped, *f.svc, *f.svc->reports, f.seams), SendOutcome::Skipped);
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_FALSE(f.state().install.has_value());
  EXPECT_FALSE(f.svc->reports->busy.load());
}

// The attempt claims the flag and makes the id, then finds no scan to build from. The guard must
// release the flag on this early return too, or later attempts would be skipped.
TEST(SendReport, NothingWithoutAFinishedScan) {
  Fixture f;
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Nothing);
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_TRUE(f.state().install.has_value()) << "the id is made before the report is built";
  EXPECT_FALSE(f.svc->reports->busy.load());
}

// The 4 undos must stay for the next report of a finished scan. The stopped report carries 0 and
// so takes nothing off, though it still counts as a send of the day.
TEST(SendStoppedScan, SendsAnEmptyTallyAndKeepsTheStoredOne) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  f.svc->reports->state.with_locked([](service::ReportsState& s) { s.tally.undos = 4; });
  service::ScanFacts stopped = test::finished_facts();
  stopped.ended = "failed";
  stopped.items = 0;
  EXPECT_EQ(report_stopped_scan(stopped, *f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = core::parse_json(requests.front().body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["activity"]["undos"], 0);
  EXPECT_EQ((*body)["scan"]["run"]["ended"], "failed");
  EXPECT_TRUE((*body)["scan"]["engines"].empty());
  EXPECT_EQ(f.state().tally.undos, 4u);
  EXPECT_EQ(f.state().sent_today, 1u);
}

// The slash and tilde in the end word reach the report outside its project list. The server would
// accept a post, so an empty request list shows that the check came first. Holding a report back
// is not a failed send, so last_failed stays false.
TEST(SendStoppedScan, AReportWithAPathCharacterIsNotSent) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  service::ScanFacts stopped = test::finished_facts();
  stopped.ended = "stopped/~";
  EXPECT_EQ(report_stopped_scan(stopped, *f.svc, *f.svc->reports, f.seams), SendOutcome::Nothing);
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_FALSE(f.state().last_failed);
}

TEST(SendReport, ALastReportThatCannotBeWrittenStillCountsTheSend) {
  Fixture f;
  f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  f.finish_scan(findings());
  // The object has to stay in scope for the whole attempt. It names only the last-report file,
  // whose write result the attempt ignores, so the day's count must still go up.
  const core::FailWritesForTesting failing("last-report.json", EIO);
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  EXPECT_EQ(f.state().sent_today, 1u);
  EXPECT_FALSE(std::filesystem::exists(f.data() / "last-report.json"));
}

// The scan service starts the installed senders: the report of a finished
// scan with its findings, then that of a scan that was stopped.
TEST(SendReport, InstalledSendersRunAfterScansEnd) {
  auto fake = std::make_shared<service::test::FakeEngines>();
  fake->final_items = {service::test::finding("/home/a")};
  Fixture f(/*roots_override=*/false, fake);
  f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  install(*f.svc, f.seams);
  // Waits for the count and for the flag. The count rises inside the state lock, before the guard
  // clears busy; a scan that ended in that gap would have its report skipped, and the next
  // expected count would never come.
  auto sent = [&](std::uint32_t n) {
    return service::test::eventually([&] { return f.state().sent_today == n && !f.svc->reports->busy.load(); });
  };

  service::start_scan(f.svc, {}, nullptr, service::Trigger::rescan);
  ASSERT_TRUE(sent(1));
  auto body = core::parse_json(f.server.requests().at(0).body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["scan"]["run"]["ended"], "finished");
  EXPECT_EQ((*body)["scan"]["projects"], 1);

  // Holds the second scan in its walk so that the cancel arrives while it runs. With the gate open
  // the scan could finish first and send the report of a finished scan instead.
  fake->walk_gate.shut();
  const std::uint64_t id = service::start_scan(f.svc, {}, nullptr, service::Trigger::rescan);
  // Cancels only once an engine is known to be at work, so the scan has really begun.
  ASSERT_TRUE(service::test::eventually([&] { return fake->in_flight.load() > 0; }));
  service::scan_cancel(*f.svc, id);
  ASSERT_TRUE(sent(2));
  body = core::parse_json(f.server.requests().at(1).body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["scan"]["run"]["ended"], "stopped");
  // The fake engines still offer a finding, but the report of a stopped scan is built without any,
  // hence 0 projects.
  EXPECT_EQ((*body)["scan"]["projects"], 0);
  ASSERT_TRUE(service::test::settled(f.svc, fake.get()));
}

struct SubtractCase {
  std::string name;
  service::Tally stored, sent, left;
};

class Subtract : public ::testing::TestWithParam<SubtractCase> {};

TEST_P(Subtract, TakesTheSentCountsOff) {
  // Works on a copy, because the subtraction changes its first argument and the test parameter is
  // const.
  service::Tally stored = GetParam().stored;
  tally_subtract(stored, GetParam().sent);
  EXPECT_EQ(stored, GetParam().left);
}

// Puts one number into all five plain counters, so a field left out of the subtraction shows up as
// a difference.
service::Tally tally(std::uint64_t plans, std::map<std::string, service::CleanedCount> cleaned = {},
                     std::map<std::string, std::uint64_t> refused = {}) {
  service::Tally t;
  t.plans = plans;
  t.cleans = plans;
  t.undos = plans;
  t.free_now = plans;
  t.organized = plans;
  t.cleaned = std::move(cleaned);
  t.refused = std::move(refused);
  return t;
}

// In the category case npm goes at 2 - 2 = 0 despite its 6 bytes left, pip has no sent counterpart
// and stays, and go is not added. In the codes case in_use keeps 2 - 1 = 1, gone stops at 0 and is
// removed, and other is not added.
INSTANTIATE_TEST_SUITE_P(
    Tallies, Subtract,
    ::testing::Values(SubtractCase{"MoreSentThanStored", tally(3), tally(5), tally(0)},
                      SubtractCase{"LaterCountsSurvive", tally(7), tally(5), tally(2)},
                      SubtractCase{"CategoryReachingZeroGoes", tally(1, {{"npm", {2, 10}}, {"pip", {1, 5}}}),
                                   tally(1, {{"npm", {2, 4}}, {"go", {1, 1}}}), tally(0, {{"pip", {1, 5}}})},
                      SubtractCase{"CodesReachingZeroGo", tally(0, {}, {{"in_use", 2}, {"gone", 1}}),
                                   tally(0, {}, {{"in_use", 1}, {"gone", 3}, {"other", 1}}),
                                   tally(0, {}, {{"in_use", 1}})}),
    [](const auto& info) { return info.param.name; });

// Pairs the raw text of a state file with the state that loading it must give.
struct StateFileCase {
  std::string name;
  std::string text;
  service::ReportsState state;
};

class StateFile : public ::testing::TestWithParam<StateFileCase> {};

TEST_P(StateFile, ReadsStrictly) {
  Fixture f;
  // The folder must exist before the file is opened, since an output stream does not create
  // missing parents and would fail without a word.
  std::filesystem::create_directories(f.data());
  { std::ofstream(f.data() / "reports.json") << GetParam().text; }
  EXPECT_EQ(service::load_reports_state(f.data()), GetParam().state);
}

// A default state apart from the day and the id. The tables use day 5 to show that a file was read
// and day 0 to show that it was rejected.
service::ReportsState with(std::uint64_t day, std::optional<std::string> install = std::nullopt) {
  service::ReportsState s;
  s.day = day;
  s.install = std::move(install);
  return s;
}

// An id in the accepted form: 32 hexadecimal digits in lower case.
const std::string kSendId = "0123456789abcdef0123456789abcdef";

// Two degrees of strictness are kept apart. An id of the wrong form is dropped by itself and day 5
// survives, while a repeated member, a count without its bytes, a negative day or broken JSON
// discards the whole file and leaves the defaults.
INSTANTIATE_TEST_SUITE_P(
    Files, StateFile,
    ::testing::Values(
        StateFileCase{"Whole", R"({"install":")" + kSendId + R"(","day":5,"sent_today":0,"last_sent_ms":null,
                      "last_failed":false,"tally":{}})",
                      with(5, kSendId)},
        StateFileCase{"UpperCaseIdDropped", R"({"install":"0123456789ABCDEF0123456789ABCDEF","day":5})", with(5)},
        StateFileCase{"ShortIdDropped", R"({"install":"abc","day":5})", with(5)},
        StateFileCase{"MissingMembersDefault", R"({"day":5})", with(5)},
        StateFileCase{"UnknownMembersIgnored", R"({"day":5,"colour":"red"})", with(5)},
        StateFileCase{"MemberTwice", R"({"day":5,"day":6})", with(0)},
        StateFileCase{"CountWithoutBytes", R"({"day":5,"tally":{"cleaned":{"npm":{"n":1}}}})", with(0)},
        StateFileCase{"NegativeDay", R"({"day":-1})", with(0)}, StateFileCase{"NotJson", "{", with(0)}),
    [](const auto& info) { return info.param.name; });

TEST(StateFile, ADroppedIdIsMadeAnewByTheNextAttempt) {
  Fixture f;
  std::filesystem::create_directories(f.data());
  { std::ofstream(f.data() / "reports.json") << R"({"install":"0123456789ABCDEF0123456789ABCDEF","sent_today":2})"; }
  // Loads the service again, because the one the fixture made does not have the file written just
  // above.
  f.svc =
      service::load_scan_service(f.data(), nullptr, f.temp / "home", std::nullopt, service::test::fake_seams(f.world));
  // The new service has its own report holder, so it must be pointed at the fake server before
  // anything is sent.
  f.svc->reports->server_base.set(f.server.base_url());
  f.server.on("POST", std::string(kPath), FakeReply::text(201, ""));
  f.finish_scan(findings());
  EXPECT_EQ(report_after_scan(*f.svc, *f.svc->reports, f.seams), SendOutcome::Sent);
  // The upper-case id was dropped on loading, so the attempt found none and had to make one in the
  // accepted form.
  ASSERT_TRUE(f.state().install.has_value());
  EXPECT_TRUE(service::is_report_id(*f.state().install));
}

}  // namespace
}  // namespace kestu::reports
