/*
 * Runs undo_apply on real folders in a temporary quarantine and checks the summary, the disk and
 * the saved item states together. Most tests clean some folders into a slot, bend the disk or the
 * entry, save the journal and then undo. The order matters: undo reads the saved journal, so
 * changes to the entry have to come before q.save. Organizer items and tool commands are built as
 * journal items without a clean, and one test runs again as another user to meet a real permission
 * error.
 */
#include "apply/undo.h"

#include "apply/free.h"
#include "apply/quarantine_test_support.h"
#include "apply/rerun_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_write.h"

#include <mutex>

namespace kestu::apply {
namespace {

using test::exists_here;
using test::names_in;
using test::Quarantine;
using testing_support::rerun_fixture;

// Serves as the entry's id and as its time; the slot folder is named after its decimal digits.
constexpr std::uint64_t kUndoApplyId = 1700000000000;

// Keeps the order of `skipped`, so a comparison also checks how many items were skipped and in
// which order.
std::vector<std::string> reasons(const UndoSummary& summary) {
  std::vector<std::string> out;
  for (const auto& item : summary.skipped) out.push_back(item.reason);
  return out;
}

TEST(UndoApply, AWholeApplyComesBackAndItsSlotGoesWhileTheEntryStays) {
  Quarantine q;
  auto entry = q.clean(kUndoApplyId, kUndoApplyId, {q.make_folder("app/node_modules"), q.make_folder("app/target")});
  q.save({entry});
  const auto got = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  // 3000 is the sum of the recorded bytes of both items.
  EXPECT_EQ(*got, (UndoSummary{.restored = 2, .restored_bytes = 3000, .skipped = {}}));
  EXPECT_TRUE(exists_here(q.home() / "app/node_modules/file"));
  EXPECT_TRUE(exists_here(q.home() / "app/target/file"));
  // The slot goes because no item of the entry is left in it; the journal entry itself is still
  // there for the next check.
  EXPECT_FALSE(exists_here(q.slot(kUndoApplyId)));
  EXPECT_EQ(q.states(kUndoApplyId), (std::vector{ItemState::Restored, ItemState::Restored}));
}

// The slot's name is the id with a plus sign before it. Both the search for the copies and the
// clean-up have to accept that name, not just the bare digits.
TEST(UndoApply, ASlotNamedWithAPlusIsPutBackAndGoes) {
  Quarantine q;
  const std::string plus = "+" + std::to_string(kUndoApplyId);
  q.move_slot(q.clean(kUndoApplyId, kUndoApplyId, {q.make_folder("app/node_modules"), q.make_folder("app/target")}),
              plus);
  const auto got = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (UndoSummary{.restored = 2, .restored_bytes = 3000, .skipped = {}}));
  EXPECT_TRUE(exists_here(q.home() / "app/node_modules/file"));
  EXPECT_TRUE(exists_here(q.home() / "app/target/file"));
  // Lists the whole quarantine folder instead of asking for one slot, so a leftover under either
  // name would show.
  EXPECT_TRUE(names_in(q.context.quarantine_root).empty()) << "nothing of the slot stays";
  EXPECT_EQ(q.states(kUndoApplyId), (std::vector{ItemState::Restored, ItemState::Restored}));
}

// One item per way an item can be left where it is, each in a clean of its own.
TEST(UndoApply, ItemsThatCannotGoBackStayWithTheirReason) {
  // `arrange` runs after the clean and before the journal is saved, so it can change the disk, the
  // journal item or both. It is a plain function pointer, so the lambdas cannot capture and get
  // all they need as arguments.
  struct Row {
    const char* what;
    void (*arrange)(const Quarantine&, JournalItem&);
    const char* reason;
    bool copy_stays;  // the quarantined copy is still there afterwards
  };
  const Row rows[] = {
      {"rebuilt", [](const Quarantine&, JournalItem& item) { fs::create_directories(item.original); },
       "Already rebuilt: the new one is kept", true},
      {"rebuilt as a dangling link",
       [](const Quarantine& q, JournalItem& item) { fs::create_symlink(q.root / "nowhere", item.original); },
       "Already rebuilt: the new one is kept", true},
      {"project gone",
       [](const Quarantine& q, JournalItem&) {
         // fs::remove deletes a folder only when it is empty, so the file in it has to go first.
         fs::remove(q.home() / "app/keep");
         fs::remove(q.home() / "app");
       },
       "Its folder is gone", true},
      {"project is now a link",
       [](const Quarantine& q, JournalItem&) {
         // The original path would still resolve through the link, but the item must not be moved
         // into a folder reached that way.
         fs::rename(q.home() / "app", q.home() / "moved");
         fs::create_symlink(q.home() / "moved", q.home() / "app");
       },
       "Its folder is gone", true},
      {"copy deleted by hand",
       [](const Quarantine&, JournalItem& item) {
         // The file goes first, as the folder must be empty to be removed.
         fs::remove(fs::path(item.quarantined) / "file");
         fs::remove(item.quarantined);
       },
       "Missing from the quarantine", false},
      {"copy outside the quarantine",
       [](const Quarantine& q, JournalItem& item) {
         // The folder does exist, so its place and not its absence is what refuses it. The real
         // copy is untouched in the slot, hence true for copy_stays.
         fs::create_directories(q.root / "outside/build");
         item.quarantined = (q.root / "outside/build").string();
       },
       "Missing from the quarantine", true},
      {"copy with a trailing slash", [](const Quarantine&, JournalItem& item) { item.quarantined += "/"; },
       "Missing from the quarantine", true},
      {"copy through ..",
       [](const Quarantine& q, JournalItem& item) {
         // This detour leads to the real copy; the form of the path alone makes undo refuse it.
         item.quarantined = (q.slot(kUndoApplyId) / "../" / std::to_string(kUndoApplyId) / "0000-build").string();
       },
       "Missing from the quarantine", true},
      {"copy below its slot",
       [](const Quarantine& q, JournalItem& item) {
         // The copy is moved one level deeper and the item follows it, so the path is right but
         // not directly in the slot. copy_stays is false because the check looks at the old place,
         // which the test itself emptied.
         fs::create_directories(q.slot(kUndoApplyId) / "sub");
         fs::rename(item.quarantined, q.slot(kUndoApplyId) / "sub/0000-build");
         item.quarantined = (q.slot(kUndoApplyId) / "sub/0000-build").string();
       },
       "Missing from the quarantine", false},
      {"relative original", [](const Quarantine&, JournalItem& item) { item.original = "home/app/build"; },
       "Missing from the quarantine", true},
      {"quarantine folder is a link",
       [](const Quarantine& q, JournalItem& item) {
         // The real folder is moved aside and a link takes its name, while the item names the real
         // place. The copy can still be reached through the link, so copy_stays is true.
         const fs::path real = q.root / "data/real-quarantine";
         fs::rename(q.context.quarantine_root, real);
         fs::create_symlink(real, q.context.quarantine_root);
         item.quarantined = (real / std::to_string(kUndoApplyId) / "0000-build").string();
       },
       "Missing from the quarantine", true},
  };
  for (const auto& row : rows) {
    Quarantine q;
    // Once `build` is in the quarantine this file is what remains in `app`; the "project gone" row
    // has to delete it before the folder.
    test::write_file(q.make_folder("app/build").parent_path() / "keep", "");
    auto entry = q.clean(kUndoApplyId, kUndoApplyId, {q.home() / "app/build"});
    // Taken before `arrange` can rewrite the item's path, so the last check looks where the clean
    // put the copy.
    const fs::path copy = entry.items[0].quarantined;
    row.arrange(q, entry.items[0]);
    q.save({entry});
    const auto got = undo_apply(q.context, kUndoApplyId, std::nullopt);
    // An item that cannot go back is no failure of the call: the reason is in the summary and the
    // call succeeds.
    ASSERT_TRUE(got.has_value()) << row.what << ": " << got.error();
    EXPECT_EQ(got->restored, 0u) << row.what;
    EXPECT_EQ(reasons(*got), std::vector<std::string>{row.reason}) << row.what;
    EXPECT_EQ(got->skipped[0].path, "~/app/build") << row.what;
    EXPECT_EQ(q.states(kUndoApplyId), std::vector{ItemState::Quarantined}) << row.what;
    EXPECT_EQ(exists_here(copy / "file"), row.copy_stays) << row.what;
  }
}

// Sets up one item per state: `a` restored, `b` quarantined and not chosen, `c` freed, `d`
// quarantined and chosen. Only `d` moves and only `c` is reported; `a` and the unknown id leave no
// trace in the summary.
TEST(UndoApply, ChosenIdsReportAFreedItemAndPassOverARestoredOne) {
  Quarantine q;
  auto entry =
      q.clean(kUndoApplyId, kUndoApplyId,
              {q.make_folder("app/a"), q.make_folder("app/b"), q.make_folder("app/c"), q.make_folder("app/d")});
  // The first was put back and the third freed earlier.
  fs::rename(entry.items[0].quarantined, entry.items[0].original);
  // Disk and state are changed together, so the journal tells the truth about each item when undo
  // reads it.
  entry.items[0].state = ItemState::Restored;
  fs::remove(fs::path(entry.items[2].quarantined) / "file");
  fs::remove(entry.items[2].quarantined);
  entry.items[2].state = ItemState::Freed;
  q.save({entry});
  // Chosen in another order than the items: the freed one is reported first.
  const auto got =
      undo_apply(q.context, kUndoApplyId,
                 std::vector<std::string>{entry.items[3].id, "/nothing", entry.items[0].id, entry.items[2].id});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->restored, 1u);
  // These are the bytes of `d` alone: `a` was restored before this call and is not counted again.
  EXPECT_EQ(got->restored_bytes, 4000u);
  ASSERT_EQ(got->skipped.size(), 1u);
  EXPECT_EQ(got->skipped[0], (BlockedItem{entry.items[2].id, "~/app/c", "Already freed"}));
  EXPECT_EQ(q.states(kUndoApplyId),
            (std::vector{ItemState::Restored, ItemState::Quarantined, ItemState::Freed, ItemState::Restored}));
  // Not chosen, so still quarantined: the slot stays.
  EXPECT_TRUE(exists_here(entry.items[1].quarantined));
  // Without chosen ids the freed item is passed over in silence.
  const auto all = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error();
  // Only `b` was still quarantined, so the second call restores one item and the slot, now without
  // copies, goes.
  EXPECT_EQ(all->restored, 1u);
  EXPECT_TRUE(all->skipped.empty());
  EXPECT_FALSE(exists_here(q.slot(kUndoApplyId)));
}

