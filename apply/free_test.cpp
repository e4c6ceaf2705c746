/*
 * Runs free_apply against a real quarantine folder and compares three things after each call: the
 * returned summary, the item states in the history, and what is left on disk. A test moves folders
 * into an apply's slot with clean, usually writes the journal with save, alters the slot or the
 * journal, and then calls free_now. A copy goes in steps: it takes its freeing name, is deleted
 * under it, and only then does the journal say Freed, so a stop between steps leaves something the
 * next free can finish. The tests near the end build their fixture in one process and run again in
 * a second one, as another user or in a mount namespace, which skips the building.
 */
#include "apply/free.h"

#include "apply/quarantine_test_support.h"
#include "apply/rerun_test_support.h"
#include "apply/undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_write.h"

#include <functional>
#include <mutex>

namespace kestu::apply {
namespace {

using test::exists_here;
using test::names_in;
using test::Quarantine;
using testing_support::rerun_fixture;

constexpr std::uint64_t kId = 1700000000000;
// Passed to free_apply as its time, so a test can look for exactly this value in freed_auto_at.
constexpr std::uint64_t kFreeNow = 1700000900000;

// free_apply is called with the history lock already held, so the helper takes it here for the
// length of the call. undo_apply is called without it, so do not wrap an undo in the same guard.
std::expected<FreeSummary, std::string> free_now(Quarantine& q, std::uint64_t id = kId,
                                                 FreeMode mode = FreeMode::Manual) {
  std::lock_guard history(q.context.history_lock);
  return free_apply(q.context, id, mode, kFreeNow);
}

// Deletes a copy made by make_folder (a folder holding "file") by hand.
void delete_by_hand(const fs::path& copy) {
  // The file has to go first: fs::remove deletes a folder only when it is empty and throws
  // otherwise. For the same reason this works only on a copy that holds nothing besides "file".
  fs::remove(copy / "file");
  fs::remove(copy);
}

TEST(FreeApply, CopiesDeletedByHandAreMarkedFreedAndTheSlotGoes) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/node_modules"), q.make_folder("app/target")});
  q.save({entry});
  // Only the copies go; the slot folder and its manifest stay for the free to clear away.
  for (const auto& item : entry.items) delete_by_hand(item.quarantined);
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  // The copies are gone before the free starts, so the bytes come from the recorded item sizes:
  // 1000 for the first and 2000 for the second make 3000. A missing copy counts as a freed item,
  // not as a failure.
  EXPECT_EQ(*got, (FreeSummary{.freed_items = 2, .freed_bytes = 3000, .disk_delta = 0, .failed = {}}));
  EXPECT_FALSE(exists_here(q.slot(kId)));
  const auto after = q.entry(kId);
  EXPECT_EQ(q.states(kId), (std::vector{ItemState::Freed, ItemState::Freed}));
  EXPECT_FALSE(after.freed_auto_at.has_value());
}

// Three kinds of copy in one apply: a folder, a single file and a symbolic link. Deleting must
// remove links themselves and never walk through them.
TEST(FreeApply, DeletesCopiesOfEveryKindAndNothingALinkInsideLeadsTo) {
  Quarantine q;
  const fs::path folder = q.make_folder("app/node_modules");
  test::write_file(q.root / "outside-file", "keep");
  fs::create_directories(q.root / "outside-folder");
  test::write_file(q.root / "outside-folder/keep", "keep");
  // One link leads to a file and one to a folder, since a recursive delete could go wrong on
  // either: by emptying the folder behind a link or by removing the target instead of the link.
  fs::create_symlink(q.root / "outside-file", folder / "to-file");
  fs::create_symlink(q.root / "outside-folder", folder / "to-folder");
  fs::create_directories(q.home() / "app/logs");
  test::write_file(q.home() / "app/logs/big.log", "log");
  fs::create_symlink(q.root / "outside-folder", q.home() / "app/linked");  // the copy itself is a link
  auto entry = q.clean(kId, kId, {folder, q.home() / "app/logs/big.log", q.home() / "app/linked"});
  q.save({entry});
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 3u);
  EXPECT_TRUE(got->failed.empty());
  EXPECT_FALSE(exists_here(q.slot(kId)));
  // Reading the contents back shows that the targets were neither deleted nor emptied.
  EXPECT_EQ(testing::read_file(q.root / "outside-file"), "keep");
  EXPECT_EQ(testing::read_file(q.root / "outside-folder/keep"), "keep");
}

