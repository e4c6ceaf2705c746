// Scan runs with fake engines: the streamed batches, the final pieces, what
// is published and saved, and the life of a run (start, supersede, cancel,
// quit, failure, reports).
#include "service/scan_run.h"

#include "core/json_reader.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/fake_engines.h"
#include "service/lifecycle.h"
#include "service/sample_rows.h"
#include "service/status.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestu::service {
namespace {

using scanner::Engine;
using scanner::ScanItem;
using test::eventually;
using test::finding;
using testing::ScopedEnv;
using testing::TempDir;

// A sent message reduced to what the tests compare. Findings are kept as their ids alone, and
// `disk` says whether the message carried disk figures, not what they were.
struct Batch {
  std::uint64_t scanId = 0;
  std::vector<std::string> upserts;
  std::vector<std::string> removals;
  std::string phase;
  std::uint64_t files = 0;
  bool disk = false;
};

// Parses one message into a Batch. The check on the JSON is an EXPECT because a fatal assertion
// cannot be used in a function that returns a value; on bad JSON the test is already marked failed
// and an empty Batch (scan 0, no phase) comes back, so nothing dereferences the failed result.
Batch read_batch(const std::string& text) {
  auto json = core::parse_json(text);
  EXPECT_TRUE(json) << text;
  Batch batch;
  if (!json) return batch;
  batch.scanId = (*json)["scanId"].get<std::uint64_t>();
  for (const auto& item : (*json)["upserts"]) batch.upserts.push_back(item["id"].get<std::string>());
  for (const auto& id : (*json)["removals"]) batch.removals.push_back(id.get<std::string>());
  batch.phase = (*json)["progress"]["phase"].get<std::string>();
  batch.files = (*json)["progress"]["filesScanned"].get<std::uint64_t>();
  batch.disk = !(*json)["disk"].is_null();
  return batch;
}

std::vector<Batch> batches(const test::RecordingChannel& channel) {
  std::vector<Batch> out;
  for (const auto& message : channel.messages()) out.push_back(read_batch(message));
  return out;
}

// Findings whose ids are /home/p0 up to /home/p(n-1). The number in the id is the position in the
// list, which lets the piece tests work out from a piece's first and last id where it was cut.
std::vector<ScanItem> numbered(std::size_t n) {
  std::vector<ScanItem> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(finding("/home/p" + std::to_string(i)));
  return items;
}

// A service loaded over temporary data and home folders, with the engines replaced by fakes. The
// test and the service share the fakes, so a test can hold a run at a gate, look at the service
// meanwhile, and then let the run go on.
class ScanRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seams = test::fake_seams(world);
    seams.engines = fake;
    svc = load_scan_service(data.path(), nullptr, home.path(), roots, std::move(seams));
  }
  // The order matters. The gates are opened first, since a run held at a shut gate would keep the
  // service from settling. The excluded folders and the rules switched off are set through free
  // functions that take no service, so they are reset for the next test, and after the runs have
  // ended, so that no run sees them change.
  void TearDown() override {
    if (fake) {
      fake->walk_gate.open();
      fake->caches_gate.open();
    }
    EXPECT_TRUE(test::settled(svc, fake.get()));
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }

  std::uint64_t start(std::shared_ptr<BatchChannel> channel = nullptr, ScanScope scope = {},
                      Trigger trigger = Trigger::launch) {
    return start_scan(svc, scope, std::move(channel), trigger);
  }
  // Reads the file anew on each call, so the tests see what was really written to disk and not a
  // copy in memory.
  std::vector<ScanRecord> history() { return read_scan_history(svc->history.path); }
  // Waits for the run to end and its record to be written.
  void wait_for_records(std::size_t n) {
    // At least n, so a surplus record does not make the wait time out; tests that need an exact
    // count check it themselves. The record alone does not show that the run's thread is done,
    // hence the second wait for the service to settle.
    ASSERT_TRUE(eventually([&] { return history().size() >= n; }));
    ASSERT_TRUE(test::settled(svc, fake.get()));
  }

  TempDir data;
  TempDir home;
  // Handed to load_scan_service in SetUp, so a fixture that wants other roots has to fill it
  // before calling the base SetUp. Empty means no override.
  std::optional<std::vector<fs::path>> roots;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::shared_ptr<test::FakeEngines> fake = std::make_shared<test::FakeEngines>();
  std::shared_ptr<ScanService> svc;
};

