/*
 * Checks the plan hash against stored texts and values, and prepare_plan against real files in a
 * temporary home. The hash tests need no file items on disk: they fill in fingerprints and walks
 * by hand, so the expected values stay the same on every machine. The prepare_plan tests run with
 * one worker and with several, since neither order nor counts may depend on how the work is
 * spread. They look both at the returned plan and at the plan table, which has to agree with it.
 */
#include "apply/plan.h"

#include "apply/apply_test_support.h"
#include "apply/walk.h"
#include "core/hash.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace kestu::apply {
namespace {

using test::CleanHome;

// The largest 64-bit value, which shows a field that is printed as signed or cut short.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ---- plan_hash ----

PlanItem hashed_item(std::string id, PlanAction action, Fingerprint fp, std::uint64_t bytes, WalkMeasure walk,
                     rules::Risk risk) {
  PlanItem item;
  item.id = std::move(id);
  item.action = std::move(action);
  item.fingerprint = fp;
  item.bytes = bytes;
  item.walk = walk;
  item.risk = risk;
  return item;
}

// hash is written out as a literal and not computed, so a change to the line format or to the hash
// function shows up here even when code and snapshot text change together.
struct HashCase {
  const char* name;  // also the snapshot file testdata/plan_hash/<name>.txt
  std::uint64_t plan_id;
  std::vector<PlanItem> items;
  const char* hash;
};

// Each case aims at one part of the format: a plan without items, JSON escapes in a command
// (quote, tab, control byte, backslash), a quoted destination, times before 1970, and the widest
// numbers. The change sum of "wide" is above 2^100, so it needs real 128-bit printing. Keep the
// order: PlanHashOf takes the case at index 3.
std::vector<HashCase> hash_cases() {
  return {
      {"empty", 1, {}, "07f8bc07b4ba5002"},
      {"command",
       7,
       {hashed_item("cmd:brew", CommandAction{{"/usr/local/bin/brew", "say \"hi\"", std::string("tab\there\x01\\")}},
                    {.file_id = 12345,
                     .dev = 66306,
                     .mtime_sec = 1700000000,
                     .mtime_nsec = 5,
                     .ctime_sec = 1700000001,
                     .ctime_nsec = 6},
                    0, {}, rules::Risk::YourCall)},
       "3288c04594eb8296"},
      {"organize",
       3,
       {hashed_item("/home/u/Desktop/a.png", OrganizeAction{"/home/u/Desktop/Images/a \"b\".png"},
                    {.file_id = 77, .dev = 2049, .mtime_sec = 1600000000, .ctime_sec = 1600000000}, 42, {},
                    rules::Risk::Safe)},
       "202319a75409ce2b"},
      {"negative",
       9,
       {hashed_item("/c/app/out", MoveAction{},
                    {.file_id = 2, .dev = 1, .mtime_sec = -5, .mtime_nsec = 999, .ctime_sec = -1, .is_dir = true}, 4096,
                    {.newest = {-3, 7}, .change_sum = 15, .entries = 3, .inside_bytes = 8192}, rules::Risk::Careful)},
       "f2f0079978a458fc"},
      {"wide",
       kMax,
       {hashed_item(
            "/c/app/a", MoveAction{}, {.file_id = kMax, .dev = kMax, .is_dir = true}, kMax,
            {.newest = {1700000000, 123456789}, .change_sum = (u128{1} << 100) + 7, .entries = 1, .inside_bytes = 512},
            rules::Risk::Safe),
        hashed_item("/c/app/b", MoveAction{},
                    {.file_id = 4, .dev = 3, .mtime_sec = 1, .mtime_nsec = 2, .ctime_sec = 3, .ctime_nsec = 4}, 0, {},
                    rules::Risk::Protected)},
       "5cc807ddf9c145ad"},
  };
}

class PlanHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(PlanHash, LinesAndHashMatchTheSnapshot) {
  const HashCase& c = GetParam();
  // Found through the path of this source file, so the source tree must be there when the test
  // runs.
  const auto snapshot = fs::path(__FILE__).parent_path() / "testdata/plan_hash" / (std::string(c.name) + ".txt");
  // Compared before the hash because a differing text shows which field changed, while a differing
  // hash shows only that something did.
  EXPECT_EQ(plan_hash_text(c.plan_id, c.items), testing::read_file(snapshot));
  EXPECT_EQ(plan_hash(c.plan_id, c.items), c.hash);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlanHash, ::testing::ValuesIn(hash_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlanHashOf, DependsOnThePlanIdAndEveryItem) {
  // The "negative" case, whose own plan id is 9. A copy is taken, so the item can be changed
  // below.
  auto items = hash_cases()[3].items;
  const std::string base = plan_hash(9, items);
  EXPECT_NE(plan_hash(10, items), base);
  // Raises the sum from 15 to 16 and nothing else, so the walk alone must be enough to change the
  // hash.
  items[0].walk.change_sum += 1;
  EXPECT_NE(plan_hash(9, items), base);
}

TEST(PlanProgressJson, IsCompactInFieldOrder) {
  EXPECT_EQ(plan_progress_json({.checked = 2, .total = 5, .inside = 12345678901}),
            R"({"checked":2,"total":5,"inside":12345678901})");
}

// ---- prepare_plan, with one worker and with several ----

class PreparePlan : public ::testing::TestWithParam<int> {
 protected:
  // The pool is shared by the whole process, so it is set up for each test and reset afterwards;
  // otherwise the worker count of one test would carry over into the next.
  void SetUp() override { reset_plan_pool_for_testing(GetParam()); }
  void TearDown() override { reset_plan_pool_for_testing(0); }
};

TEST_P(PreparePlan, SortsNonCommandsFirstThenLargerThenById) {
  CleanHome h;
  auto command = h.command("cleaner", "exit 0");
  // More than the 100 bytes of web/node_modules, so sorting by size alone would not put the
  // command last.
  command.bytes = 500;
  const std::vector<PlanItem> candidates = {
      command,
      h.folder("app/b-cache", 1, 500),
      h.folder("app/a-cache", 1, 500),
      h.file("app/big.bin", "x", 9000),
      h.folder("web/node_modules", 3, 100),
  };
  const Plan plan = h.review(candidates);
  std::vector<std::string> ids;
  for (const auto& row : plan.items) ids.push_back(row.id);
  // The 9000-byte file leads. The two 500-byte folders tie and are ordered by id, a-cache before
  // b-cache although it was given second; then come the 100 bytes, and last the command.
  EXPECT_EQ(ids, (std::vector<std::string>{candidates[3].id, candidates[2].id, candidates[1].id, candidates[4].id,
                                           "cmd:cleaner"}));
  EXPECT_TRUE(plan.blocked.empty());
  EXPECT_EQ(plan.total_bytes, 500u + 500 + 500 + 9000 + 100);
  EXPECT_FALSE(plan.needs_typed);
}

TEST_P(PreparePlan, RowsShowWhatTheChecksFound) {
  CleanHome h;
  // The file is given first but has 5 bytes against the folder's 10, so the folder becomes
  // items[0] in the checks below.
  const Plan plan = h.review({h.file("app/big.bin", "x", 5), h.folder("app/node_modules", 3, 10)});
  ASSERT_EQ(plan.items.size(), 2u);
  const PlanRow& folder = plan.items[0];
  EXPECT_TRUE(folder.is_dir);
  EXPECT_EQ(folder.inside, 3u);
  EXPECT_EQ(folder.project, "app");
  EXPECT_EQ(folder.reasons, std::vector<std::string>{"Build output"});
  EXPECT_EQ(folder.restore, std::nullopt);
  const PlanRow& file = plan.items[1];
  EXPECT_FALSE(file.is_dir);
  EXPECT_EQ(file.inside, 0u);

  // The stored plan keeps the fingerprints and walks the hash covers.
  const auto stored = h.context.plans_table.with_locked([&](auto& t) { return t.at(plan.id); });
  EXPECT_EQ(stored.hash, plan.hash);
  // Computing the hash again from the stored items shows that they are the very values that were
  // hashed, in the same order.
  EXPECT_EQ(stored.hash, plan_hash(plan.id, stored.items));
  EXPECT_EQ(stored.items[0].fingerprint, *item_fingerprint(h.code / "app/node_modules"));
  EXPECT_EQ(stored.items[0].walk.entries, 3u);
  // A file is not walked, so its measure stays at the zero default.
  EXPECT_EQ(stored.items[1].walk, WalkMeasure{});
}

// The marker lies two levels down, which shows that the walk looks at every depth and reports the
// path relative to the walked folder. The new reason is added after the existing one and does not
// replace it.
TEST_P(PreparePlan, AFolderHoldingAMarkerBecomesCareful) {
  CleanHome h;
  fs::create_directories(h.code / "app/vendor/lib/.git");
  const Plan plan = h.review({h.folder("app/vendor", 1)});
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].risk, rules::Risk::Careful);
  EXPECT_EQ(plan.items[0].reasons, (std::vector<std::string>{"Build output", "Has .git inside: lib/.git"}));
  EXPECT_TRUE(plan.needs_typed);
  EXPECT_TRUE(h.context.plans_table.with_locked([&](auto& t) { return t.at(plan.id).needsTyped; }));
}