// The stored path is judged as text before anything on disk is touched. It must name a direct
// child of this apply's own slot, written plainly, so even spellings that resolve to the right
// copy are refused.
TEST(FreeApply, StoredPathsOutsideTheirSlotAreRefusedAndNothingIsDeleted) {
  Quarantine q;
  // Apply 123 and its neighbour 124, each with a copy; the journal of 123 is
  // edited to name paths that reach elsewhere.
  auto neighbour = q.clean(124, 124, {q.make_folder("other/build")});
  auto entry = q.clean(123, 123, {q.make_folder("app/build")});
  fs::create_directories(q.root / "outside/x");
  test::write_file(q.root / "outside/x/keep", "keep");
  // Made for real, so that its refusal below comes from its depth in the slot and not from its
  // absence.
  fs::create_directories(q.slot(123) / "sub/deeper");
  const std::string qroot = q.context.quarantine_root.string();
  const std::vector<std::string> stored = {
      (q.root / "outside/x").string(),   // outside the quarantine
      qroot + "/123/..",                 // the quarantine folder itself
      qroot + "/123/0000-build/",        // trailing slash
      qroot + "/123/./0000-build",       // a "." segment
      qroot + "/123/sub/deeper",         // not directly in the slot
      neighbour.items[0].quarantined,    // another apply's slot
      qroot,                             // the quarantine folder
      "quarantine/123/0000-build",       // relative
      qroot + "/123/../124/0000-build",  // through ".."
  };
  // One genuine item serves as the pattern, so the entries differ in nothing but id and stored
  // path. Using the path as the id lets each failure be matched to its row.
  JournalItem copy = entry.items[0];
  entry.items.clear();
  for (const auto& path : stored) {
    copy.id = path;
    copy.quarantined = path;
    entry.items.push_back(copy);
  }
  q.save({neighbour, entry});
  const auto got = free_now(q, 123);
  // Refused items do not make the call fail: it returns a summary that lists them under failed,
  // here nine of nine, in the order of the entry's items.
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 0u);
  ASSERT_EQ(got->failed.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(got->failed[i].id, stored[i]);
    EXPECT_EQ(got->failed[i].reason, "Not inside the quarantine") << stored[i];
  }
  // The copies that the refused paths point at or around must all survive, those of the neighbour
  // 124 included.
  EXPECT_TRUE(exists_here(q.slot(123) / "0000-build/file"));
  EXPECT_TRUE(exists_here(q.slot(123) / "sub/deeper"));
  EXPECT_TRUE(exists_here(q.slot(124) / "0000-build/file"));
  EXPECT_TRUE(exists_here(q.root / "outside/x/keep"));
  // A refused item keeps its state. If it were marked Freed, the journal would lose track of a
  // copy that is still on disk.
  EXPECT_EQ(q.states(123), std::vector<ItemState>(stored.size(), ItemState::Quarantined));
}

TEST(FreeApply, AQuarantineFolderThatIsALinkIsUnavailable) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build")});
  q.save({entry});
  // The real folder moves aside; a link takes its name.
  const fs::path real = q.root / "data/real-quarantine";
  fs::rename(q.context.quarantine_root, real);
  // Through the link each copy is still reachable under its recorded path, so the refusal can only
  // come from the quarantine folder itself being a link.
  fs::create_symlink(real, q.context.quarantine_root);
  const auto got = free_now(q);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Quarantine unavailable: is a link");
  // Looked up under the new name, where the copy and the manifest must both be untouched.
  EXPECT_TRUE(exists_here(real / std::to_string(kId) / "0000-build/file"));
  EXPECT_TRUE(exists_here(real / std::to_string(kId) / "manifest.json"));
}

TEST(FreeApply, FailuresBeforeTheItemsChangeNothing) {
  Quarantine q;
  // Nothing has been cleaned yet, so the quarantine folder does not exist. The free reports that
  // as an error and does not treat it as an empty quarantine.
  EXPECT_EQ(free_now(q).error(), "Quarantine unavailable: No such file or directory (os error 2)");
  auto entry = q.clean(kId, kId, {q.make_folder("app/build")});
  q.save({entry});
  // Kept as raw text, so the comparison after the failed call would notice any rewrite of the
  // file, even one with the same meaning.
  const std::string journal = testing::read_file(q.context.journal_path);
  EXPECT_EQ(free_now(q, 42).error(), "Not in History");
  EXPECT_EQ(testing::read_file(q.context.journal_path), journal);
  EXPECT_TRUE(exists_here(q.slot(kId) / "0000-build/file"));
}

TEST(FreeApply, ARestoredItemIsLeftAloneAndTheSlotGoesOnceNothingIsQuarantined) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build"), q.make_folder("app/dist")});
  // The first was put back by an undo.
  ASSERT_TRUE(platform::rename_no_replace(entry.items[0].quarantined, entry.items[0].original).has_value());
  // The folder was moved back by hand above, so the state is set by hand too; both must agree
  // before the entry is saved.
  entry.items[0].state = ItemState::Restored;
  q.save({entry});
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 1u);
  // Only the second item's 2000 bytes count; the restored first item adds nothing to the items or
  // the bytes.
  EXPECT_EQ(got->freed_bytes, 2000u);
  EXPECT_EQ(q.states(kId), (std::vector{ItemState::Restored, ItemState::Freed}));
  EXPECT_TRUE(exists_here(q.home() / "app/build/file"));
  EXPECT_FALSE(exists_here(q.slot(kId)));
}

