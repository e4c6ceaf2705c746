/*
 * Sends the free, undo and reports commands through a Harness and compares their answers, mostly
 * as whole JSON texts. The clean tests share CleanFixture, which fills a quarantine on disk, fakes
 * the disk readings and the engines, and only then opens the service on that data. After an undo
 * they also check what follows in the background: a walk of the known projects, a scan, or
 * neither. The reports tests go from no server, through a fake one, to the real part talking to a
 * loopback server.
 */
#include <gtest/gtest.h>

#include "apply/quarantine_test_support.h"
#include "commands/test_support.h"
#include "engines/projects_context.h"
#include "service/fake_engines.h"
#include "service/history.h"
#include "service/lifecycle.h"
#include "testing/fake_http_server.h"

namespace kestu::commands {
namespace {

using test::Harness;

Answer fails(std::string text) { return std::unexpected(std::move(text)); }

// A service over a quarantine holding clean 7 of two folders (1000 and 2000
// bytes) from the project folder "proj", with a boot volume that has 5,000
// bytes fewer in use at every look, and fake engines.
struct CleanFixture {
  apply::test::Quarantine q;
  std::shared_ptr<std::uint64_t> used = std::make_shared<std::uint64_t>(1'000'000);
  std::shared_ptr<service::test::FakeEngines> fake = std::make_shared<service::test::FakeEngines>();
  // Optional because it is built last, once the folders, the saved clean and the seams are ready.
  // As the last member it is also destroyed first, before the quarantine whose folders it works
  // in.
  std::optional<Harness> h;

  CleanFixture() {
    auto a = q.make_folder("proj/a");
    auto b = q.make_folder("proj/b");
    q.save({q.clean(7, 1000, {a, b})});
    auto world = std::make_shared<service::test::FakeWorld>();
    service::ServiceSeams seams = service::test::fake_seams(world);
    // The capture copies the shared pointer, not the number, so the fixture sees each look:
    // 995,000 left in `used` means that exactly one was taken.
    seams.disk_info = [used = used] {
      service::DiskInfo disk{.name = "disk", .totalBytes = 10'000'000, .usedBytes = *used};
      *used -= 5000;
      return disk;
    };
    seams.engines = fake;
    h.emplace(true, q.root / "data", q.home(), seams);
  }

  // Records "proj" as a project the last scan found.
  void know_project() {
    const auto project = q.home() / "proj";
    std::shared_ptr<engines::ProjectsContext> context = engines::new_projects_context(q.home(), {q.home()});
    context->projects.write([&](auto& table) {
      engines::ProjectRecord record{.path = project, .group_key = project, .kinds = {}, .has_git = false};
      table.insert_or_assign(project, std::make_shared<const engines::ProjectRecord>(std::move(record)));
    });
    // Must happen before the undo command, which chooses between walking projects and scanning by
    // what this cache holds.
    h->svc->project_cache.set(context);
  }