// No item changes, yet both files are written again. The test first gives each of them other
// content, so a skipped write would be noticed.
TEST(UndoApply, ChosenIdsThatMatchNothingStillRewriteJournalAndManifest) {
  Quarantine q;
  auto entry = q.clean(kUndoApplyId, kUndoApplyId, {q.make_folder("app/build")});
  q.save({entry});
  // The manifest is the entry as one JSON object; in brackets it becomes a journal with a single
  // entry, which undo can load.
  const std::string compact = "[" + testing::read_file(q.slot(kUndoApplyId) / "manifest.json") + "]";
  test::write_file(q.context.journal_path, compact);
  // Undo takes its items from the journal, so this broken manifest does not stop it and is
  // replaced.
  test::write_file(q.slot(kUndoApplyId) / "manifest.json", "{}");
  const auto got = undo_apply(q.context, kUndoApplyId, std::vector<std::string>{"/nothing"});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, UndoSummary{});
  EXPECT_EQ(testing::read_file(q.context.journal_path), journal_pretty(std::vector{entry}));
  EXPECT_EQ(testing::read_file(q.slot(kUndoApplyId) / "manifest.json"), manifest_pretty(entry));
}

TEST(UndoApply, AnOrganizerApplyPutsFilesBackAndRemovesItsEmptyFoldersInnerFirst) {
  Quarantine q;
  const fs::path desktop = q.home() / "Desktop";
  const fs::path images = desktop / "Images";
  const fs::path month = images / "2024-01";
  const fs::path docs = desktop / "Documents";
  fs::create_directories(month);
  fs::create_directories(docs);
  test::write_file(month / "shot.png", "png");
  test::write_file(docs / "paper.pdf", "pdf");
  test::write_file(docs / "mine.txt", "someone else's file in a made folder");
  // Builds a `moved` item: `from` is the original path and `to` the place in a category folder.
  // `made` lists the folders created for this file, outer before inner.
  const auto organized = [&](const fs::path& from, const fs::path& to, std::vector<std::string> made) {
    return JournalItem{.id = from.string(),
                       .original = from.string(),
                       .path = "~/Desktop/" + from.filename().string(),
                       .project = "Desktop",
                       .quarantined = to.string(),
                       .bytes = 10,
                       .risk = rules::Risk::Safe,
                       .state = ItemState::Moved,
                       .created_dirs = std::move(made)};
  };
  JournalEntry entry{.id = kUndoApplyId, .at_ms = kUndoApplyId};
  // The lists of the put-back items join to Images, 2024-01, Documents. Undo removes from the
  // back, so 2024-01 is gone before Images is tried.
  entry.items.push_back(organized(desktop / "shot.png", month / "shot.png", {images.string(), month.string()}));
  entry.items.push_back(organized(desktop / "paper.pdf", docs / "paper.pdf", {docs.string()}));
  // No such file was written to Documents, so this item stays `moved` and is skipped.
  entry.items.push_back(organized(desktop / "gone.txt", docs / "gone.txt", {}));
  q.save({entry});
  const auto got = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->restored, 2u);
  EXPECT_EQ(reasons(*got), std::vector<std::string>{"Not where the organizer put it"});
  EXPECT_EQ(testing::read_file(desktop / "shot.png"), "png");
  EXPECT_EQ(testing::read_file(desktop / "paper.pdf"), "pdf");
  EXPECT_FALSE(exists_here(images));  // 2024-01 went first, then Images
  // Documents is tried too, but rmdir refuses a folder with a file in it, so the foreign file
  // survives.
  EXPECT_TRUE(exists_here(docs / "mine.txt"));
  EXPECT_EQ(q.states(kUndoApplyId), (std::vector{ItemState::Restored, ItemState::Restored, ItemState::Moved}));
}