TEST_F(ScanRunTest, StreamsProvisionalProjectsWhileTheWalkRunsAndSendsOnlyWhatChanged) {
  fake->walk_gate.shut();
  fake->changed_groups = {"/home/a"};
  fake->provisional = {finding("/home/a")};
  ScanItem changed = finding("/home/b");
  // `changed` is copied into the final findings before its size is set to 5 and into the
  // provisional ones after. /home/b therefore streams with 5 bytes and ends with its original
  // size, while /home/a is the same in both.
  fake->final_items = {finding("/home/a"), changed};
  changed.bytes = 5;
  fake->provisional.push_back(changed);
  auto channel = std::make_shared<test::RecordingChannel>(1);
  const auto id = start(channel);
  ASSERT_TRUE(eventually([&] { return svc->sent_ids.snapshot().size() == 2; }));
  EXPECT_EQ(svc->sent_ids.snapshot(), (std::unordered_set<std::string>{"/home/a", "/home/b"}));
  // Two more messages are awaited after both findings have streamed and while the walk is still
  // held. This guarantees rounds with nothing new to send, without which the check for empty later
  // batches could pass on no batches at all.
  const std::size_t streamed = channel->messages().size();
  ASSERT_TRUE(eventually([&] { return channel->messages().size() >= streamed + 2; }));
  fake->walk_gate.open();
  wait_for_records(1);

  const auto sent = batches(*channel);
  // The messages counted while streaming, the two awaited after them, and the final one.
  ASSERT_GE(sent.size(), streamed + 3);
  // The rounds before the walk found anything carry only the progress; the
  // first with findings carries both, and later rounds nothing unchanged.
  const auto with_findings =
      std::find_if(sent.begin(), sent.end(), [](const Batch& batch) { return !batch.upserts.empty(); });
  ASSERT_NE(with_findings, sent.end());
  const auto first = static_cast<std::size_t>(with_findings - sent.begin());
  EXPECT_EQ(sent[first].upserts, (std::vector<std::string>{"/home/a", "/home/b"}));
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].scanId, id);
    EXPECT_EQ(sent[i].phase, "size");
    EXPECT_FALSE(sent[i].disk);
    // The files count is checked from the first batch with findings on, because an earlier round
    // may run before the walk has counted anything.
    if (i >= first) {
      EXPECT_EQ(sent[i].files, 7u);
    }
    if (i != first) {
      EXPECT_TRUE(sent[i].upserts.empty()) << i;
    }
  }
  // The final batch carries only the finding that changed since it streamed.
  EXPECT_EQ(sent.back().phase, "done");
  EXPECT_EQ(sent.back().upserts, (std::vector<std::string>{"/home/b"}));
  EXPECT_TRUE(sent.back().disk);
  EXPECT_TRUE(svc->sent_ids.snapshot().empty());
  EXPECT_EQ(svc->items.snapshot(), fake->final_items);
}

TEST_F(ScanRunTest, EveryTenthRoundPublishesTheFilesCountAndRefreshesTheTray) {
  fake->walk_gate.shut();
  // The hook refers to this local, so the run has to be over before the test body returns; the
  // wait at the end sees to that.
  std::atomic<int> refreshes{0};
  set_refresh_hook(*svc, [&] { refreshes.fetch_add(1); });
  start();  // no window: the rounds still count
  // The walk is held, so these refreshes come from the rounds and not from the run's end. The
  // checks that follow read the service while the run is still counted as running.
  ASSERT_TRUE(eventually([&] { return refreshes.load() >= 2; }));
  EXPECT_EQ(svc->files_scanned.load(), 7u);
  EXPECT_EQ(svc->running->load(), 1u);
  EXPECT_TRUE(scan_state_flags(*svc).scanning);
  fake->walk_gate.open();
  wait_for_records(1);
  EXPECT_EQ(svc->running->load(), 0u);
}

struct PieceCase {
  std::size_t upserts;
  std::vector<std::size_t> sizes;  // of the final batches, the "done" one last
};

class FinalPieces : public ScanRunTest, public ::testing::WithParamInterface<PieceCase> {};

// With 1201 findings, `end` starts at 1201 and the first piece must be p701 to p1200. `end` then
// drops to 701 for p201 to p700, and to 201 for p0 to p200, which travels in the "done" batch.
// Each piece keeps the list's order inside; the pieces themselves run from back to front.
TEST_P(FinalPieces, AreCutFromTheEndOfTheList) {
  fake->final_items = numbered(GetParam().upserts);
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel);
  wait_for_records(1);
  // The rounds during the walk may send batches that hold progress alone. No provisional findings
  // are set here, so a batch with upserts belongs to the final pieces; the "done" batch is taken
  // even when empty, which the case of 0 findings needs.
  std::vector<Batch> finals;
  for (auto& batch : batches(*channel))
    if (!batch.upserts.empty() || batch.phase == "done") finals.push_back(batch);
  ASSERT_EQ(finals.size(), GetParam().sizes.size());
  std::size_t end = GetParam().upserts;
  for (std::size_t i = 0; i < finals.size(); ++i) {
    const bool last = i + 1 == finals.size();
    EXPECT_EQ(finals[i].phase, last ? "done" : "size");
    EXPECT_EQ(finals[i].disk, last);
    ASSERT_EQ(finals[i].upserts.size(), GetParam().sizes[i]);
    if (!finals[i].upserts.empty()) {
      EXPECT_EQ(finals[i].upserts.front(), "/home/p" + std::to_string(end - GetParam().sizes[i]));
      EXPECT_EQ(finals[i].upserts.back(), "/home/p" + std::to_string(end - 1));
    }
    end -= GetParam().sizes[i];
  }
}

