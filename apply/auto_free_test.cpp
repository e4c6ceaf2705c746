/*
 * Checks which applies auto-free selects, in what order, and what freeing them leaves on disk and
 * in the journal. Most tests build cleans in a temporary quarantine, save them as the journal, and
 * then call the selection or the freeing with an explicit time, window and mark. Others damage the
 * journal or make its writes fail, to pin down that a failed load frees nothing and a failed free
 * does not stop the next.
 */
#include "apply/auto_free.h"

#include "apply/quarantine_test_support.h"

#include <gtest/gtest.h>

#include "core/file_write.h"

#include <limits>

namespace kestu::apply {
namespace {

using test::exists_here;
using test::Quarantine;

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kHour = 3'600'000;
// A fixed present handed to the calls, so the window arithmetic does not depend on the system
// clock.
constexpr std::uint64_t kAutoFreeNow = 1'700'000'000'000;

std::vector<std::uint64_t> ids_of(const std::vector<AutoFreeEntry>& entries) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

// A clean of one folder made at `at_ms`, its id equal to its time.
JournalEntry clean_at(const Quarantine& q, std::uint64_t at_ms) {
  // The time is also part of the folder name, so cleans made at different times in one test get
  // separate folders. Two cleans at the same time would share both id and folder.
  return q.clean(at_ms, at_ms, {q.make_folder("app" + std::to_string(at_ms) + "/build")});
}

TEST(DueForAutoFree, TheWindowEndsExactlyAtItsLastMillisecond) {
  Quarantine q;
  const std::uint64_t almost = kAutoFreeNow - (kDay - 60'000);  // 23 h 59 min ago
  const std::uint64_t exactly = kAutoFreeNow - kDay;
  q.save({clean_at(q, almost), clean_at(q, exactly)});
  // One start plus a day equals now, and an apply is due from that very millisecond. The other is
  // 60,000 ms short, so it joins in the next check, where it comes first as the newer.
  EXPECT_EQ(due_for_auto_free(q.context, kAutoFreeNow, kDay, 0),
            (std::vector{AutoFreeEntry{.id = exactly, .at_ms = exactly, .items = 1, .bytes = 1000}}));
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, kAutoFreeNow + 60'000, kDay, 0)), (std::vector{almost, exactly}));
}

TEST(DueForAutoFree, CleansBeforeTheMarkWaitTheWholeWindowFromIt) {
  Quarantine q;
  const std::uint64_t mark = kAutoFreeNow - kHour;
  q.save({clean_at(q, kAutoFreeNow - 10 * kDay), clean_at(q, mark + 1)});
  // The ten-day-old clean counts from the mark, an hour before now, so it falls due at now + 23 h.
  // The other starts 1 ms after the mark and keeps its own time, so it falls due 1 ms later.
  EXPECT_TRUE(due_for_auto_free(q.context, kAutoFreeNow, kDay, mark).empty());
  EXPECT_TRUE(due_for_auto_free(q.context, kAutoFreeNow + 23 * kHour - 1, kDay, mark).empty());
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, kAutoFreeNow + 23 * kHour, kDay, mark)),
            std::vector{kAutoFreeNow - 10 * kDay});
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, kAutoFreeNow + 23 * kHour + 1, kDay, mark)),
            (std::vector{mark + 1, kAutoFreeNow - 10 * kDay}));
}

TEST(DueForAutoFree, CountsOnlyQuarantinedItemsAndPassesOverEntriesWithNone) {
  Quarantine q;
  auto mixed = q.clean(100, 100, {q.make_folder("a/x"), q.make_folder("a/y"), q.make_folder("a/z")});
  mixed.items[2].state = ItemState::Freed;  // 3,000 bytes no longer count
  auto restored = q.clean(200, 200, {q.make_folder("b/x")});
  restored.items[0].state = ItemState::Restored;
  const JournalEntry commands{.id = 300, .at_ms = 300, .items = {test::command_item(), test::organizer_item()}};
  q.save({mixed, restored, commands});
  // The two items left in the first entry add up to 1,000 + 2,000 bytes. The other two entries
  // hold nothing quarantined and are dropped, although their times are long past.
  EXPECT_EQ(due_for_auto_free(q.context, kAutoFreeNow, kDay, 0),
            (std::vector{AutoFreeEntry{.id = 100, .at_ms = 100, .items = 2, .bytes = 3000}}));
}

TEST(DueForAutoFree, NewestFirstWithEqualTimesInJournalOrder) {
  Quarantine q;
  const auto at = [&](std::uint64_t id, std::uint64_t at_ms) {
    return q.clean(id, at_ms, {q.make_folder("p" + std::to_string(id) + "/build")});
  };
  // Ids 1, 3 and 5 share the time 500 and must keep their saved order behind 2 (900) and 4 (700).
  // A sort that is not stable could swap them.
  q.save({at(1, 500), at(2, 900), at(3, 500), at(4, 700), at(5, 500)});
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, kAutoFreeNow, kDay, 0)), (std::vector<std::uint64_t>{2, 4, 1, 3, 5}));
}