// The command is chosen by its id and is still neither restored nor skipped, since undo handles
// only `quarantined` and `moved` items.
TEST(UndoApply, ToolCommandsAreNeverUndoneNorReported) {
  Quarantine q;
  JournalEntry entry{.id = kUndoApplyId, .at_ms = kUndoApplyId, .items = {test::command_item()}};
  q.save({entry});
  const auto got = undo_apply(q.context, kUndoApplyId, std::vector<std::string>{entry.items[0].id});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, UndoSummary{});
  EXPECT_EQ(q.states(kUndoApplyId), std::vector{ItemState::Ran});
}

TEST(UndoApply, FailuresBeforeTheItemsAndAFailedJournalWrite) {
  Quarantine q;
  // Nothing has been saved yet, so no entry has this id.
  EXPECT_EQ(undo_apply(q.context, kUndoApplyId, std::nullopt).error(), "Not in History");
  auto entry = q.clean(kUndoApplyId, kUndoApplyId, {q.make_folder("app/build"), q.make_folder("app/dist")});
  q.save({entry});
  // Makes the journal write fail with EIO, whose text ends the expected message. It sits in an
  // optional so that it can be switched off in the middle of the test.
  auto failing = std::make_optional<core::FailWritesForTesting>("journal.json", EIO);
  const auto failed = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Journal not saved: Input/output error");
  // The items are back; the journal still says quarantined and the slot stays.
  EXPECT_TRUE(exists_here(q.home() / "app/build/file"));
  // The failed call returns before remove_apply_folder, so the slot is still there.
  EXPECT_TRUE(exists_here(q.slot(kUndoApplyId) / "manifest.json"));
  failing.reset();
  const auto again = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The saved journal still says quarantined, so undo tries both items again and finds their
  // original paths taken by the very folders it put back.
  EXPECT_EQ(reasons(*again), std::vector<std::string>(2, "Already rebuilt: the new one is kept"));
  // A later free finds the copies gone and marks them freed.
  std::lock_guard history(q.context.history_lock);
  // Called with the history lock held by the test. undo_apply takes that lock itself, so the guard
  // has to come after the last undo.
  const auto freed = free_apply(q.context, kUndoApplyId, FreeMode::Manual, 0);
  ASSERT_TRUE(freed.has_value()) << freed.error();
  // Both items count as freed although there was no copy left to delete.
  EXPECT_EQ(freed->freed_items, 2u);
  EXPECT_TRUE(exists_here(q.home() / "app/build/file"));
  EXPECT_FALSE(exists_here(q.slot(kUndoApplyId)));
}