// The sizes sit on the edges of the 500 limit: exactly 500 fits into the "done" batch, 501 sends
// p1 to p500 first and leaves p0 for "done", and an empty list still gives one "done" batch.
INSTANTIATE_TEST_SUITE_P(Sizes, FinalPieces,
                         ::testing::Values(PieceCase{1201, {500, 500, 201}}, PieceCase{500, {500}},
                                           PieceCase{501, {500, 1}}, PieceCase{0, {0}}),
                         [](const auto& info) { return "upserts_" + std::to_string(info.param.upserts); });

TEST_F(ScanRunTest, TheFirstBatchWithFindingsIsTracedOnceWithItsCount) {
  // 1200 findings go out as 500, 500 and 200, so the expected count of 500 tells the first piece
  // from the whole list, and a second trace line would show if later pieces were traced too.
  fake->final_items = numbered(1200);
  auto channel = std::make_shared<test::RecordingChannel>(1);
  ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  const auto id = start(channel);
  // The result is kept and asserted later, so that the capture of stderr is closed first. Leaving
  // the test with it open would make the next test that captures stderr abort.
  const bool ended = eventually([&] { return history().size() == 1; });
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  const std::string line = fmt::format("scan {}: first findings sent to the window after ", id);
  const auto at = traced.find(line);
  ASSERT_NE(at, std::string::npos) << traced;
  EXPECT_EQ(traced.find(line, at + 1), std::string::npos) << traced;
  // Searched from the start of the traced line, because the milliseconds between the two fixed
  // parts differ from run to run.
  EXPECT_NE(traced.find(" ms (500 findings)\n", at), std::string::npos) << traced;
}

TEST_F(ScanRunTest, PublishesTheFindingsListsWhatIsGoneSavesTheIndexAndWritesTheRecord) {
  // The findings of an earlier scan. /home/gone is missing from the new ones and must be listed as
  // a removal; /home/kept is in both and must not be.
  svc->items.set({finding("/home/gone"), finding("/home/kept")});
  fake->final_items = {finding("/home/kept"), finding("/home/new")};
  fake->caches_out.groups = {finding("cache:npm", Engine::caches, 3000)};
  fake->caches_out.commands["cmd:brew"] = {.path = "/x", .argv = {"/bin/true"}};
  fake->system_out.groups = {finding("system:sim", Engine::system, 2000)};
  fake->system_out.commands["cmd:simctl"] = {.path = "/y", .argv = {"/bin/false"}};
  fake->apps_out.groups = {finding("apps:app:x", Engine::apps, 1500)};
  fake->apps_out.quit_first["/Applications/X.app"] = {"/Applications/X.app"};
  fake->executables = {"/Applications/X.app/Contents/MacOS/X"};
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel);
  wait_for_records(1);

  const auto done = batches(*channel).back();
  EXPECT_EQ(done.phase, "done");
  EXPECT_EQ(done.removals, (std::vector<std::string>{"/home/gone"}));
  std::vector<std::string> ids;
  // Compared in order: projects first, then caches, system and applications, the order in which
  // the engines are evaluated.
  for (const auto& item : svc->items.snapshot()) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"/home/kept", "/home/new", "cache:npm", "system:sim", "apps:app:x"}));
  EXPECT_EQ(fake->caches_homes, (std::vector<fs::path>{home.path()}));
  // One command from the caches engine and one from the system engine, merged into a single map.
  // The applications engine adds the one entry of `quit_first`.
  EXPECT_EQ(svc->plan_commands.snapshot().size(), 2u);
  EXPECT_EQ(svc->quit_first.snapshot().size(), 1u);
  // The applications engine is told what the others offer and what runs.
  ASSERT_TRUE(fake->apps_context);
  EXPECT_EQ(fake->apps_context->excluded_roots.size(), 4u);
  // The running program is known by its executable, /Applications/X.app/Contents/MacOS/X. X.app
  // counts as running because that path lies inside it; nothing lies inside Y.app.
  EXPECT_TRUE(fake->apps_context->is_running("/Applications/X.app"));
  EXPECT_FALSE(fake->apps_context->is_running("/Applications/Y.app"));
  EXPECT_TRUE(fs::exists(data / "index.bin"));
  EXPECT_EQ(svc->finished_generation.load(), svc->settings_generation.load());
  EXPECT_EQ(svc->last_scan_end_ms.load(), world->wall_ms);
  EXPECT_TRUE(svc->project_cache.snapshot());
  EXPECT_EQ(svc->running->load(), 0u);

  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ended, ScanOutcome::finished);
  EXPECT_EQ(records[0].files, 7u);
  EXPECT_EQ(records[0].folders, 3u);
  // The record's counts cover the project findings: two projects of 1000 bytes each give 2000. The
  // cache, system and application findings are left out here, though the report further down holds
  // all five.
  EXPECT_EQ(records[0].projects, 2u);
  EXPECT_EQ(records[0].items, 2u);
  EXPECT_EQ(records[0].canGoBytes, 2000u);
  EXPECT_EQ(records[0].ms.toStart, 10'000u);
  EXPECT_TRUE(records[0].firstOfRun);
  EXPECT_EQ(records[0].area, "home");
  EXPECT_EQ(records[0].roots, 1u);
  auto report = report_for_last_scan(*svc);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->facts.ended, "finished");
  EXPECT_TRUE(report->facts.windowAttached);
  EXPECT_EQ(report->items.size(), 5u);
}

