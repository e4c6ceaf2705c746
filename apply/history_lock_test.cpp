// Applies, undos, frees and auto-free on one data folder at once: the history
// lock must keep the journal and the quarantine telling the same story.
#include "apply/apply.h"
#include "apply/apply_test_support.h"
#include "apply/auto_free.h"
#include "apply/free.h"
#include "apply/quarantine_test_support.h"
#include "apply/undo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kestu::apply {
namespace {

using test::CleanHome;
using test::exists_here;

constexpr std::size_t kAppliers = 2;
constexpr std::size_t kAppliesEach = 6;
constexpr std::size_t kRoundsAfterApplies = 4;

// The ids of the history as it stands, newest first.
std::vector<std::uint64_t> history_ids(const ApplyContext& context) {
  std::vector<std::uint64_t> ids;
  for (const auto& entry : load_history_sorted(context)) ids.push_back(entry.id);
  return ids;
}

TEST(HistoryLock, AppliesUndosFreesAndAutoFreeTogetherLeaveTheJournalMatchingTheDisk) {
  CleanHome h;
  // Two fresh folders for every apply, made before any thread starts.
  std::vector<std::vector<PlanItem>> plans(kAppliers * kAppliesEach);
  for (std::size_t p = 0; p < plans.size(); ++p)
    for (const char* part : {"build", "dist"})
      plans[p].push_back(h.folder("app" + std::to_string(p) + "/" + part, 2, 1000));

  std::atomic<std::size_t> appliers_left{kAppliers};
  std::atomic<std::uint32_t> moved{0};
  std::vector<std::thread> threads;
  for (std::size_t a = 0; a < kAppliers; ++a) {
    threads.emplace_back([&, a] {
      for (std::size_t k = 0; k < kAppliesEach; ++k) {
        const Plan plan = h.review(plans[a * kAppliesEach + k]);
        const auto summary = apply_plan(h.context, plan.id, plan.hash, std::nullopt, [](const ApplyEvent&) {});
        EXPECT_TRUE(summary.has_value()) << summary.error();
        if (summary) moved += summary->moved;
      }
      --appliers_left;
    });
  }
  // Each of the others goes round the history until the appliers are done,
  // then a few rounds more.
  const auto rounds = [&](auto&& one_round) {
    return [&, one_round] {
      std::size_t after = 0;
      for (std::size_t round = 0; after < kRoundsAfterApplies; ++round) {
        if (appliers_left == 0) ++after;
        one_round(round);
      }
    };
  };
  threads.emplace_back(rounds([&](std::size_t round) {
    const auto ids = history_ids(h.context);
    if (ids.empty()) return;
    const std::uint64_t id = ids[round % ids.size()];
    // Every other round only the first item of the clean.
    std::optional<std::vector<std::string>> chosen;
    if (round % 2 == 1)
      for (const auto& entry : load_history_sorted(h.context))
        if (entry.id == id && !entry.items.empty()) chosen = std::vector{entry.items[0].id};
    const auto undone = undo_apply(h.context, id, chosen);
    EXPECT_TRUE(undone.has_value()) << undone.error();
  }));
  threads.emplace_back(rounds([&](std::size_t round) {
    const auto ids = history_ids(h.context);
    if (ids.empty()) return;
    std::lock_guard history(h.context.history_lock);
    const auto freed = free_apply(h.context, ids[(round * 3) % ids.size()], FreeMode::Manual, 0);
    EXPECT_TRUE(freed.has_value()) << freed.error();
    if (freed) {
      EXPECT_TRUE(freed->failed.empty()) << freed->failed[0].reason;
    }
  }));
  threads.emplace_back(rounds([&](std::size_t round) {
    const auto ids = history_ids(h.context);
    if (ids.empty()) return;
    const std::vector<std::uint64_t> one = {ids[(round * 5) % ids.size()]};
    for (const auto& outcome : auto_free_due(h.context, one, std::numeric_limits<std::uint64_t>::max(), 0, 0))
      EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error();
  }));
  for (auto& thread : threads) thread.join();

  const auto history = load_journal(h.context);
  ASSERT_TRUE(history.has_value()) << history.error();
  ASSERT_EQ(history->size(), plans.size());
  std::set<std::string> holding;  // slot folders that must exist
  std::size_t items = 0;
  for (const JournalEntry& entry : *history) {
    for (const JournalItem& item : entry.items) {
      ++items;
      const bool copy = exists_here(item.quarantined);
      const bool original = exists_here(fs::path(item.original) / "f0");
      switch (item.state) {
        case ItemState::Quarantined:
          EXPECT_TRUE(copy && !original) << item.quarantined;
          holding.insert(std::to_string(entry.id));
          break;
        case ItemState::Restored:
          EXPECT_TRUE(original && !copy) << item.original;
          break;
        case ItemState::Freed:
          EXPECT_TRUE(!original && !copy) << item.original;
          break;
        default:
          ADD_FAILURE() << "unexpected state of " << item.id;
      }
    }
  }
  EXPECT_EQ(items, std::size_t{moved});
  EXPECT_EQ(items, 2 * plans.size());
  const auto slots = test::names_in(h.context.quarantine_root);
  EXPECT_EQ(std::set<std::string>(slots.begin(), slots.end()), holding);
  // The journal on disk is the one a load reads: nothing is left to rebuild.
  const auto written = parse_journal(testing::read_file(h.context.journal_path));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, *history);
}

}  // namespace
}  // namespace kestu::apply