// The slot's own files, manifest.json and moves.jsonl, are cleared away, but a file the free does
// not know is kept, and the slot folder stays with it. The call still succeeds.
TEST(FreeApply, AStrayFileInTheSlotStaysAlone) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build")});
  q.save({entry});
  test::write_file(q.slot(kId) / "moves.jsonl", "");
  test::write_file(q.slot(kId) / "notes.txt", "mine");
  ASSERT_TRUE(free_now(q).has_value());
  EXPECT_EQ(names_in(q.slot(kId)), std::vector<std::string>{"notes.txt"});
}

// freed_auto_at needs both an automatic free and an entry with no quarantined item left. The third
// row fails the second condition, because its refused item stays quarantined.
TEST(FreeApply, OnlyAnAutoFreeThatEmptiesTheEntryMarksIt) {
  struct Row {
    FreeMode mode;
    bool leave_one;  // one item's stored path lies outside the quarantine
    bool marked;
  };
  const Row rows[] = {
      {FreeMode::Manual, false, false},
      {FreeMode::Auto, false, true},
      {FreeMode::Auto, true, false},
  };
  for (const auto& row : rows) {
    Quarantine q;
    auto entry = q.clean(kId, kId, {q.make_folder("app/build"), q.make_folder("app/dist")});
    // Nothing exists at this path, yet the item must not pass as one whose copy is already gone:
    // the path check comes before the check for a missing copy.
    if (row.leave_one) entry.items[1].quarantined = (q.root / "elsewhere").string();
    q.save({entry});
    // True for the row with the refused item as well, since a refusal is reported in the summary
    // and not as an error.
    ASSERT_TRUE(free_now(q, kId, row.mode).has_value());
    const auto after = q.entry(kId);
    EXPECT_EQ(after.freed_auto_at, row.marked ? std::optional(kFreeNow) : std::nullopt)
        << static_cast<int>(row.mode) << row.leave_one;
    // With the altered path the real second copy still lies in the slot, so the slot may go only
    // in the rows that free both items.
    EXPECT_EQ(exists_here(q.slot(kId)), row.leave_one);
  }
}

TEST(FreeApply, AFailedJournalWriteLeavesAStaleJournalThatTheNextFreeCompletes) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build")});
  q.save({entry});
  // Held in an optional so that the failure can be switched off in the middle of the test; writes
  // of journal.json fail with EIO while it is set.
  auto failing = std::make_optional<core::FailWritesForTesting>("journal.json", EIO);
  const auto failed = free_now(q);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Journal not saved: Input/output error");
  // The copy is deleted before the journal is written, so a failed write leaves a journal that
  // still says Quarantined. That order is recoverable: the next free finds the copy missing and
  // marks its item.
  EXPECT_FALSE(exists_here(entry.items[0].quarantined));
  EXPECT_EQ(q.states(kId), std::vector{ItemState::Quarantined});
  failing.reset();
  const auto again = free_now(q);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The second call counts the item again, because the first one never got as far as recording it.
  EXPECT_EQ(again->freed_items, 1u);
  EXPECT_EQ(q.states(kId), std::vector{ItemState::Freed});
  EXPECT_FALSE(exists_here(q.slot(kId)));
}

TEST(FreeApply, ALeftoverOfAnEarlierFreeIsFinishedAndALinkThereDeletedAsALink) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build"), q.make_folder("app/dist")});
  q.save({entry});
  fs::create_directories(q.root / "outside");
  test::write_file(q.root / "outside/keep", "keep");
  // The first copy stopped half-way under its freeing name; the second has a
  // link under that name.
  const fs::path first(entry.items[0].quarantined);
  // The copy is now missing under its recorded name and present as "0000-build.freeing", the state
  // a free leaves when it stops after the rename.
  fs::rename(first, first.parent_path() / freeing_name(first.filename()));
  const fs::path second(entry.items[1].quarantined);
  // Here the real copy still has its own name while the name it must be renamed to is taken. The
  // link has to be removed as a link before the copy can be freed.
  fs::create_symlink(q.root / "outside", second.parent_path() / freeing_name(second.filename()));
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 2u);
  EXPECT_FALSE(exists_here(q.slot(kId)));
  EXPECT_EQ(testing::read_file(q.root / "outside/keep"), "keep");
}

// No entry of the history still holds a quarantined item.
void expect_nothing_quarantined(const Quarantine& q) {
  // Goes through the whole history and not just the entry that was freed, so a slot that is
  // wrongly listed again shows up as well.
  for (const JournalEntry& e : q.history()) {
    for (const JournalItem& item : e.items) EXPECT_NE(item.state, ItemState::Quarantined) << e.id << " " << item.id;
  }
}