TEST_F(ScanRunTest, TheRecordCountsTheCheckoutsOfOneRepositoryAsOneProject) {
  // Uses one string for the repository's key, path and the like, so two findings made with the
  // same `repo` are checkouts of one repository, whatever their own ids are.
  auto checkout = [](std::string id, const char* repo, bool linked) {
    auto item = finding(std::move(id));
    item.checkout =
        scanner::Checkout{.repo = repo, .repoPath = repo, .repoName = "app", .branch = "main", .linked = linked};
    return item;
  };
  // /home/app and /home/app-fix share a repository and count once, /home/lib counts once, and the
  // two findings without a checkout count one each: 1 + 1 + 2 = 4 projects. Items and bytes are
  // not merged, so they stay at five findings and 5 x 1000 bytes.
  fake->final_items = {checkout("/home/app", "/home/app", false), checkout("/home/app-fix", "/home/app", true),
                       checkout("/home/lib", "/home/lib", false), finding("/home/loose"), finding("/home/other")};
  start(std::make_shared<test::RecordingChannel>(1));
  wait_for_records(1);

  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].projects, 4u);
  EXPECT_EQ(records[0].items, 5u);
  EXPECT_EQ(records[0].canGoBytes, 5000u);
}

TEST_F(ScanRunTest, WalkErrorsAreCountedByClassInTheirOrder) {
  fake->walk_errors = {"Operation not permitted (os error 1)", "No such file or directory (os error 2)",
                       "Too many links (os error 31)"};
  start();
  wait_for_records(1);
  // The record keeps a class and a count for each error, with a text that fits no named class
  // under "other". The report keeps the full texts in the order in which the walk gave them.
  const std::map<std::string, std::uint64_t> expected{{"not_found", 1}, {"other", 1}, {"permission_denied", 1}};
  EXPECT_EQ(history()[0].unreadable, expected);
  EXPECT_EQ(report_for_last_scan(*svc)->facts.errors, fake->walk_errors);
}

TEST_F(ScanRunTest, ARunWithoutAWindowSendsNoBatchEvenWhenOneAttachesLater) {
  fake->walk_gate.shut();
  fake->changed_groups = {"/home/a"};
  fake->provisional = {finding("/home/a")};
  fake->final_items = {finding("/home/a")};
  start(nullptr);
  auto channel = std::make_shared<test::RecordingChannel>(1);
  // The channel is put in the service's slot while the walk is still held, so it is there for the
  // final batches. The run keeps to the channel it was started with, here none, and so sends
  // nothing to the new one; its findings are published and saved all the same.
  svc->batch_slot.set(channel);
  ASSERT_TRUE(eventually([&] { return !svc->running_scans.snapshot().empty(); }));
  fake->walk_gate.open();
  wait_for_records(1);
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(svc->items.snapshot(), fake->final_items);
  EXPECT_TRUE(fs::exists(data / "index.bin"));
  EXPECT_FALSE(report_for_last_scan(*svc)->facts.windowAttached);
}

TEST_F(ScanRunTest, AChannelThatFailsIsDroppedAndTheRunGoesOn) {
  fake->final_items = numbered(1200);
  auto channel = std::make_shared<test::FailingChannel>(4);
  // The channel is both in the service's slot and handed to the run. After the failed send the
  // slot must be empty, so that later runs do not take it up, while this run still publishes its
  // 1200 findings and ends as finished.
  svc->batch_slot.set(channel);
  start(channel);
  wait_for_records(1);
  EXPECT_FALSE(svc->batch_slot.snapshot());
  EXPECT_EQ(svc->items.snapshot().size(), 1200u);
  EXPECT_EQ(history()[0].ended, ScanOutcome::finished);
}

