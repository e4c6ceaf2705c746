/*
 * Pins the exact JSON text of findings and scan batches, then how a batch is delivered to a
 * channel. full_item and bare_item are the two extremes, everything present and nothing optional,
 * and both the item tests and the batch tests use them. Long texts are compared with golden files
 * and short ones with strings in the test, so a change in member order, spacing or escaping fails
 * here. The delivery tests run on a fake world whose clock they move by hand, which makes the
 * elapsed time exact.
 */
#include "service/item_json.h"

#include "service/batch.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestu::service {
namespace {

using rules::Risk;
using scanner::Engine;
using scanner::ScanItem;
using scanner::ScanSubItem;

// A project finding with every part present: a stack with two languages (one
// share not a number), a checkout, an icon, texts that need escapes.
ScanItem full_item() {
  ScanItem item;
  item.id = "proj:/Users/ada/Code/shop";
  item.engine = Engine::projects;
  item.name = "shop \"web\"";
  item.path = "~/Code/shop";
  item.stacks = {"node", "react"};
  item.lastActiveDays = 42;
  // Covers both ends of the 8-bit range, 0 and 255.
  item.activity = {0, 3, 255};
  item.activityDays = {{19000, 2}, {19001, 7}};
  // The sum of the two sub-items below: 1'000'000'000 + 234'567'890.
  item.bytes = 1'234'567'890;
  item.risk = Risk::YourCall;
  // The second reason holds a real tab character followed by "here", which JSON must escape.
  item.reasons = {"Not touched in 42 days", "tab\there"};
  item.items = {ScanSubItem{.id = "/Users/ada/Code/shop/node_modules",
                            .path = "~/Code/shop/node_modules",
                            .bytes = 1'000'000'000,
                            .risk = Risk::Safe,
                            .reasons = {"Rebuilt by npm install"},
                            .restore = "npm install"},
                ScanSubItem{.id = "/Users/ada/Code/shop/dist",
                            .path = "~/Code/shop/dist",
                            .bytes = 234'567'890,
                            .risk = Risk::Careful,
                            .reasons = {},
                            .restore = std::nullopt}};
  scanner::ItemStack stack;
  stack.summary = "React app on Node";
  stack.items = {scanner::StackEntry{.id = "react",
                                     .name = "React",
                                     .kind = rules::StackKind::Framework,
                                     .version = "18.2.0",
                                     .installed = std::nullopt,
                                     .evidence = {{"package.json", "react ^18.2.0"}}}};
  // 0.5 is exact in binary, so its shortest form is plain; the NaN share takes the null branch of
  // the writer.
  stack.languages = {{"TypeScript", 1000, 0.5f}, {"Other", 10, std::numeric_limits<float>::quiet_NaN()}};
  stack.packageManagers = {"npm"};
  stack.neverTouched = {"src/"};
  item.stack = stack;
  item.icon = "/Applications/Code.app";
  item.checkout = scanner::Checkout{.repo = "/Users/ada/Code/shop",
                                    .repoPath = "/Users/ada/Code/shop",
                                    .repoName = "shop",
                                    .branch = "main",
                                    .linked = false};
  return item;
}

// A cache finding with nothing optional.
ScanItem bare_item() {
  // The risk is left unset here and in the sub-item, so the "safe" that AbsentPartsAreNull expects
  // is the default of both types.
  ScanItem item;
  item.id = "cache:npm";
  item.engine = Engine::caches;
  item.name = "npm cache";
  item.path = "~/.npm";
  item.bytes = 5;
  item.items = {
      ScanSubItem{.id = "/Users/ada/.npm", .path = "~/.npm", .bytes = 5, .reasons = {}, .restore = std::nullopt}};
  return item;
}

// The text is taken out of the writer as an rvalue, once the single top-level value is complete.
std::string item_json(const ScanItem& item) {
  core::JsonWriter w;
  write_scan_item(w, item);
  return std::move(w).text();
}

TEST(ItemJson, FullItemMatchesTheGoldenFile) { EXPECT_EQ(item_json(full_item()), test::golden("scan_item.json")); }

TEST(ItemJson, AbsentPartsAreNull) {
  EXPECT_EQ(item_json(bare_item()),
            R"({"id":"cache:npm","engine":"caches","name":"npm cache","path":"~/.npm","stacks":[],)"
            R"("lastActiveDays":null,"activity":[],"activityDays":[],"bytes":5,"risk":"safe","reasons":[],)"
            R"("items":[{"id":"/Users/ada/.npm","path":"~/.npm","bytes":5,"risk":"safe","reasons":[],)"
            R"("restore":null}],"stack":null,"icon":null,"checkout":null})");
}

TEST(ItemJson, EngineWords) {
  const char* words[] = {"projects", "caches", "system", "apps", "files"};
  // Casting the plain numbers 0 to 4 pins the enumerator values as well as the words, so
  // reordering the enum fails this test.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(engine_word(static_cast<Engine>(i)), words[i]);
}

TEST(Batch, JsonMatchesTheGoldenFile) {
  DiskInfo disk{.name = "Macintosh HD", .totalBytes = 500'000'000'000, .usedBytes = 123};
  EXPECT_EQ(write_batch_json(7, {full_item(), bare_item()}, {"cache:old", "proj:/x"}, kPhaseDone, 1200, 3400, disk),
            test::golden("scan_batch.json"));
  // The smallest batch: empty lists stay [], a missing disk is null, and phase 1 is written as
  // "size".
  EXPECT_EQ(write_batch_json(1, {}, {}, 1, 0, 0, std::nullopt),
            R"({"scanId":1,"upserts":[],"removals":[],"progress":{"phase":"size","filesScanned":0,"elapsedMs":0},)"
            R"("disk":null})");
}

// Members are built in the order they are declared, so dir and world must stay above svc, whose
// initializer uses both. The world is shared with the service's seams, so a test that changes it
// changes what the service sees.
class BatchSend : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::shared_ptr<ScanService> svc = load_scan_service(dir.path(), std::make_shared<TestLoginItemBackend>(),
                                                       "/nonexistent", std::nullopt, test::fake_seams(world));
};

TEST_F(BatchSend, DoneBatchCarriesTheDiskAndOtherPhasesDoNot) {
  auto channel = std::make_shared<test::RecordingChannel>(1);
  const auto start = world->mono;
  // 2500.9 ms pass on the fake clock, and the batch must say 2500: the part below a millisecond is
  // cut off, not rounded up.
  world->mono += std::chrono::milliseconds(2500) + std::chrono::microseconds(900);
  EXPECT_TRUE(send_batch(*svc, channel, 3, {}, {}, kPhaseDone, 10, start));
  EXPECT_TRUE(send_batch(*svc, channel, 3, {bare_item()}, {"gone"}, 0, 11, start));
  auto messages = channel->messages();
  // An assertion that ends the test, because the lines below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            R"({"scanId":3,"upserts":[],"removals":[],"progress":{"phase":"done","filesScanned":10,"elapsedMs":2500},)"
            R"("disk":{"name":"Macintosh HD","totalBytes":500000000000,"usedBytes":100000000000}})");
  // The match stops before elapsedMs and leaves out the upserts, so it checks just the removals
  // and the progress. Phase 0 is written as "size", as phase 1 is.
  EXPECT_TRUE(messages[1].find(R"("removals":["gone"],"progress":{"phase":"size","filesScanned":11,)") !=
              std::string::npos);
  EXPECT_TRUE(messages[1].ends_with(R"("disk":null})"));
}

// With a null channel there is nothing to send to, and that counts as success, not as a failed
// delivery.
TEST_F(BatchSend, NoChannelIsDelivered) { EXPECT_TRUE(send_batch(*svc, nullptr, 1, {bare_item()}, {}, 1, 0, {})); }

TEST_F(BatchSend, FailedDeliveryClearsOnlyThatChannel) {
  auto failing = std::make_shared<test::FailingChannel>(5);
  // The slot holds the same channel that is about to fail, so the failure must empty it.
  svc->batch_slot.set(failing);
  EXPECT_FALSE(send_batch(*svc, failing, 1, {}, {}, 1, 0, world->mono));
  EXPECT_EQ(batch_channel(*svc), nullptr);

  // A window that attached meanwhile keeps its channel.
  auto attached = std::make_shared<test::RecordingChannel>(6);
  svc->batch_slot.set(attached);
  // The old channel fails again while the slot holds another one. Clearing therefore has to
  // compare the channels and not just reset the slot.
  EXPECT_FALSE(send_batch(*svc, failing, 1, {}, {}, 1, 0, world->mono));
  EXPECT_EQ(batch_channel(*svc), attached);
}

}  // namespace
}  // namespace kestu::service