TEST(FreeApply, ASlotNamedWithAPlusIsFreedAndGoesWithAnOrphanLeftover) {
  Quarantine q;
  // "+1700000000000" reads as the same number as the plain slot name, but it is another folder.
  // Paths into this slot are therefore built from quarantine_root and not with q.slot.
  const std::string plus = "+" + std::to_string(kId);
  const JournalEntry entry =
      q.move_slot(q.clean(kId, kId, {q.make_folder("app/build"), q.make_folder("app/dist")}), plus);
  // A half-freed folder whose item is no longer named, with a link out.
  const fs::path orphan = q.context.quarantine_root / plus / "0007-old.freeing";
  // The link sits one level down, so finishing the leftover has to descend into real folders and
  // still not follow the link.
  fs::create_directories(orphan / "deep");
  test::write_file(orphan / "deep/file", "x");
  fs::create_directories(q.root / "outside");
  test::write_file(q.root / "outside/keep", "keep");
  fs::create_symlink(q.root / "outside", orphan / "deep/out");
  // The slot is read back as the apply it names, with both copies.
  EXPECT_EQ(q.states(kId), (std::vector{ItemState::Quarantined, ItemState::Quarantined}));

  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (FreeSummary{.freed_items = 2, .freed_bytes = 3000, .disk_delta = 0, .failed = {}}));
  // The quarantine folder as a whole is listed, because a check on the plain slot name would pass
  // even if the folder with the plus were still there.
  EXPECT_TRUE(names_in(q.context.quarantine_root).empty()) << "nothing of the slot stays";
  EXPECT_EQ(testing::read_file(q.root / "outside/keep"), "keep");
  EXPECT_EQ(q.states(kId), (std::vector{ItemState::Freed, ItemState::Freed}));
  expect_nothing_quarantined(q);
}

TEST(FreeApply, AnOrphanLeftoverIsFinishedAndTheSlotGoes) {
  Quarantine q;
  auto entry = q.clean(kId, kId, {q.make_folder("app/build"), q.make_folder("app/dist")});
  // An earlier free deleted the second copy's first half and was recorded as
  // done; the rest waits under its freeing name.
  const fs::path second(entry.items[1].quarantined);
  fs::rename(second, second.parent_path() / freeing_name(second.filename()));
  // With the item already Freed, no item asks for this leftover any more, and only the clearing of
  // the slot can remove it.
  entry.items[1].state = ItemState::Freed;
  q.save({entry});
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Only the first item is counted: finishing the leftover of an item already recorded as freed
  // adds nothing to the summary.
  EXPECT_EQ(got->freed_items, 1u);
  EXPECT_FALSE(exists_here(q.slot(kId)));
  expect_nothing_quarantined(q);
}

// A slot whose journal is lost, holding only what a free stopped half-way
// left, is finished by the next free when its own records name what it holds:
// the rebuilt history lists nothing for it, so no item of it would ever be
// freed. Without such a record nothing tells a leftover from a user's folder
// of that name, and the slot stays.
struct LostSlotCase {
  const char* label;
  // Fills the lost slot of apply `id`; `outside` is a folder a link may lead to.
  std::function<void(Quarantine&, std::uint64_t id, const fs::path& outside)> make;
  // Whether the lost slot must be gone after a free of a different apply; the lost id itself is
  // never passed to free_apply.
  bool finished;
};