TEST_F(ScanRunTest, SampleRowsGoOnlyIntoTheBatchesOfATestRun) {
  ScopedEnv test_flag("KESTU_TEST", "1");
  fake->final_items = {finding("/home/real")};
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel, ScanScope{.rows = 10, .startedBy = std::nullopt});
  wait_for_records(1);
  const auto done = batches(*channel).back();
  // The one real finding, then what 10 asked rows turn into: 46 (36 more than asked) and a further
  // 19. The sample rows reach the window alone: the published findings hold the real one, and
  // neither an index nor a report comes from such a run, though its record is written.
  ASSERT_EQ(done.upserts.size(), 1u + 46 + 19);
  EXPECT_EQ(done.upserts[0], "/home/real");
  EXPECT_EQ(svc->items.snapshot(), fake->final_items);
  EXPECT_FALSE(fs::exists(data / "index.bin"));
  EXPECT_FALSE(report_for_last_scan(*svc));
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(ScanRunTest, SampleRowsOverSeveralPiecesArriveWholeAndInOrder) {
  ScopedEnv test_flag("KESTU_TEST", "1");
  fake->final_items = {finding("/home/real")};
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel, ScanScope{.rows = 1000, .startedBy = std::nullopt});
  wait_for_records(1);
  std::vector<Batch> finals;
  for (auto& batch : batches(*channel))
    if (!batch.upserts.empty() || batch.phase == "done") finals.push_back(batch);
  ASSERT_EQ(finals.size(), 3u);  // 1 + 1,036 + 19 findings: 500, 500 and 56
  std::vector<std::string> sent;
  // The pieces are cut from the end, so reading them backwards restores the list. Of the 1056
  // findings the first piece holds positions 556 to 1055, the second 56 to 555, and the "done"
  // batch 0 to 55 with the real finding in front.
  for (auto batch = finals.rbegin(); batch != finals.rend(); ++batch)
    sent.insert(sent.end(), batch->upserts.begin(), batch->upserts.end());
  std::vector<std::string> expected{"/home/real"};
  for (const auto& row : sample_rows(1000)) expected.push_back(row.id);
  EXPECT_EQ(sent, expected);
}

TEST_F(ScanRunTest, SampleRowsAreRefusedOutsideATestRun) {
  // All three are cleared so that values inherited from the environment the tests run in cannot
  // turn this into a test run.
  ScopedEnv test_flag("KESTU_TEST", std::nullopt);
  ScopedEnv roots_flag("KESTU_ROOTS", std::nullopt);
  ScopedEnv data_flag("KESTU_DATA_DIR", std::nullopt);
  EXPECT_EQ(sample_rows_asked(ScanScope{.rows = 10, .startedBy = std::nullopt}), std::nullopt);
  fake->final_items = {finding("/home/real")};
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel, ScanScope{.rows = 10, .startedBy = std::nullopt});
  wait_for_records(1);
  EXPECT_EQ(batches(*channel).back().upserts.size(), 1u);
  EXPECT_TRUE(fs::exists(data / "index.bin"));
}

TEST(ScanScopeReader, TakesAnObjectOrAnArray) {
  struct Case {
    const char* json;
    std::optional<std::uint32_t> rows;
    std::optional<Trigger> startedBy;
    const char* error = nullptr;
  };
  // An object may leave members out, set them to null or carry unknown ones. An array is read by
  // position, rows and then startedBy: one element is enough, none or three are refused.
  // 4294967296 is 2^32, one more than a 32-bit count can hold.
  const Case cases[] = {
      {"{}", std::nullopt, std::nullopt},
      {R"({"rows":10,"startedBy":"rescan","other":[1]})", 10, Trigger::rescan},
      {R"({"rows":null,"startedBy":null})", std::nullopt, std::nullopt},
      {"[null]", std::nullopt, std::nullopt},
      {R"([5,"after_undo"])", 5, Trigger::after_undo},
      {"[]", std::nullopt, std::nullopt, "invalid length 0, expected struct ScanScope with 2 elements"},
      {"[1,null,3]", std::nullopt, std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"({"rows":4294967296})", std::nullopt, std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"("x")", std::nullopt, std::nullopt, R"(invalid type: string "x", expected struct ScanScope)"},
  };
  for (const auto& c : cases) {
    auto scope = read_scan_scope(*core::parse_json(c.json));
    if (c.error) {
      EXPECT_EQ(scope.error(), c.error) << c.json;
      continue;
    }
    ASSERT_TRUE(scope) << c.json << ": " << scope.error();
    EXPECT_EQ(scope->rows, c.rows) << c.json;
    EXPECT_EQ(scope->startedBy, c.startedBy) << c.json;
  }
}