  // Waits until every scan the commands started has ended; their records.
  std::vector<service::ScanRecord> scans_when_settled(long uses) {
    // Background work holds its own reference to the service, so the count falls back to `uses`
    // when that work ends. `uses` has to be read before the first command, or a running scan would
    // be part of the baseline. On a timeout the check fails but the history is still read.
    EXPECT_TRUE(service::test::eventually([&] { return h->svc.use_count() == uses; }));
    return service::read_scan_history(h->svc->history.path);
  }
};

TEST(QuarantineFree, FreesAndReportsTheDiskDelta) {
  CleanFixture f;
  // The looks before and after report 1,000,000 and 995,000 bytes in use, hence diskDelta 5000.
  // freedBytes is 1000 + 2000 from the clean's items, so the two figures cannot be mixed up
  // unnoticed.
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

TEST(Undo, PutsChosenItemsBackAndScansWhenNoKnownProjectHoldsThem) {
  CleanFixture f;
  const long uses = f.h->svc.use_count();
  std::string a = (f.q.home() / "proj/a").string();
  // Items are named by their original absolute path. Only the first folder is chosen, so 1000
  // bytes come back and the second stays quarantined.
  Answer answer = f.h->call("undo", R"({"applyId":7,"itemIds":[")" + a + R"("]})");
  EXPECT_EQ(answer, Answer(R"({"restored":1,"restoredBytes":1000,"skipped":[]})"));
  EXPECT_TRUE(std::filesystem::exists(f.q.home() / "proj/a/file"));
  EXPECT_EQ(f.q.states(7), (std::vector{apply::ItemState::Restored, apply::ItemState::Quarantined}));
  // Null itemIds are accepted by the decoder, so the unknown clean is what fails here. The failed
  // call must add neither a scan nor an undo to the counts checked below.
  EXPECT_EQ(f.h->call("undo", R"({"applyId":9,"itemIds":null})"), fails("Not in History"));

  const auto scans = f.scans_when_settled(uses);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].startedBy, service::Trigger::after_undo);
  EXPECT_EQ(f.h->svc->reports->state.snapshot().tally.undos, 1u);
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
}

TEST(Undo, WalksTheKnownProjectsAgainWithoutAScan) {
  CleanFixture f;
  f.know_project();
  const long uses = f.h->svc.use_count();
  // Without itemIds the whole clean is put back: two items, 1000 + 2000 bytes.
  EXPECT_EQ(f.h->call("undo", R"({"applyId":7})"), Answer(R"({"restored":2,"restoredBytes":3000,"skipped":[]})"));
  EXPECT_EQ(f.fake->walks.load(), 1);
  EXPECT_TRUE(f.scans_when_settled(uses).empty());
  EXPECT_EQ(f.h->svc->scan_id.load(), 0u);
}

TEST(Undo, NothingPutBackStartsNoScan) {
  CleanFixture f;
  const long uses = f.h->svc.use_count();
  // With both stored folders gone, undo has nothing to move, yet it still answers with a result
  // and not a failure.
  std::filesystem::remove_all(f.q.slot(7) / "0000-a");
  std::filesystem::remove_all(f.q.slot(7) / "0001-b");
  Answer answer = f.h->call("undo", R"({"applyId":7})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_NE(answer->find(R"("restored":0,)"), std::string::npos) << *answer;
  EXPECT_TRUE(f.scans_when_settled(uses).empty());
  EXPECT_EQ(f.h->svc->scan_id.load(), 0u);
  EXPECT_EQ(f.fake->walks.load(), 0);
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

// The real reports part installed over a loopback server: feedback, deletion
// and the shown report reach it through the commands.
TEST(Reports, TheInstalledServerAnswersThroughTheCommands) {
  // Declared first, so these overrides are undone last, after the harness and the server are
  // destroyed.
  kestu::testing::ScopedEnv test_mode("KESTU_TEST", std::nullopt);
  kestu::testing::ScopedEnv roots("KESTU_ROOTS", std::nullopt);
  kestu::testing::ScopedEnv data("KESTU_DATA_DIR", std::nullopt);
  kestu::testing::FakeHttpServer server;
  server.on("POST", "/api/v1/feedback", kestu::testing::FakeReply::text(201, R"({"id":"f1"})"));
  server.on("POST", "/api/v1/reports/delete", kestu::testing::FakeReply::text(200, R"({"deleted":2})"));
  Harness h;
  h.svc->reports->server_base.set(server.base_url());
  // Deletion needs a report id; without one the command refuses, as the test above shows. A
  // successful deletion clears it, which the last check confirms.
  h.svc->reports->state.with_locked([](service::ReportsState& s) { s.install = "0123456789abcdef0123456789abcdef"; });
  Hooks hooks;
  hooks.reports = reports::install(*h.svc, reports::SendSeams::system(), server.base_url());
  h.dispatcher.set_hooks(hooks);

  const core::JsonValue draft = {
      {"v", 1}, {"kind", "idea"}, {"title", "Sort by age"}, {"details", "Please sort by age."}};
  // The draft travels as JSON text inside a JSON argument, so it is dumped twice.
  const core::JsonValue args = {{"json", draft.dump()}};
  EXPECT_EQ(h.call("feedback_send", args.dump()), Answer(R"({"id":"f1"})"));
  EXPECT_EQ(h.call("reports_delete"), Answer("2"));
  EXPECT_EQ(h.call("reports_shown"), fails("No scan has finished yet in this run, so there is no report to show. "
                                           "Try again when the scan is done."));
  // Feedback and deletion make one request each. reports_shown fails before it would ask the
  // server, so it adds none.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(h.svc->reports->state.snapshot().install.has_value());
}

}  // namespace
}  // namespace kestu::commands
