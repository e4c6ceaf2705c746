/*
 * Drives the start-up reconciliation, the update loop and the checks at window openings against a
 * World, which stands in for the host with a local server, a temporary data folder, settings, a
 * window count and a clock. Throttles are tested by moving `now` rather than by sleeping, while
 * long thread waits are real and end through a stop request. Results are read from the record, the
 * files on disk, the server's request count and the events the host received. A World has to
 * outlive the threads started over it.
 */
#include "updates/schedule.h"

#include <gtest/gtest.h>

#include "updates/test_support.h"

namespace kestu::updates {
namespace {

using test::World;
using testing::FakeReply;

// Must equal what release_endpoint builds for the running version 0.3.3, or the request counts
// would stay at zero.
constexpr const char* kScheduleEndpoint = "/api/v1/update/linux/x86_64/0.3.3";

// The file name is derived from the version because the record's parser refuses a staged file with
// any other name.
Staged staged_of(const std::string& version) {
  return Staged{version, "", Manifest::object(), staged_file_name(version)};
}

TEST(Reconcile, SettlesTheRecordAtStart) {
  struct Case {
    const char* what;
    UpdateRecord on_disk;
    bool staged_file;  // the staged file exists
    bool writable;     // the precheck at start
    UpdateRecord expected;
  };
  UpdateRecord took;
  // Written with a "v" while the running version is 0.3.3, which shows that parsed versions are
  // compared.
  took.installing = "v0.3.3";
  took.staged = staged_of("0.4.0");  // whatever it was, it goes
  took.last_result = UpdateResult::ready;
  UpdateRecord took_after;
  took_after.last_result = UpdateResult::current;

  UpdateRecord did_not_take;
  did_not_take.installing = "0.4.0";
  // Its file exists in this case, and still both the entry and the file must go: a failed install
  // is not kept for another try.
  did_not_take.staged = staged_of("0.4.0");
  did_not_take.last_result = UpdateResult::ready;
  UpdateRecord did_not_take_after;
  did_not_take_after.last_result = UpdateResult::failed;
  did_not_take_after.problem = problem_did_not_take("0.4.0");
  did_not_take_after.refused = "0.4.0";

  UpdateRecord gone;
  gone.staged = staged_of("0.4.0");
  gone.last_result = UpdateResult::ready;
  UpdateRecord gone_after;  // ready without a staged update becomes never

  // The same record as `gone`; only the presence of the file differs between the two cases.
  UpdateRecord kept = gone;

  UpdateRecord not_newer;
  // Equal to the running version, which is not newer, so it is dropped although its file is there.
  not_newer.staged = staged_of("0.3.3");
  not_newer.last_result = UpdateResult::ready;

  UpdateRecord space;
  // Not zero, so that the reset of the throttle can be seen.
  space.last_attempt_ms = 5;
  space.last_result = UpdateResult::failed;
  space.problem = problem_space("0.4.0", 1);
  UpdateRecord space_after = space;
  space_after.problem.reset();
  space_after.last_attempt_ms = 0;

  // Same attempt time, but a problem that has nothing to do with the install place, so both must
  // survive.
  UpdateRecord offline = space;
  offline.problem = problem_offline();

  const Case cases[] = {
      {"install took", took, true, true, took_after},
      {"install did not take", did_not_take, true, true, did_not_take_after},
      {"staged file gone", gone, false, true, gone_after},
      {"staged file there", kept, true, true, kept},
      {"staged not newer", not_newer, true, true, gone_after},
      {"space problem gone", space, false, true, space_after},
      {"place problem still there", space, false, false, space},
      {"offline problem kept", offline, false, true, offline},
  };
  for (const auto& c : cases) {
    World w;
    w.tmp.write("data/update.json", update_record_serialize(c.on_disk));
    // A leftover that no record names; pruning must remove it whatever the case.
    w.tmp.write("data/updates/stale.part", "x");
    if (c.staged_file && c.on_disk.staged) {
      w.tmp.write(w.staged_path(c.on_disk.staged->version).lexically_relative(w.tmp.path()), "bytes");
    }
    // Set before reconciling, because the precheck at start depends on it.
    w.writable = c.writable;
    auto upd = w.make();
    update_reconcile_at_start(*upd);
    EXPECT_EQ(upd->update_snapshot(), c.expected) << c.what;
    // The saved file must agree with memory, or the next start would begin from a different
    // record.
    EXPECT_EQ(testing::read_file(w.data / "update.json"), update_record_serialize(c.expected)) << c.what;
    EXPECT_FALSE(fs::exists(w.data / "updates/stale.part")) << c.what;
    // Where the install was settled, the file was written above and has to be gone now.
    EXPECT_EQ(fs::exists(w.staged_path("0.4.0")), c.expected.staged.has_value()) << c.what;
  }
}

TEST(Reconcile, UnreadableFileIsTheEmptyRecord) {
  // The first text is not JSON; the second is, but holds a word outside the list. Both end the
  // same way.
  for (const char* text : {"{", R"({"lastResult": "maybe"})"}) {
    World w;
    w.tmp.write("data/update.json", text);
    auto upd = w.make();
    update_reconcile_at_start(*upd);
    EXPECT_EQ(upd->update_snapshot(), UpdateRecord{}) << text;
  }
}

TEST(Reconcile, NothingWhenNotConfigured) {
  World w;
  w.tmp.write("data/update.json", "junk");
  UpdatesConfig config = w.config();
  // Without a public key, updates count as not configured.
  config.public_key.clear();
  Updates upd(config);
  update_reconcile_at_start(upd);
  // Reconciling would have replaced the junk with a serialized record, so unchanged bytes prove
  // that it returned early.
  EXPECT_EQ(testing::read_file(w.data / "update.json"), "junk");
}

TEST(UpdateLoop, FirstPassAtOpenThenScheduledWithTheirWaits) {
  World w;
  w.server.on("GET", kScheduleEndpoint, FakeReply::text(204, ""));
  auto upd = w.make();
  UpdateLoop loop(upd);
  EXPECT_EQ(loop.next_mode(), CheckMode::at_open);
  // Nothing is staged after a 204, hence the long wait.
  EXPECT_EQ(loop.step(), seconds(900));
  EXPECT_EQ(w.requests_to(kScheduleEndpoint), 1u);
  EXPECT_EQ(loop.next_mode(), CheckMode::scheduled);
  // 60 s later the scheduled throttle (24 h) holds it back.
  w.now += 60'000;
  EXPECT_EQ(loop.step(), seconds(900));
  EXPECT_EQ(w.requests_to(kScheduleEndpoint), 1u);
  // Now 24 h and 60 s after the first check, past the throttle, so the next pass asks again.
  w.now += 24ull * 3'600'000;
  loop.step();
  EXPECT_EQ(w.requests_to(kScheduleEndpoint), 2u);
}

TEST(UpdateLoop, WaitsWhileAnUpdateIsStagedAndInstallingByItselfIsOff) {
  World w;
  w.offer_signed("0.4.0", test::bundle_archive("#!/bin/sh\n"));
  auto upd = w.make();
  UpdateLoop loop(upd);
  // Changed after Updates was made: the setting is read during each pass, not once.
  w.settings.install = false;
  EXPECT_EQ(loop.step(), seconds(900));
  // Switching installs off does not stop the check from downloading and staging; the wait is 900 s
  // all the same.
  EXPECT_TRUE(upd->update_snapshot().staged.has_value());
  EXPECT_EQ(w.exit_requests, 0);
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old");
  w.settings.install = true;
  // Installing is allowed again, but the open windows hold it back, so the pass leaves the update
  // staged and answers the short wait.
  w.windows = 2;
  EXPECT_EQ(loop.step(), seconds(30));
}

TEST(UpdateLoop, EndsWhenUpdatesIsGone) {
  World w;
  auto upd = w.make();
  UpdateLoop loop(upd);
  // Drops the only strong share; the loop's weak one does not keep Updates alive.
  upd.reset();
  EXPECT_EQ(loop.step(), std::nullopt);
}

TEST(UpdateLoop, ThreadStopsWhenAsked) {
  World w;
  auto upd = w.make();
  // With an hour to wait, the join below returns promptly only if the stop request interrupts the
  // wait.
  std::jthread thread = start_update_loop(upd, seconds(3600));
  thread.request_stop();
  thread.join();
  // No pass ran, since a stopped wait ends the loop before step().
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(UpdateCheckAtOpen, OnlyOnceTheLoopHasStarted) {
  World w;
  w.server.on("GET", kScheduleEndpoint, FakeReply::text(204, ""));
  auto upd = w.make();
  EXPECT_FALSE(update_check_at_open(upd, std::chrono::milliseconds(0)).joinable());
  upd->mark_loop_started();
  std::jthread check = update_check_at_open(upd, std::chrono::milliseconds(0));
  EXPECT_TRUE(check.joinable());
  // A plain join asks for no stop, so the check runs to its end before the counts are read.
  check.join();
  EXPECT_EQ(w.requests_to(kScheduleEndpoint), 1u);
  EXPECT_EQ(upd->phase(), UpdatePhase::idle);
  EXPECT_EQ(upd->update_snapshot().last_result, UpdateResult::current);
  // Within 60 s of that check another opening asks nothing.
  w.now += 59'000;
  // The answer still carries the time of the earlier check, 59 s ago, which shows that this call
  // did not count as a new one.
  EXPECT_EQ(upd->update_check_run(CheckMode::at_open).last_check_ms, w.now - 59'000);
  EXPECT_EQ(w.requests_to(kScheduleEndpoint), 1u);
  UpdatesConfig config = w.config();
  config.public_key.clear();
  auto unconfigured = std::make_shared<Updates>(config);
  // The loop is marked as started so that the missing key alone explains the refusal.
  unconfigured->mark_loop_started();
  EXPECT_FALSE(update_check_at_open(unconfigured, std::chrono::milliseconds(0)).joinable());
}

// The owner of the check's thread goes away first (a window closed, the
// program ending): the thread has finished calling into the host before the
// host is gone, whether it was still waiting or already checking, and whether
// the caller kept the thread or UpdateThreads did (with the loop beside it).
TEST(UpdateCheckAtOpen, FinishesBeforeItsOwnerIsGone) {
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    std::size_t requests;  // what the check asked the server
    bool kept_by_threads;  // UpdateThreads holds it, beside a loop still waiting
  };
  const Case cases[] = {
      {"still waiting", std::chrono::hours(1), 0, false},
      {"checking", std::chrono::milliseconds(0), 1, false},
      {"still waiting, with the loop", std::chrono::hours(1), 0, true},
      {"checking, with the loop", std::chrono::milliseconds(0), 1, true},
  };
  for (const auto& c : cases) {
    // Heap-owned, so that the sanitizer sees any later use of the host.
    auto w = std::make_unique<World>();
    w->server.on("GET", kScheduleEndpoint, FakeReply::text(204, ""));
    {
      auto upd = w->make();
      upd->mark_loop_started();
      std::jthread check;
      // Declared after `upd` and `check`, so it is destroyed before them. Optional, so that cases
      // without it start no loop.
      std::optional<UpdateThreads> threads;
      if (c.kept_by_threads) {
        threads.emplace();
        threads->start_loop(upd, seconds(3600));
        ASSERT_TRUE(threads->check_at_open(upd, c.delay)) << c.what;
      } else {
        check = update_check_at_open(upd, c.delay);
      }
      // Makes sure the check is under way before the owner goes. Without this wait, the stop could
      // arrive before the thread began and no request would be made.
      if (c.requests > 0) {
        ASSERT_TRUE(w->server.wait_for_requests(c.requests, std::chrono::seconds(60))) << c.what;
      }
      upd.reset();  // the thread may hold the last share of Updates now
    }
    // The scope's end has joined the threads, so the count can no longer change.
    EXPECT_EQ(w->requests_to(kScheduleEndpoint), c.requests) << c.what;
    if (c.requests > 0) {
      // The check's last word reached the host before the owner went away.
      ASSERT_FALSE(w->events.empty()) << c.what;
      EXPECT_NE(w->events.back().find(R"("phase":"idle")"), std::string::npos) << w->events.back();
      EXPECT_NE(w->events.back().find(R"("result":"current")"), std::string::npos) << w->events.back();
    } else {
      EXPECT_TRUE(w->events.empty()) << c.what;
    }
    w.reset();
  }
}

TEST(UpdateCheckAtOpen, UpdateThreadsStartsOnlyWhatTheLoopAllows) {
  World w;
  w.server.on("GET", kScheduleEndpoint, FakeReply::text(204, ""));
  auto upd = w.make();
  // Declared after the World and Updates and so destroyed first, which joins its threads while the
  // host still exists.
  UpdateThreads threads;
  EXPECT_FALSE(threads.check_at_open(upd, std::chrono::milliseconds(0)));
  upd->mark_loop_started();
  // Each opening starts a check; the ended one is joined at the next.
  EXPECT_TRUE(threads.check_at_open(upd, std::chrono::milliseconds(0)));
  // Lets the first check reach the server before the second opening is simulated.
  ASSERT_TRUE(w.server.wait_for_requests(1, std::chrono::seconds(60)));
  // Still waiting when the test ends; the destructor's stop request cuts the hour short.
  EXPECT_TRUE(threads.check_at_open(upd, std::chrono::hours(1)));
}

}  // namespace
}  // namespace kestu::updates