TEST(SampleRows, AreClampedAndOnlyForTestRuns) {
  ScopedEnv test_flag("KESTU_TEST", "1");
  // The largest 32-bit value gets through the reader, so the cap has to be applied here; a small
  // request such as 7 stays as it is.
  EXPECT_EQ(sample_rows_asked(ScanScope{.rows = 4'294'967'295u, .startedBy = std::nullopt}), kMaxSampleRows);
  EXPECT_EQ(sample_rows_asked(ScanScope{.rows = 7, .startedBy = std::nullopt}), 7u);
  EXPECT_EQ(sample_rows_asked(ScanScope{}), std::nullopt);
}

class RootsOverride : public ScanRunTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which passes the roots on when it loads the service.
    roots = std::vector<fs::path>{home.path()};
    ScanRunTest::SetUp();
  }
};

TEST_F(RootsOverride, LeavesOutCachesSystemAppsBigFilesTheUnreadableCheckAndTheIndex) {
  fake->final_items = {finding("/home/project")};
  fake->caches_out.groups = {finding("cache:npm", Engine::caches)};
  fake->system_out.groups = {finding("system:sim", Engine::system)};
  fake->apps_out.groups = {finding("apps:app:x", Engine::apps)};
  // Large and last modified at time 0, so on size and age it would be offered in a run without the
  // override. The fakes above likewise all have findings to give, which makes their absence from
  // the result meaningful. The caches engine is still called, but with a home that does not exist.
  fake->big_files = {{.path = home / "movie.mp4", .allocated = 900'000'000, .modified = 0}};
  svc->unreadable.set({"~/Documents"});
  start();
  wait_for_records(1);
  EXPECT_EQ(svc->items.snapshot(), fake->final_items);
  EXPECT_EQ(fake->caches_homes, (std::vector<fs::path>{"/nonexistent"}));
  EXPECT_EQ(fake->system_calls.load(), 0);
  EXPECT_EQ(fake->apps_calls.load(), 0);
  EXPECT_EQ(svc->unreadable.snapshot(), (std::vector<std::string>{"~/Documents"}));
  EXPECT_FALSE(fs::exists(data / "index.bin"));
  EXPECT_EQ(history()[0].ended, ScanOutcome::finished);
}

TEST_F(ScanRunTest, BigFilesAreOfferedWhenBigAndOldEnough) {
  // File times are in seconds while the clock gives milliseconds. Both files have the same size,
  // so age alone decides: 200 days is old enough, just now is not. Both stay in the stored
  // candidates, though one is offered.
  const std::int64_t now = static_cast<std::int64_t>(world->wall_ms / 1000);
  fake->big_files = {{.path = home / "Movies/old.mp4", .allocated = 600'000'000, .modified = now - 200 * 86'400},
                     {.path = home / "Movies/new.mp4", .allocated = 600'000'000, .modified = now}};
  start();
  wait_for_records(1);
  const auto items = svc->items.snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, "files:big-videos");
  ASSERT_EQ(items[0].items.size(), 1u);
  EXPECT_EQ(items[0].items[0].path, "~/Movies/old.mp4");
  EXPECT_EQ(svc->big_file_candidates.snapshot(), fake->big_files);
}

TEST_F(ScanRunTest, TwoQuickStartsGiveStoppedThenFinished) {
  fake->walk_gate.shut();
  fake->final_items = {finding("/home/a")};
  auto first_channel = std::make_shared<test::RecordingChannel>(1);
  auto second_channel = std::make_shared<test::RecordingChannel>(2);
  const auto first = start(first_channel);
  const auto first_token = svc->scan_token.snapshot();
  const auto second = start(second_channel);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(first_token->cancelled.load());
  EXPECT_EQ(svc->scan_token.snapshot()->cancelled.load(), false);
  EXPECT_NE(svc->scan_token.snapshot(), first_token);
  // The gate is still shut, so the second run is held in its walk and this first record must come
  // from the superseded run. It also shows that a cancelled run gets out of the walk without
  // waiting for the gate.
  ASSERT_TRUE(eventually([&] { return history().size() == 1; }));
  fake->walk_gate.open();
  wait_for_records(2);

  const auto records = history();
  ASSERT_EQ(records.size(), 2u);
  // The records are told apart by `firstOfRun` and not by their place in the file.
  for (const auto& record : records) {
    // Only the first start of the process is the first of its run.
    EXPECT_EQ(record.ended, record.firstOfRun ? ScanOutcome::stopped : ScanOutcome::finished);
  }
  EXPECT_EQ(svc->running->load(), 0u);
  for (const auto& batch : batches(*first_channel)) EXPECT_EQ(batch.scanId, first);
  for (const auto& batch : batches(*second_channel)) EXPECT_EQ(batch.scanId, second);
  EXPECT_EQ(batches(*second_channel).back().phase, "done");
  for (const auto& batch : batches(*first_channel)) EXPECT_NE(batch.phase, "done");
}

TEST_F(ScanRunTest, CancellingDuringTheWalkLeavesFindingsIndexAndWatcherAlone) {
  fake->walk_gate.shut();
  fake->final_items = {finding("/home/new")};
  svc->items.set({finding("/home/old")});
  const auto id = start(std::make_shared<test::RecordingChannel>(1));
  // Taken before the cancel, which empties the service's slot; the token itself has to be kept to
  // see that it was cancelled.
  const auto token = svc->scan_token.snapshot();
  scan_cancel(*svc, id - 1);  // stale: nothing changes
  EXPECT_EQ(svc->scan_id.load(), id);
  EXPECT_FALSE(token->cancelled.load());
  EXPECT_EQ(svc->scan_token.snapshot(), token);
  scan_cancel(*svc, id);
  // Cancelling moves the current id on by one, so the run's own id is no longer the current one
  // and a second cancel with it would be stale.
  EXPECT_EQ(svc->scan_id.load(), id + 1);
  EXPECT_TRUE(token->cancelled.load());
  EXPECT_FALSE(svc->scan_token.snapshot());
  wait_for_records(1);
  EXPECT_EQ(history()[0].ended, ScanOutcome::stopped);
  EXPECT_EQ(svc->items.snapshot(), (std::vector<ScanItem>{finding("/home/old")}));
  EXPECT_FALSE(fs::exists(data / "index.bin"));
  EXPECT_FALSE(svc->project_cache.snapshot());
  EXPECT_FALSE(svc->watcher.snapshot());
  EXPECT_EQ(svc->running->load(), 0u);
}

TEST_F(ScanRunTest, QuittingDuringAScanWritesExactlyOneQuitRecord) {
  fake->walk_gate.shut();
  start();
  ASSERT_TRUE(eventually([&] { return !svc->running_scans.snapshot().empty(); }));
  write_quit_records(*svc);
  fake->walk_gate.open();
  // The quit record is already in the file, so waiting for a record would prove nothing. Once the
  // service has settled, a count of one shows that the run did not add a record of its own on its
  // way out.
  ASSERT_TRUE(test::settled(svc, fake.get()));
  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ended, ScanOutcome::quit);
  EXPECT_EQ(svc->running->load(), 0u);
}