TEST(FreeApply, AJournalLessSlotHoldingOnlyLeftoversIsFinished) {
  const LostSlotCase cases[] = {
      {"AHalfFreedFolderWithALinkOut",
       [](Quarantine& q, std::uint64_t id, const fs::path& outside) {
         // No manifest and no move log name this folder, so its ".freeing" ending alone must not
         // get it deleted.
         const fs::path leftover = q.slot(id) / "0000-build.freeing";
         fs::create_directories(leftover / "deep");
         test::write_file(leftover / "deep/file", "x");
         fs::create_symlink(outside, leftover / "deep/out");
       },
       false},
      {"AHalfFreedFolderWithALinkOutThatItsManifestNames",
       [](Quarantine& q, std::uint64_t id, const fs::path& outside) {
         // clean writes the manifest, which names "0000-build"; the freeing name of that is
         // "0000-build.freeing", and this match is what permits the deletion.
         const auto entry = q.clean(id, id, {q.make_folder("old/build")});
         const fs::path copy(entry.items[0].quarantined);
         const fs::path leftover = copy.parent_path() / freeing_name(copy.filename());
         fs::rename(copy, leftover);
         fs::create_directories(leftover / "deep");
         fs::create_symlink(outside, leftover / "deep/out");
       },
       true},
      {"AHalfFreedCopyBesideItsManifest",
       [](Quarantine& q, std::uint64_t id, const fs::path&) {
         const auto entry = q.clean(id, id, {q.make_folder("old/build")});
         const fs::path copy(entry.items[0].quarantined);
         fs::rename(copy, copy.parent_path() / freeing_name(copy.filename()));
       },
       true},
      {"ALinkUnderAFreeingName",
       [](Quarantine& q, std::uint64_t id, const fs::path& outside) {
         fs::create_directories(q.slot(id));
         fs::create_directory_symlink(outside, q.slot(id) / "0000-cache.freeing");
       },
       false},
      {"ALinkUnderAFreeingNameThatItsMoveLogNames",
       [](Quarantine& q, std::uint64_t id, const fs::path& outside) {
         auto entry = q.clean(id, id, {q.make_folder("old/cache")});
         // With the manifest gone, the move log written below is the slot's only record, so this
         // case shows that the log is enough by itself.
         fs::remove(q.slot(id) / "manifest.json");
         const fs::path copy(entry.items[0].quarantined);
         fs::remove_all(copy);
         fs::create_directory_symlink(outside, copy.parent_path() / freeing_name(copy.filename()));
         std::string line;
         // The log holds one item as JSON on each line, in the same form as the journal's items.
         journal_item_to_json(entry.items[0], line);
         test::write_file(q.slot(id) / "moves.jsonl", line + "\n");
       },
       true},
      {"SomethingElseBesideTheLeftover",
       [](Quarantine& q, std::uint64_t id, const fs::path&) {
         fs::create_directories(q.slot(id) / "0000-build.freeing");
         test::write_file(q.slot(id) / "notes.txt", "mine");
       },
       false},
      {"ACopyNamedLikeALeftoverThatItsManifestRecords",
       [](Quarantine& q, std::uint64_t id, const fs::path&) {
         // The record names the copy in another folder, so the rebuilt history
         // lists nothing for the slot; its name still marks it as a copy.
         auto entry = q.clean(id, id, {q.make_folder("old/build.freeing")});
         // The folder here is a whole copy of a user's "build.freeing", and its own freeing name
         // would be "0000-build.freeing.freeing". An ending that looks like a leftover's must not
         // decide.
         entry.items[0].quarantined = (q.root / "elsewhere" / "0000-build.freeing").string();
         // A failed ASSERT leaves only this lambda, not the test, which then carries on with the
         // slot as it is.
         ASSERT_TRUE(write_manifest(q.slot(id) / "manifest.json", entry).has_value());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Quarantine q;
    // An older id, 1699999999000, whose slot exists on disk but never gets into the saved journal.
    const std::uint64_t lost = kId - 1000;
    fs::create_directories(q.root / "outside");
    test::write_file(q.root / "outside/keep", "keep");
    c.make(q, lost, q.root / "outside");
    const auto entry = q.clean(kId, kId, {q.make_folder("app/dist")});
    q.save({entry});
    EXPECT_EQ(q.history().size(), 1u) << "the lost slot is listed nowhere";

    const auto got = free_now(q);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Only the copy of the current apply is counted, also in the cases where the lost slot is
    // finished along the way.
    EXPECT_EQ(got->freed_items, 1u);
    EXPECT_EQ(exists_here(q.slot(lost)), !c.finished);
    EXPECT_EQ(testing::read_file(q.root / "outside/keep"), "keep");
    if (!c.finished) {
      EXPECT_FALSE(names_in(q.slot(lost)).empty());
    }
  }
}

// A lost slot holding one "*.freeing" copy: the user's own folder
// "photos.freeing" quarantined as "0000-photos.freeing", or the half-freed
// copy of "photos" under that same name. It goes only when a record of the
// slot that parses names it as the freeing name of a copy in the slot.
struct FreeingCopyCase {
  const char* label;
  std::function<void(Quarantine&, std::uint64_t id)> make;
  // Whether the "*.freeing" copy, and its slot with it, must be gone afterwards.
  bool goes;
};

constexpr std::string_view kPhotos = "the user's photo bytes\n";

// The user's folder "photos.freeing" cleaned into the slot of apply `id`, its
// manifest then replaced by `manifest` (none: removed) and no move log.
void user_copy_with_manifest(Quarantine& q, std::uint64_t id, std::optional<std::string_view> manifest) {
  // The bytes go into the folder's "file", so a later read can tell that the copy is whole and not
  // merely that a folder of that name exists.
  q.clean(id, id, {q.make_folder("work/photos.freeing", kPhotos)});
  if (manifest) {
    test::write_file(q.slot(id) / "manifest.json", *manifest);
  } else {
    fs::remove(q.slot(id) / "manifest.json");
  }
}

// The folder "photos" cleaned into the slot of apply `id` and its copy
// renamed to its freeing name by a free that stopped; returns the entry.
JournalEntry half_freed_copy(Quarantine& q, std::uint64_t id) {
  // The manifest written by clean keeps the name "0000-photos" while the folder on disk becomes
  // "0000-photos.freeing". Callers may change the returned entry and write it back as a different
  // manifest.
  auto entry = q.clean(id, id, {q.make_folder("work/photos", kPhotos)});
  const fs::path copy(entry.items[0].quarantined);
  fs::rename(copy, copy.parent_path() / freeing_name(copy.filename()));
  return entry;
}

TEST(FreeApply, ALostFreeingCopyGoesOnlyOnTheWordOfItsSlotsParsedRecord) {
  const FreeingCopyCase cases[] = {
      {"AManifestCutShort", [](Quarantine& q, std::uint64_t id) { user_copy_with_manifest(q, id, "{"); }, false},
      {"AnEmptyManifest", [](Quarantine& q, std::uint64_t id) { user_copy_with_manifest(q, id, ""); }, false},
      {"AManifestWithoutItsFields",
       [](Quarantine& q, std::uint64_t id) { user_copy_with_manifest(q, id, R"({"id":1})"); }, false},
      {"NoManifest", [](Quarantine& q, std::uint64_t id) { user_copy_with_manifest(q, id, std::nullopt); }, false},
      {"AMoveLogWhoseLinesDoNotParse",
       [](Quarantine& q, std::uint64_t id) {
         user_copy_with_manifest(q, id, std::nullopt);
         // Three lines that give no item: broken JSON, an object without the needed fields, and a
         // blank line.
         test::write_file(q.slot(id) / "moves.jsonl", "{\n{\"id\":1}\n\n");
       },
       false},
      {"AManifestOfAnotherApply",
       [](Quarantine& q, std::uint64_t id) {
         auto entry = half_freed_copy(q, id);
         // The file parses and names the right copy, but its id is not that of the slot it lies
         // in, so its word does not count.
         entry.id = 1;
         ASSERT_TRUE(write_manifest(q.slot(id) / "manifest.json", entry).has_value());
       },
       false},
      {"AManifestNamingTheCopyInAnotherFolder",
       [](Quarantine& q, std::uint64_t id) {
         auto entry = half_freed_copy(q, id);
         // The last part of the path is right and only the folder is wrong: a matching name is not
         // enough, the record must place the copy in this very slot.
         entry.items[0].quarantined = (q.root / "elsewhere" / "0000-photos").string();
         ASSERT_TRUE(write_manifest(q.slot(id) / "manifest.json", entry).has_value());
       },
       false},
      {"AManifestNamingTheLeftoverAsFreeing", [](Quarantine& q, std::uint64_t id) { half_freed_copy(q, id); }, true},
      {"ADamagedManifestBesideAMoveLogNamingIt",
       [](Quarantine& q, std::uint64_t id) {
         const auto entry = half_freed_copy(q, id);
         test::write_file(q.slot(id) / "manifest.json", "{");
         std::string line;
         journal_item_to_json(entry.items[0], line);
         // The bad first line must not hide the good second one, and the damaged manifest must not
         // keep the log from being read.
         test::write_file(q.slot(id) / "moves.jsonl", "{\n" + line + "\n");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Quarantine q;
    const std::uint64_t lost = kId - 1000;
    c.make(q, lost);
    const auto entry = q.clean(kId, kId, {q.make_folder("app/dist")});
    q.save({entry});
    EXPECT_EQ(q.history().size(), 1u) << "the lost slot is listed nowhere";

    const auto got = free_now(q);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->freed_items, 1u);
    EXPECT_EQ(exists_here(q.slot(lost)), !c.goes);
    if (!c.goes) {
      // Compares the contents, since a deletion that had merely begun would leave the folder in
      // place.
      EXPECT_EQ(testing::read_file(q.slot(lost) / "0000-photos.freeing/file"), kPhotos);
    }
  }
}

TEST(FreeApply, ALeftoverOwnedByACopyThatStaysIsLeftToItsItem) {
  Quarantine q;
  // The first folder's own name ends in ".freeing", so its copy "0000-build.freeing" looks like a
  // leftover but belongs to an item and is freed as one.
  auto entry = q.clean(kId, kId, {q.make_folder("app/build.freeing"), q.make_folder("app/dist")});
  q.save({entry});
  // The second copy is refused (another apply's slot is named), so its item
  // stays, with its own half-freed leftover.
  const fs::path second(entry.items[1].quarantined);
  // A leftover named "0001-dist.freeing" beside the intact "0001-dist". It may go only together
  // with its item, which this free refuses.
  fs::create_directories(second.parent_path() / freeing_name(second.filename()));
  entry.items[1].quarantined = (q.root / "elsewhere" / second.filename()).string();
  q.save({entry});
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 1u);
  // Only the first copy is gone. The manifest stays too, because the slot still holds a copy that
  // it describes.
  EXPECT_EQ(names_in(q.slot(kId)), (std::vector<std::string>{"0001-dist", "0001-dist.freeing", "manifest.json"}));
}

// One apply may have copies in two slots, one in the main quarantine and one on another volume.
// Both must be accepted as its own and both cleared.
TEST(FreeApply, ACopyInAVolumeSlotFolderIsFreedAndTheVolumeSlotGoesWithItsNote) {
  Quarantine q;
  const fs::path volume = q.root / "volume";
  // Must be set before the free, so that the context knows the volume's slot as a place where
  // copies of this apply may lie.
  q.context.set_volume_root_for_testing(volume);
  const fs::path volume_slot = volume / ".kestu-quarantine" / std::to_string(kId);
  fs::create_directories(volume_slot);
  test::write_file(volume_slot / "About this folder.txt", "note");
  auto entry = q.clean(kId, kId, {q.make_folder("app/build")});
  const fs::path on_volume = q.make_folder("ext/dist");
  ASSERT_TRUE(platform::rename_no_replace(on_volume, volume_slot / "0001-dist").has_value());
  // Starts from the first item, so its recorded size and state carry over; only the id, the
  // original path and the place of the copy are replaced.
  JournalItem item = entry.items[0];
  item.id = item.original = on_volume.string();
  item.quarantined = (volume_slot / "0001-dist").string();
  entry.items.push_back(item);
  q.save({entry});
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 2u);
  EXPECT_FALSE(exists_here(q.slot(kId)));
  // The folder above the volume slot goes as well once it is empty, and the note does not hold it
  // back. The volume's root has to stay.
  EXPECT_FALSE(exists_here(volume / ".kestu-quarantine"));
  EXPECT_TRUE(exists_here(volume));
}

TEST(FreeApply, FreeingNamesKeepWithinTheSystemsNameLimit) {
  EXPECT_EQ(freeing_name("0003-target"), "0003-target.freeing");
  // "0001-" and 250 letters make 255 characters, the longest name allowed. The ending ".freeing"
  // takes 8, so the name is cut to 247 first; the number at the front survives the cut and keeps
  // the names within a slot apart.
  const std::string longest = "0001-" + std::string(250, 'n');
  EXPECT_EQ(freeing_name(longest), longest.substr(0, 247) + ".freeing");
  EXPECT_EQ(freeing_name(longest).size(), 255u);
  // The longest name that needs no cut: 247 + 8 = 255.
  EXPECT_EQ(freeing_name(std::string(247, 'n')).size(), 255u);
}

TEST(FreeApply, SummaryJson) {
  // Covers what a plain summary would not: a negative disk_delta and quotes in a reason, which
  // must come out escaped.
  FreeSummary summary{.freed_items = 2,
                      .freed_bytes = 3000,
                      .disk_delta = -5,
                      .failed = {BlockedItem{"/a", "~/a", "Couldn't delete: \"x\""}}};
  EXPECT_EQ(
      free_summary_json(summary),
      R"({"freedItems":2,"freedBytes":3000,"diskDelta":-5,"failed":[{"id":"/a","path":"~/a","reason":"Couldn't delete: \"x\""}]})");
  EXPECT_EQ(free_summary_json({}), R"({"freedItems":0,"freedBytes":0,"diskDelta":0,"failed":[]})");
}

// ---- as another user: root passes every permission test ----

// Makes everything in the fixture the unprivileged user's, so that a copy of
// the test run as that user can work in it.
void give_to_nobody(const fs::path& root) {
  // The iterator lists what is below root but not root itself, so that is changed first. lchown is
  // used for the rest so that a link is handed over itself and not the file it leads to.
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
}

// Runs in two processes: the first builds the fixture as root, the second gets it through
// rerun_fixture and does the free as the unprivileged user.
TEST(FreeApplyAsAnotherUser, AReadOnlySubFolderIsDeletedAfterAddingOwnerRights) {
  const auto fixture = rerun_fixture();
  Quarantine q(fixture);
  if (!fixture) {
    ::chmod(q.root.c_str(), 0755);
    const fs::path folder = q.make_folder("app/node_modules");
    // Nested on purpose: once "pkg" has mode 0555, "lib" cannot be removed from it until its owner
    // adds the write right.
    fs::create_directories(folder / "pkg/lib");
    test::write_file(folder / "pkg/lib/index.js", "x");
    q.save({q.clean(kId, kId, {folder})});
    give_to_nobody(q.root);
    ::chmod((q.slot(kId) / "0000-node_modules/pkg").c_str(), 0555);
    // Root ends here, since the permission bits would not stop it and the checks below would prove
    // nothing.
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), q.root, "cannot act as another user");
      return;
    }
  }
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->freed_items, 1u) << (got->failed.empty() ? "" : got->failed[0].reason);
  EXPECT_FALSE(exists_here(q.slot(kId)));
}