TEST(DueForAutoFree, TheDueTimeIsHeldAtTheLargestValueInsteadOfWrapping) {
  Quarantine q;
  q.save({clean_at(q, kAutoFreeNow)});
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // The window leaves room for a start of at most 10, so the due time is held at max: not reached
  // at max - 1, reached at max. Wrapped, it would be 11 ms before the clean itself, and the first
  // check would list it.
  EXPECT_TRUE(due_for_auto_free(q.context, max - 1, max - 10, 0).empty());
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, max, max - 10, 0)), std::vector{kAutoFreeNow});
}

TEST(DueForAutoFree, AnUnreadableJournalListsNothingOnceThenTheRebuiltHistory) {
  Quarantine q;
  clean_at(q, 100);  // its manifest lets the history be rebuilt
  test::write_file(q.context.journal_path, "[{\"id\":");
  // This call has a lasting effect: the failed load gives an empty list and leaves the damaged
  // journal under the .bad name. Only the second call gets the history rebuilt from the manifest,
  // so the order of these checks matters.
  EXPECT_TRUE(due_for_auto_free(q.context, kAutoFreeNow, kDay, 0).empty());
  EXPECT_TRUE(exists_here(q.root / "data/journal.json.bad"));
  EXPECT_EQ(ids_of(due_for_auto_free(q.context, kAutoFreeNow, kDay, 0)), std::vector<std::uint64_t>{100});
}

TEST(AutoFreeDue, FreesOnlyTheNamedDueAppliesOnceEachNewestFirst) {
  Quarantine q;
  const std::uint64_t older = kAutoFreeNow - 3 * kDay;
  const std::uint64_t newer = kAutoFreeNow - 2 * kDay;
  const std::uint64_t recent = kAutoFreeNow - kHour;
  q.save({clean_at(q, older), clean_at(q, newer), clean_at(q, recent)});
  // Only the older one: the newer stays.
  const std::vector<std::uint64_t> first = {older, recent, 42};
  // The recent clean is named but only an hour old, and 42 matches no entry, so both are passed
  // over. The newer one is due but not named.
  auto got = auto_free_due(q.context, first, kAutoFreeNow, kDay, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, older);
  ASSERT_TRUE(got[0].result.has_value()) << got[0].result.error();
  EXPECT_EQ(got[0].result->freed_items, 1u);
  EXPECT_EQ(q.entry(older).freed_auto_at, std::optional(kAutoFreeNow));
  EXPECT_TRUE(exists_here(q.slot(newer)));
  EXPECT_TRUE(exists_here(q.slot(recent)));
  // Named twice, freed once; the one freed already is no longer due.
  const std::vector<std::uint64_t> second = {older, newer, newer};
  // The older apply has no quarantined item left after the first call, so the new selection omits
  // it. The repeated id matches a single due entry and gives one outcome.
  got = auto_free_due(q.context, second, kAutoFreeNow, kDay, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, newer);
  EXPECT_FALSE(exists_here(q.slot(newer)));
  EXPECT_EQ(q.states(recent), std::vector{ItemState::Quarantined});
}

TEST(AutoFreeDue, AFailedFreeIsItsOutcomeAndTheNextOneIsStillTried) {
  Quarantine q;
  q.save({clean_at(q, 100), clean_at(q, 200)});
  // Put in place after the journal is saved, so the setup is out of its reach and both applies are
  // there to be selected.
  const core::FailWritesForTesting failing("journal.json", EIO);  // every journal write fails
  const std::vector<std::uint64_t> ids = {100, 200};
  const auto got = auto_free_due(q.context, ids, kAutoFreeNow, kDay, 0);
  ASSERT_EQ(got.size(), 2u);
  // Outcomes follow the selection, newest first, not the ascending order of the ids passed in.
  EXPECT_EQ(got[0].id, 200u);
  EXPECT_EQ(got[1].id, 100u);
  for (const auto& outcome : got) EXPECT_EQ(outcome.result.error(), "Journal not saved: Input/output error");
}

TEST(AutoFreeDue, AnUnreadableJournalFreesNothing) {
  Quarantine q;
  clean_at(q, 100);
  test::write_file(q.context.journal_path, "nonsense");
  const std::vector<std::uint64_t> ids = {100};
  // The clean is old enough to be due, but with no loaded history the selection is empty and no
  // free is tried, so its file stays in the slot.
  EXPECT_TRUE(auto_free_due(q.context, ids, kAutoFreeNow, kDay, 0).empty());
  EXPECT_TRUE(exists_here(q.slot(100) / "0000-build/file"));
}

TEST(AutoFreeEntries, Json) {
  // Each field has a different value, so a swapped key or a swapped entry would show in the text.
  const std::vector<AutoFreeEntry> entries = {{.id = 2, .at_ms = 3, .items = 4, .bytes = 5},
                                              {.id = 6, .at_ms = 7, .items = 8, .bytes = 9}};
  EXPECT_EQ(auto_free_entries_json(entries),
            R"([{"id":2,"atMs":3,"items":4,"bytes":5},{"id":6,"atMs":7,"items":8,"bytes":9}])");
  EXPECT_EQ(auto_free_entries_json({}), "[]");
}

}  // namespace
}  // namespace kestu::apply