TEST_F(ScanRunTest, ALostWalkEndsTheRunAsFailed) {
  fake->walk_throws = true;
  // Findings are set up although the walk fails, so the empty published list shows that a failed
  // run does not publish what the engines could have given.
  fake->final_items = {finding("/home/a")};
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start(channel);
  wait_for_records(1);
  EXPECT_EQ(history()[0].ended, ScanOutcome::failed);
  for (const auto& batch : batches(*channel)) EXPECT_NE(batch.phase, "done");
  EXPECT_TRUE(svc->items.snapshot().empty());
  EXPECT_EQ(svc->running->load(), 0u);
}

// What the report hooks were handed.
struct ReportsSeen {
  // The hooks may be called on another thread than the test's, so they add to `kinds` under this
  // lock and `list` returns a copy made under it.
  std::mutex mutex;
  std::vector<std::string> kinds;  // "after_scan", or the kind of an unfinished scan
  std::vector<std::string> list() {
    std::lock_guard lock(mutex);
    return kinds;
  }
};

// Each hook holds its own share of `seen`, so the list outlives the test body if a hook is called
// late. An unfinished scan is noted as its kind and its recorded outcome, for example
// "stopped/stopped".
void install_hooks(ScanService& svc, std::shared_ptr<ReportsSeen> seen) {
  set_report_senders(*svc.reports,
                     ReportSenders{.after_scan =
                                       [seen](std::shared_ptr<ScanService>, std::shared_ptr<ReportsStateHolder>) {
                                         std::lock_guard lock(seen->mutex);
                                         seen->kinds.push_back("after_scan");
                                       },
                                   .after_stop =
                                       [seen](std::shared_ptr<ScanService>, std::shared_ptr<ReportsStateHolder>,
                                              std::string kind, ScanFacts facts) {
                                         std::lock_guard lock(seen->mutex);
                                         seen->kinds.push_back(kind + "/" + facts.ended);
                                       }});
}

TEST_F(ScanRunTest, AStoppedRunWithReportsOnStartsTheUnfinishedScanReport) {
  auto seen = std::make_shared<ReportsSeen>();
  install_hooks(*svc, seen);
  fake->walk_gate.shut();
  const auto id = start();
  ASSERT_TRUE(eventually([&] { return !svc->running_scans.snapshot().empty(); }));
  scan_cancel(*svc, id);
  wait_for_records(1);
  EXPECT_EQ(seen->list(), (std::vector<std::string>{"stopped/stopped"}));
}