// The two processes take turns on one slot: the unprivileged one runs the lower half and leaves
// the item half-freed, then root goes on after the rerun and finishes it.
TEST(FreeApplyAsAnotherUser, AFreeThatStopsHalfWayIsNeverRestoredAndTheNextFreeFinishesIt) {
  const auto fixture = rerun_fixture();
  Quarantine q(fixture);
  if (!fixture) {
    ::chmod(q.root.c_str(), 0755);
    const fs::path folder = q.make_folder("app/node_modules");
    for (const char* name : {"a", "b", "c", "d"}) test::write_file(folder / name, "x");
    fs::create_directories(folder / "locked");
    test::write_file(folder / "locked/file", "x");
    q.save({q.clean(kId, kId, {folder})});
    give_to_nobody(q.root);
    // A sub-folder the user can neither change nor empty.
    const fs::path locked = q.slot(kId) / "0000-node_modules/locked";
    // Has to come after give_to_nobody, which would otherwise hand the folder back. As it now
    // belongs to root, the other user can neither add rights to it nor delete the file inside.
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((locked / "file").c_str(), 0, 0), 0);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user cannot empty";
    KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), q.root, "cannot act as another user");
    // Back as root: the second free deletes the rest and marks the item freed.
    const auto again = free_now(q);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->freed_items, 1u);
    EXPECT_EQ(q.states(kId), std::vector{ItemState::Freed});
    EXPECT_FALSE(exists_here(q.slot(kId)));
    return;
  }
  const auto got = free_now(q);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->failed.size(), 1u);
  EXPECT_EQ(got->failed[0].reason, "Couldn't delete: Permission denied (os error 13)");
  // The item is not marked Freed while part of its copy remains, and so the later free takes it up
  // again.
  EXPECT_EQ(q.states(kId), std::vector{ItemState::Quarantined});
  // The half-deleted folder waits under its freeing name: undo never puts it back.
  EXPECT_EQ(names_in(q.slot(kId)), (std::vector<std::string>{"0000-node_modules.freeing", "manifest.json"}));
  // With no ids chosen, the undo covers the whole apply. It finds nothing under the recorded name,
  // skips the item and leaves the leftover in place for root's free.
  const auto undone = undo_apply(q.context, kId, std::nullopt);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_EQ(undone->restored, 0u);
  ASSERT_EQ(undone->skipped.size(), 1u);
  EXPECT_EQ(undone->skipped[0].reason, "Missing from the quarantine");
  EXPECT_FALSE(exists_here(q.home() / "app/node_modules"));
}