// Each refused candidate has a different cause, and the accepted one stands between them. The
// blocked list must keep the order of the input even when several workers finish in another.
TEST_P(PreparePlan, RefusedCandidatesAreBlockedInCandidateOrder) {
  CleanHome h;
  auto gone = h.move_item("app/missing", 10);
  auto outside = h.folder("app/dist", 1);
  outside.code_folder = h.code / "app";  // the project folder is the code folder itself
  auto protected_item = h.folder("app/keep", 1);
  protected_item.risk = rules::Risk::Protected;
  const Plan plan = h.review({gone, h.folder("app/ok", 1), outside, protected_item});
  EXPECT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.blocked, (std::vector<BlockedItem>{
                              {gone.id, gone.path, "Already gone"},
                              {outside.id, outside.path, "Outside your code folders"},
                              {protected_item.id, protected_item.path, "Protected: never offered"},
                          }));
}

TEST_P(PreparePlan, APlanWithNothingLeftIsStillStored) {
  CleanHome h;
  const Plan plan = h.review({h.move_item("app/missing", 10)});
  EXPECT_TRUE(plan.items.empty());
  EXPECT_EQ(plan.blocked.size(), 1u);
  EXPECT_EQ(plan.total_bytes, 0u);
  EXPECT_EQ(plan.hash, plan_hash(plan.id, {}));
  // Without items the hashed text is just the id and a line feed, "1\n" for the first plan, so the
  // expected value can be built here without plan_hash.
  EXPECT_EQ(plan.hash, fmt::format("{:016x}", core::fnv1a_64(fmt::format("{}\n", plan.id))));
  EXPECT_TRUE(h.context.plans_table.with_locked([&](auto& t) { return t.contains(plan.id); }));
}