TEST_F(ScanRunTest, AFinishedRunReportsOnlyWhileReportsAreOn) {
  auto seen = std::make_shared<ReportsSeen>();
  install_hooks(*svc, seen);
  start();
  wait_for_records(1);
  EXPECT_EQ(seen->list(), (std::vector<std::string>{"after_scan"}));
  // Changed under the settings lock between two runs of the same service. The second run still
  // writes its record; waiting for it makes sure the unchanged list is not simply read too early.
  svc->settings.with_locked([](Settings& s) { s.reports = ReportsChoice::off; });
  start();
  wait_for_records(2);
  EXPECT_EQ(seen->list(), (std::vector<std::string>{"after_scan"}));
}

TEST_F(ScanRunTest, TheDelayedLoginScanStartsOnlyWhenNoScanStarted) {
  // An id other than 0 means that a scan has already started, so the delayed one must leave it at
  // 1. Back at 0, the delayed scan starts and takes id 1 before the call returns.
  svc->scan_id.store(1);
  delayed_scan(svc, std::chrono::milliseconds(0));
  EXPECT_EQ(svc->scan_id.load(), 1u);
  svc->scan_id.store(0);
  delayed_scan(svc, std::chrono::milliseconds(0));
  EXPECT_EQ(svc->scan_id.load(), 1u);
  wait_for_records(1);
  EXPECT_EQ(history()[0].startedBy, Trigger::login);
  EXPECT_FALSE(history()[0].waitedFor);
  // A service that is gone starts nothing.
  delayed_scan(std::weak_ptr<ScanService>(), std::chrono::milliseconds(0));
}

TEST_F(ScanRunTest, NoReportBeforeAScanFinishedEvenWithSavedFindings) {
  svc->items.set({finding("/home/loaded")});
  EXPECT_FALSE(report_for_last_scan(*svc));
}

// Each step compares with what the step before stored. The first call stores a and b, so a alone
// is then dropped. `a_reason` differs in a nested list and replaces a; `a_icon` differs from that
// and replaces it in turn, while the unchanged b is dropped.
TEST(KeepUnsent, ComparesEveryMember) {
  std::unordered_map<std::string, ScanItem> sent;
  const ScanItem a = finding("a");
  ScanItem a_reason = a;
  a_reason.items[0].reasons = {"new"};
  ScanItem a_icon = a;
  a_icon.icon = "/x.png";
  EXPECT_EQ(keep_unsent({a, finding("b")}, sent).size(), 2u);
  EXPECT_TRUE(keep_unsent({a}, sent).empty());
  EXPECT_EQ(keep_unsent({a_reason}, sent), (std::vector<ScanItem>{a_reason}));
  EXPECT_EQ(keep_unsent({a_icon, finding("b")}, sent), (std::vector<ScanItem>{a_icon}));
  EXPECT_EQ(sent.at("a"), a_icon);
}

TEST(UnsentRefs, KeepWhatKeepUnsentKeepsAndStoreNothing) {
  const ScanItem a = finding("a");
  ScanItem a_changed = a;
  a_changed.bytes += 1;
  const std::unordered_map<std::string, ScanItem> sent{{"a", a}, {"c", finding("c")}};
  // The repeated ids are the hard part: keep_unsent compares a repeat with the entry it has just
  // stored, and unsent_refs has to agree without storing. For changed, a, c it keeps the first
  // two, since a differs from the changed one before it, though it equals what was streamed. For
  // b, b it keeps one.
  const std::vector<std::vector<ScanItem>> cases{
      {},
      {a},                                  // streamed as it is
      {a_changed, finding("b")},            // changed, and new
      {finding("b"), finding("b")},         // the same id twice, equal
      {a_changed, a, finding("c")},         // changed, then back as streamed
      {finding("b"), a_changed, a_changed}  // new; changed twice alike
  };
  for (const auto& items : cases) {
    // A fresh copy for each case, because keep_unsent writes into the map and would carry one case
    // over into the next.
    auto copy = sent;
    const std::vector<ScanItem> expected = keep_unsent(items, copy);
    std::vector<ScanItem> got;
    for (const ScanItem* item : unsent_refs(items, sent)) {
      // The pointers must lie inside `items` itself; equal values alone would not show that the
      // findings were not copied.
      EXPECT_GE(item, items.data());
      EXPECT_LT(item, items.data() + items.size());
      got.push_back(*item);
    }
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(sent.size(), 2u);
}

TEST(LoadHundredths, RoundsHalfAwayFromZeroAndClamps) {
  // 0.125 is exact in binary, so 12.5 hundredths is a true tie and goes up to 13, while 0.4 goes
  // down to 0. 5000 would be 500,000 and is held at 100,000. Infinity gives no value instead of
  // the upper limit.
  EXPECT_EQ(load_hundredths(0.125), 13u);
  EXPECT_EQ(load_hundredths(0.004), 0u);
  EXPECT_EQ(load_hundredths(5000.0), 100'000u);
  EXPECT_EQ(load_hundredths(std::nullopt), std::nullopt);
  EXPECT_EQ(load_hundredths(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace kestu::service