// ---- mounts: in a mount namespace of our own ----

TEST(FreeApplyWithMounts, ACopyWithAnotherDiskMountedInsideIsRefusedWhole) {
  const auto fixture = rerun_fixture();
  Quarantine q(fixture);
  if (fixture) {
    const auto got = free_now(q);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Both items are refused as a whole: the mounts must be noticed before the first deletion, as
    // "file" beside the mount point has to survive as well.
    ASSERT_EQ(got->failed.size(), 2u);
    for (const auto& failed : got->failed) EXPECT_EQ(failed.reason, "Couldn't delete: another disk is mounted inside");
    // Nothing of either copy was deleted, nor of what is mounted in them.
    for (const char* copy : {"0000-tmpfs", "0001-bind"}) {
      EXPECT_TRUE(exists_here(q.slot(kId) / copy / "file")) << copy;
      EXPECT_TRUE(exists_here(q.slot(kId) / copy / "mnt/inside")) << copy;
    }
    // The source of the bind mount, checked in its own place: a delete that went through the mount
    // would have emptied it.
    EXPECT_TRUE(exists_here(q.root / "src/inside"));
    EXPECT_EQ(q.states(kId), (std::vector{ItemState::Quarantined, ItemState::Quarantined}));
    return;
  }
  // The mount points are made before clean moves the folders, so that they travel along into
  // "0000-tmpfs" and "0001-bind".
  for (const char* name : {"tmpfs", "bind"}) fs::create_directories(q.make_folder(name) / "mnt");
  fs::create_directories(q.root / "src");
  test::write_file(q.root / "src/inside", "x");
  q.save({q.clean(kId, kId, {q.home() / "tmpfs", q.home() / "bind"})});
  // After "-c script" the word "sh" becomes $0, the fixture root $1 and the slot $2. Once those
  // two are shifted off, "$@" is the command to run, and exec starts it in the same namespace with
  // the mounts in place. A failed mount ends the script with 77 before that.
  const std::string script =
      "d=\"$1\"; s=\"$2\"; shift 2\n"
      "mount -t tmpfs kestu-test \"$s/0000-tmpfs/mnt\" || exit 77\n"
      "echo x > \"$s/0000-tmpfs/mnt/inside\" || exit 77\n"
      "mount --bind \"$d/src\" \"$s/0001-bind/mnt\" || exit 77\n"
      "exec \"$@\"\n";
  // Private propagation keeps the mounts inside the new namespace, so they do not appear on the
  // host and vanish when its last process ends.
  KESTU_RERUN_OR_SKIP((std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                                                "-c", script, "sh", q.root.string(), q.slot(kId).string()}),
                      q.root, "cannot mount in a namespace of our own");
}

}  // namespace
}  // namespace kestu::apply
