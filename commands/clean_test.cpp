#include <gtest/gtest.h>

#include "apply/quarantine_test_support.h"
#include "commands/test_support.h"
#include "service/lifecycle.h"

namespace kestu::commands {
namespace {

using test::Harness;

Answer fails(std::string text) { return std::unexpected(std::move(text)); }

// A service over a quarantine holding clean 7 of two files (1000 and 2000
// bytes), with a boot volume that has 5,000 bytes fewer in use at every look.
struct CleanFixture {
  apply::test::Quarantine q;
  std::shared_ptr<std::uint64_t> used = std::make_shared<std::uint64_t>(1'000'000);
  std::optional<Harness> h;

  CleanFixture() {
    auto a = q.make_folder("proj/a");
    auto b = q.make_folder("proj/b");
    q.save({q.clean(7, 1000, {a, b})});
    auto world = std::make_shared<service::test::FakeWorld>();
    service::ServiceSeams seams = service::test::fake_seams(world);
    seams.disk_info = [used = used] {
      service::DiskInfo disk{.name = "disk", .totalBytes = 10'000'000, .usedBytes = *used};
      *used -= 5000;
      return disk;
    };
    h.emplace(true, q.root / "data", q.home(), seams);
  }
};

TEST(QuarantineFree, FreesAndReportsTheDiskDelta) {
  CleanFixture f;
  EXPECT_EQ(f.h->call("quarantine_free", R"({"applyId":7})"),
            Answer(R"({"freedItems":2,"freedBytes":3000,"diskDelta":5000,"failed":[]})"));
  EXPECT_EQ(f.q.states(7), (std::vector{apply::ItemState::Freed, apply::ItemState::Freed}));
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
}

TEST(QuarantineFree, AnUnknownCleanIsNotInHistory) {
  CleanFixture f;
  EXPECT_EQ(f.h->call("quarantine_free", R"({"applyId":8})"), fails("Not in History"));
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
  EXPECT_EQ(*f.used, 1'000'000u - 5000);  // only the look before
}

TEST(Undo, PutsChosenItemsBack) {
  CleanFixture f;
  std::string a = (f.q.home() / "proj/a").string();
  Answer answer = f.h->call("undo", R"({"applyId":7,"itemIds":[")" + a + R"("]})");
  EXPECT_EQ(answer, Answer(R"({"restored":1,"restoredBytes":1000,"skipped":[]})"));
  EXPECT_TRUE(std::filesystem::exists(f.q.home() / "proj/a/file"));
  EXPECT_EQ(f.q.states(7), (std::vector{apply::ItemState::Restored, apply::ItemState::Quarantined}));
  EXPECT_EQ(f.h->call("undo", R"({"applyId":9,"itemIds":null})"), fails("Not in History"));
}

TEST(Reports, WithoutAServerTheCommandsSayItIsUnavailable) {
  Harness h;
  EXPECT_EQ(h.call("reports_delete"), fails(std::string(unavailable_text)));
  EXPECT_EQ(h.call("reports_shown"), fails(std::string(unavailable_text)));
}

TEST(Reports, AnswerTheServersResults) {
  Harness h;
  Hooks hooks;
  hooks.reports = std::make_shared<test::FakeServer>();
  h.dispatcher.set_hooks(hooks);
  EXPECT_EQ(h.call("reports_delete"), fails("This Mac has no report id, so there is nothing of its own to delete."));
  EXPECT_EQ(h.call("reports_shown"), Answer(R"({"json":"{\"a\":1}","sent":true,"atMs":null})"));
}

}  // namespace
}  // namespace kestu::commands