// Nothing on disk changes between the two reviews, so the items are the same and only the plan id
// at the head of the hashed text sets the hashes apart. The second plan is stored beside the first
// and does not replace it.
TEST_P(PreparePlan, TheSameCandidatesTwiceGiveTwoPlans) {
  CleanHome h;
  const std::vector<PlanItem> candidates = {h.folder("app/node_modules", 2)};
  const Plan first = h.review(candidates);
  const Plan second = h.review(candidates);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  EXPECT_NE(first.hash, second.hash);
  EXPECT_EQ(h.context.plans_table.snapshot().size(), 2u);
}

TEST_P(PreparePlan, ACancelledReviewStoresNothing) {
  CleanHome h;
  PlanToken token;
  // Set before the start, so the result does not depend on timing.
  token.cancelled = true;
  const auto candidates = std::vector<PlanItem>{h.folder("app/node_modules", 2), h.file("app/a.bin", "x")};
  EXPECT_EQ(prepare_plan(h.context, candidates, token), std::nullopt);
  // Cancelling does not skip the count: both candidates still pass through the loop, and only the
  // steps after it are left out.
  EXPECT_EQ(token.checked.load(), 2u);
  EXPECT_TRUE(h.context.plans_table.snapshot().empty());
  // Still the first id, so the next review that completes is numbered as if this one had not run.
  EXPECT_EQ(h.context.next_plan_id.load(), 1u);
}

TEST_P(PreparePlan, CountsEveryCheckedCandidateAndTheEntriesRead) {
  CleanHome h;
  PlanToken token;
  const auto candidates =
      std::vector<PlanItem>{h.folder("app/node_modules", 4), h.move_item("app/missing", 1), h.file("app/a.bin", "x")};
  ASSERT_TRUE(prepare_plan(h.context, candidates, token));
  // The missing item counts as well: checked rises once per candidate, refused or not.
  EXPECT_EQ(token.checked.load(), 3u);
  // All four come from node_modules. The missing item is refused before it is measured, and the
  // file has nothing below it.
  EXPECT_EQ(token.inside.load(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Workers, PreparePlan, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param) + "_workers"; });

// Reviews without candidates still take an id and a table entry each, so the first two use 1 and
// 2. After the table is emptied the next must get 3, or an apply holding an old id could meet a
// different plan.
TEST(DropReviewedPlans, EmptiesTheTableButKeepsCountingIds) {
  CleanHome h;
  h.review({});
  h.review({});
  drop_reviewed_plans(h.context);
  EXPECT_TRUE(h.context.plans_table.snapshot().empty());
  EXPECT_EQ(h.review({}).id, 3u);
}

}  // namespace
}  // namespace kestu::apply