// Compares the exact text, which pins the order of the keys, the numbers without quotes and the
// lack of spaces.
TEST(UndoApply, SummaryJson) {
  UndoSummary summary{.restored = 1, .restored_bytes = 20, .skipped = {BlockedItem{"/a", "~/a", "Already freed"}}};
  EXPECT_EQ(undo_summary_json(summary),
            R"({"restored":1,"restoredBytes":20,"skipped":[{"id":"/a","path":"~/a","reason":"Already freed"}]})");
}

// ---- as another user: root passes every permission test ----

TEST(UndoApplyAsAnotherUser, AnOriginalFolderThisUserMayNotWriteGivesCouldntMoveBack) {
  // Holds a value only in the second run, which then works on the tree that the first run built.
  const auto fixture = rerun_fixture();
  Quarantine q(fixture);
  // The first run prepares the tree and, as root, starts the test again as the other user and
  // returns. The second run skips this block and does the undo.
  if (!fixture) {
    ::chmod(q.root.c_str(), 0755);
    q.save({q.clean(kUndoApplyId, kUndoApplyId, {q.make_folder("app/build")})});
    // lchown changes a link itself and not its target. Only `data` is handed over; the original's
    // folder keeps its owner, and that is what makes the rename fail.
    for (const auto& entry : fs::recursive_directory_iterator(q.root / "data"))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    // The iterator yields what is inside `data` but not `data` itself, so it is handed over
    // separately.
    ASSERT_EQ(::chown((q.root / "data").c_str(), 65534, 65534), 0);
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), q.root, "cannot act as another user");
      return;
    }
  }
  const auto got = undo_apply(q.context, kUndoApplyId, std::nullopt);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(reasons(*got), std::vector<std::string>{"Couldn't move back: Permission denied (os error 13)"});
  // The refused rename leaves the state alone, so the item can be undone later.
  EXPECT_EQ(q.states(kUndoApplyId), std::vector{ItemState::Quarantined});
  EXPECT_TRUE(exists_here(q.slot(kUndoApplyId) / "0000-build/file"));
}

}  // namespace
}  // namespace kestu::apply
