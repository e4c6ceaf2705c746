#include "service/auto_free_loop.h"

#include "apply/free.h"
#include "apply/quarantine_test_support.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/batch.h"
#include "service/lifecycle.h"
#include "service/status.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include "core/file_write.h"

namespace kestu::service {
namespace {

using apply::test::exists_here;
using std::chrono::seconds;

constexpr std::uint64_t kLoopDay = 86'400'000;

// A service on the data folder of a quarantine fixture, a loop on it with a
// clock that only records the waits, a recording channel and a refresh hook
// that counts its calls and notes the busy count it saw.
class AutoFreeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world->wall_ms = 1'700'000'000'000;
    svc = load_scan_service(q.root / "data", nullptr, q.home(), std::nullopt, test::fake_seams(world));
    // The service's first start marked now as the start of auto-free: cleans
    // made before it would wait a whole window from here.
    svc->settings.with_locked([&](Settings& s) { s.autoFreeSince = world->wall_ms - 10 * kLoopDay; });
    svc->batch_slot.set(channel);
    set_refresh_hook(*svc, [this] {
      ++refreshes;
      busy_seen = BUSY_OPERATIONS.load();
    });
  }
  void TearDown() override {
    scanner::set_excluded_folders({});
    rules::set_rules_off(std::vector<std::string>{});
  }

  AutoFreeLoop loop(seconds first = AUTO_FREE_FIRST_DELAY) {
    return AutoFreeLoop(svc, first, [this](seconds wait) { waits.push_back(wait); });
  }

  // A clean of one folder made `days_ago` days before now; its id is its time.
  apply::JournalEntry clean(std::uint64_t days_ago) {
    const std::uint64_t at = world->wall_ms - days_ago * kLoopDay;
    return q.clean(at, at, {q.make_folder("app" + std::to_string(days_ago) + "/build")});
  }

  apply::test::Quarantine q;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::shared_ptr<ScanService> svc;
  std::shared_ptr<test::RecordingChannel> channel = std::make_shared<test::RecordingChannel>(7);
  std::vector<seconds> waits;
  int refreshes = 0;
  std::size_t busy_seen = 0;
};

TEST_F(AutoFreeLoopTest, WaitsTheFirstDelayThenTheFullPeriod) {
  auto normal = loop();
  for (int i = 0; i < 3; ++i) normal.step();
  EXPECT_EQ(waits, (std::vector{seconds(10), seconds(900), seconds(900)}));
  waits.clear();
  auto login = loop(AUTO_FREE_LOGIN_DELAY);
  for (int i = 0; i < 2; ++i) login.step();
  EXPECT_EQ(waits, (std::vector{seconds(60), seconds(900)}));
}

TEST_F(AutoFreeLoopTest, APassFreesEveryDueCleanAndSendsOneBatch) {
  q.save({clean(3), clean(2), clean(0)});
  svc->scan_id = 4;
  svc->files_scanned = 1234;
  kestu::testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  auto pass = loop();
  pass.step();
  const std::string traced = ::testing::internal::GetCapturedStderr();
  const std::uint64_t older = world->wall_ms - 3 * kLoopDay;
  const std::uint64_t newer = world->wall_ms - 2 * kLoopDay;
  EXPECT_NE(traced.find(fmt::format("auto-free {}: 1 items, 0.0 MB, 0 failed", newer)), std::string::npos) << traced;
  EXPECT_NE(traced.find(fmt::format("auto-free {}: 1 items, 0.0 MB, 0 failed", older)), std::string::npos) << traced;
  EXPECT_LT(traced.find(std::to_string(newer)), traced.find(std::to_string(older)));
  EXPECT_FALSE(exists_here(q.slot(older)));
  EXPECT_FALSE(exists_here(q.slot(newer)));
  EXPECT_TRUE(exists_here(q.slot(world->wall_ms)));
  EXPECT_EQ(q.entry(older).freed_auto_at, std::optional(world->wall_ms));
  EXPECT_EQ(channel->messages(), std::vector{write_batch_json(4, {}, {}, kPhaseDone, 1234, 0, world->disk)});
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(busy_seen, 1u);
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
}

TEST_F(AutoFreeLoopTest, NothingDueSendsNothingAndManualNeverReadsTheJournal) {
  q.save({clean(0)});
  auto pass = loop();
  pass.step();
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(refreshes, 0);
  // Manual: even an unreadable journal stays untouched (a read would set it aside).
  svc->settings.with_locked([](Settings& s) { s.freeAfter = FreeAfter::manual; });
  world->wall_ms += 30 * kLoopDay;
  apply::test::write_file(q.context.journal_path, "[{");
  pass.step();
  EXPECT_TRUE(exists_here(q.context.journal_path));
  EXPECT_FALSE(exists_here(q.root / "data/journal.json.bad"));
  EXPECT_TRUE(exists_here(q.slot(world->wall_ms - 30 * kLoopDay)));
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(waits, (std::vector{seconds(10), seconds(900)}));
}

TEST_F(AutoFreeLoopTest, AFailingPassIsTracedAndLowersTheBusyCountAgain) {
  q.save({clean(2)});
  const core::FailWritesForTesting failing("journal.json", EIO);  // the journal cannot be written
  kestu::testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  auto pass = loop();
  pass.step();
  const std::string traced = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      traced.find(fmt::format("auto-free {}: Journal not saved: Input/output error", world->wall_ms - 2 * kLoopDay)),
      std::string::npos)
      << traced;
  EXPECT_EQ(busy_seen, 1u);
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
  EXPECT_EQ(channel->messages().size(), 1u);
  EXPECT_FALSE(pass.stopped());
}

TEST_F(AutoFreeLoopTest, APassFinishesALostSlotHoldingOnlyAHalfFreedCopyItsManifestNames) {
  // The journal is lost and no clean is in the history. One slot holds only
  // the copy a free stopped deleting, under its freeing name, beside the
  // manifest naming that copy; another holds the user's folder
  // "photos.freeing" beside a manifest that does not parse.
  const std::uint64_t half_freed = world->wall_ms - 3 * kLoopDay;
  const auto entry = q.clean(half_freed, half_freed, {q.make_folder("old/build")});
  const std::filesystem::path copy(entry.items[0].quarantined);
  std::filesystem::rename(copy, copy.parent_path() / apply::freeing_name(copy.filename()));
  const std::uint64_t users = world->wall_ms - 2 * kLoopDay;
  q.clean(users, users, {q.make_folder("work/photos.freeing", "mine")});
  apply::test::write_file(q.slot(users) / "manifest.json", "{");
  EXPECT_TRUE(q.history().empty());

  auto pass = loop();
  pass.step();
  EXPECT_FALSE(exists_here(q.slot(half_freed)));
  EXPECT_EQ(kestu::testing::read_file(q.slot(users) / "0000-photos.freeing/file"), "mine");
  // Nothing was due: no batch, no refresh.
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(BUSY_OPERATIONS.load(), 0u);
}

TEST_F(AutoFreeLoopTest, TheLoopEndsAtItsFirstWakeUpAfterTheServiceIsGone) {
  q.save({clean(2)});
  auto pass = loop();
  svc.reset();
  pass.step();
  EXPECT_TRUE(pass.stopped());
  EXPECT_TRUE(exists_here(q.slot(world->wall_ms - 2 * kLoopDay)));
  EXPECT_EQ(waits, std::vector{seconds(10)});
  EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace kestu::service
