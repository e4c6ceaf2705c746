/*
 * Runs whole applies on a home built for the test: items are made on disk, reviewed into a plan
 * and applied, then the events, the summary, the files and the stored history are compared. Hooks
 * fix the clock or step in between an item's log line, its rename and its final event, which makes
 * collisions, stops and kills land at a chosen point. Later tests hold back journal.json or
 * manifest.json, load the history again and undo or free what it lists. The crash test runs itself
 * again in a second process that is killed midway, and the last group needs a second device at
 * /dev/shm. Hooks and the stop request are shared by the whole process, so a test that sets them
 * holds a HooksGuard.
 */
#include "apply/apply.h"

#include "apply/apply_test_support.h"
#include "apply/free.h"
#include "apply/journal.h"
#include "apply/journal_load.h"
#include "apply/rerun_test_support.h"
#include "apply/undo.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/file_write.h"

#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace kestu::apply {
namespace {

using test::CleanHome;
using test::HooksGuard;
using test::Recorder;

// The clock value handed to applies. While no journal entry or slot folder has taken it, it also
// becomes the apply id, so h.slot(kNow) is where the copies are expected.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Sets the clock alone; the command times and the two step hooks keep their defaults.
ApplyTestHooks at_fixed_clock() {
  return {.now_ms = [] { return kNow; }};
}

// Sends the id and hash the review gave, so a refusal seen through this helper comes from
// something else than a differing hash. The typed word is left out unless a test passes one.
std::expected<ApplySummary, std::string> apply(CleanHome& h, const Plan& plan, Recorder& recorder,
                                               std::optional<std::string_view> typed = std::nullopt) {
  return apply_plan(h.context, plan.id, plan.hash, typed, recorder.sink());
}

// Looks under the plan table's own lock. Tests use it to tell a refusal that leaves the plan for
// another try from an apply that has taken it out.
bool in_table(CleanHome& h, const Plan& plan) {
  return h.context.plans_table.with_locked([&](auto& table) { return table.contains(plan.id); });
}

// Builds the expected last event of an item. `moved` follows from the reason being absent, and
// `done` is the item's index plus one: the second item of four is (2, 4).
ApplyEvent final_event(const PlanItem& item, std::uint32_t done, std::uint32_t total,
                       std::optional<std::string> reason = std::nullopt) {
  return {.item_id = item.id, .moved = !reason, .reason = reason, .done = done, .total = total, .output = {}};
}

// ---- records ----

TEST(ApplyEventJson, IsCompactWithNulls) {
  // The quotes inside the id come out escaped, and the absent reason and output appear as null
  // instead of being dropped, so a reader finds the same keys in each event.
  EXPECT_EQ(apply_event_json({.item_id = "/a \"b\"", .moved = true, .done = 1, .total = 2}),
            R"({"itemId":"/a \"b\"","moved":true,"reason":null,"done":1,"total":2,"output":null})");
  // `moved` is left at its default of false here. The expected text is a raw string, so the tab in
  // the output must arrive as a backslash and a t.
  EXPECT_EQ(apply_event_json({.item_id = "cmd:x", .reason = "No", .done = 0, .total = 1, .output = "line\t1"}),
            R"({"itemId":"cmd:x","moved":false,"reason":"No","done":0,"total":1,"output":"line\t1"})");
}

TEST(SlotEntryName, IsTheIndexAndTheLastComponent) {
  EXPECT_EQ(slot_entry_name(0, "/c/app/node_modules"), "0000-node_modules");
  // A trailing slash gives std::filesystem an empty last component, yet the name must still be
  // "target" and not fall back to "item".
  EXPECT_EQ(slot_entry_name(3, "/c/app/target/"), "0003-target");
  // Four digits are a minimum width: index 12345 keeps its five digits and is not cut.
  EXPECT_EQ(slot_entry_name(12345, "/c/app/x"), "12345-x");
  EXPECT_EQ(slot_entry_name(7, "/"), "0007-item");
  // A byte that is not valid UTF-8 is replaced by U+FFFD (EF BF BD), so the slot name is valid
  // text even when the original name is not.
  EXPECT_EQ(slot_entry_name(1, "/c/app/bad\xff"), "0001-bad\xef\xbf\xbd");
}

// ---- a whole apply ----

TEST(ApplyPlan, MovesRunsAndOrganizesInPlanOrderWithOneFinalEventEach) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  const PlanItem modules = h.folder("app/node_modules", 2, 3000);
  const PlanItem target = h.folder("app/target", 1, 2000);
  const PlanItem shot = h.loose_file("shot.png", "Images/2024/shot.png", 10);
  const PlanItem cleaner = h.command("cleaner", "echo one; echo two");
  // The candidates go in as the exact reverse of the order expected below, so the test also shows
  // that the plan's own sort decides: folders by size (3000, then 2000), the loose file, then the
  // command.
  const Plan plan = h.review({cleaner, shot, target, modules});
  ASSERT_EQ(plan.items.size(), 4u);
  // A new file in the folder makes it differ from what was reviewed, so the check just before the
  // move must refuse it while the other items go on.
  h.write("code/app/target/added-later");  // changed after the review

  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();

  // Output lines carry the index of the running item, not the count after it: the command is at
  // index 3, so its lines say 3 of 4 and its final event says 4 of 4.
  auto output = [&](std::string line) {
    return ApplyEvent{.item_id = "cmd:cleaner", .done = 3, .total = 4, .output = std::move(line)};
  };
  // Comparing the whole list checks the order as well: the refusal of the second item sits between
  // two successes, and the command's lines come before its final event.
  EXPECT_EQ(recorder.events, (std::vector<ApplyEvent>{
                                 final_event(modules, 1, 4),
                                 final_event(target, 2, 4, "Changed since you reviewed it"),
                                 final_event(shot, 3, 4),
                                 output("one"),
                                 output("two"),
                                 final_event(cleaner, 4, 4),
                             }));
  EXPECT_EQ(summary->apply_id, kNow);
  EXPECT_EQ(summary->moved, 1u);
  EXPECT_EQ(summary->moved_bytes, 3000u);
  EXPECT_EQ(summary->ran, 1u);
  EXPECT_EQ(summary->organized, 1u);
  // The blocked item carries the reviewed id and path and the same reason text as its event.
  EXPECT_EQ(summary->blocked, (std::vector<BlockedItem>{{target.id, target.path, "Changed since you reviewed it"}}));

  // On disk: the copy in its slot, the changed folder in place, the file organized.
  const fs::path copy = h.slot(kNow) / "0000-node_modules";
  // The slot name takes its number from the item's place in the plan, so the first item is 0000.
  EXPECT_EQ(testing::read_file(copy / "f1"), "data");
  EXPECT_FALSE(fs::exists(modules.real_path));
  EXPECT_TRUE(fs::exists(target.real_path / "f0"));
  EXPECT_TRUE(fs::exists(h.desktop / "Images/2024/shot.png"));
  // The move log goes once manifest.json is saved, because the manifest is then the slot's record.
  EXPECT_FALSE(fs::exists(h.slot(kNow) / "moves.jsonl"));

  // The journal and the manifest hold the three done items in plan order.
  const std::vector<JournalItem> records = {
      {.id = modules.id,
       .original = modules.real_path.string(),
       .path = modules.path,
       .project = "app",
       .quarantined = copy.string(),
       .bytes = 3000,
       .risk = rules::Risk::Safe,
       .state = ItemState::Quarantined},
      {.id = shot.id,
       .original = shot.real_path.string(),
       .path = shot.path,
       .project = "Desktop",
       .quarantined = (h.desktop / "Images/2024/shot.png").string(),
       .bytes = 10,
       .risk = rules::Risk::Safe,
       .state = ItemState::Moved,
       .created_dirs = {(h.desktop / "Images").string(), (h.desktop / "Images/2024").string()}},
      {.id = "cmd:cleaner",
       .original = cleaner.real_path.string(),
       .path = cleaner.path,
       .project = "cleaner",
       .quarantined = "",
       .bytes = summary->freed_bytes,
       .risk = rules::Risk::Safe,
       .state = ItemState::Ran,
       .output = {"one", "two"}},
  };
  // The refused folder has no record. The command's bytes are taken from the summary, since the
  // amount it gives back is measured at run time and is not set by the test. The created folders
  // are listed from the outermost inwards.
  const JournalEntry entry{.id = kNow, .at_ms = kNow, .items = records};
  // The journal is a list of cleans and the manifest holds this one. Both carry the same entry,
  // including the organized file and the command, which have no copy in the slot.
  EXPECT_EQ(parse_journal(testing::read_file(h.context.journal_path)), std::vector<JournalEntry>{entry});
  EXPECT_EQ(parse_manifest(testing::read_file(h.slot(kNow) / "manifest.json")), entry);
  EXPECT_FALSE(in_table(h, plan));
}

TEST(ApplyPlan, APlanIsAppliedAtMostOnce) {
  CleanHome h;
  const Plan plan = h.review({h.folder("app/node_modules")});
  Recorder recorder;
  ASSERT_TRUE(apply(h, plan, recorder));
  // The first apply took the plan out of the table, so the second is answered like an unknown
  // plan. The recorder is shared, and its single event shows that the second call sent none.
  const auto again = apply(h, plan, recorder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This plan expired or Settings changed. Review again.");
  EXPECT_EQ(recorder.events.size(), 1u);
}

TEST(ApplyPlan, AWrongHashLeavesThePlanForTheRightOne) {
  CleanHome h;
  const PlanItem modules = h.folder("app/node_modules");
  const Plan plan = h.review({modules});
  Recorder recorder;
  // Calls apply_plan directly because the helper sends the right hash. The refusal must come
  // before the plan is taken out, or the apply with the correct hash further down would find
  // nothing.
  const auto wrong = apply_plan(h.context, plan.id, "0000000000000000", std::nullopt, recorder.sink());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "This plan changed. Review again.");
  EXPECT_TRUE(in_table(h, plan));
  EXPECT_TRUE(fs::exists(modules.real_path));
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(apply(h, plan, recorder));
  EXPECT_FALSE(fs::exists(modules.real_path));
}

TEST(ApplyPlan, DroppedPlansAreGone) {
  CleanHome h;
  const Plan plan = h.review({h.folder("app/node_modules")});
  // Dropping empties the table of reviewed plans, so a plan id held from before gets the same
  // answer as one that has expired.
  drop_reviewed_plans(h.context);
  Recorder recorder;
  const auto dropped = apply(h, plan, recorder);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "This plan expired or Settings changed. Review again.");
}

// One typed word and whether it is enough. `name` becomes part of the test's name, so it is
// limited to letters, digits and underscores. An empty `typed` means no word was sent, which
// differs from sending an empty one.
struct TypedCase {
  const char* name;
  std::optional<std::string_view> typed;
  bool accepted;
};

class TypedWord : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedWord, IsNeededForCarefulItems) {
  CleanHome h;
  // The nested .git folder is what should make the review rate this folder as careful. It is made
  // before the review so that it belongs to the reviewed state, and the check of needs_typed fails
  // the test if the setup stops having that effect.
  fs::create_directories(h.code / "app/vendor/.git");
  const PlanItem vendor = h.folder("app/vendor");
  const Plan plan = h.review({vendor});
  ASSERT_TRUE(plan.needs_typed);
  Recorder recorder;
  const auto applied = apply(h, plan, recorder, GetParam().typed);
  if (GetParam().accepted) {
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->moved, 1u);
  } else {
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "Type clean to include Careful items.");
    // A missing or different word must cost the user nothing: the plan stays in the table and the
    // folder in place, so the same plan can be sent again.
    EXPECT_TRUE(in_table(h, plan));
    EXPECT_TRUE(fs::exists(vendor.real_path));
    EXPECT_TRUE(apply(h, plan, recorder, "clean"));  // sent again with the word
  }
}

// Trimming covers white space beyond ASCII (U+00A0 before the word, U+3000 after it) but no
// punctuation, so "clean." is refused. The wide_spaces literal is split in two because the c of
// "clean" is a hex digit and would otherwise be read as part of the \xa0 escape.
INSTANTIATE_TEST_SUITE_P(Cases, TypedWord,
                         ::testing::Values(TypedCase{"capitals_between_spaces", "  CLEAN ", true},
                                           TypedCase{"tabs_and_line_feeds", "\tClean\r\n", true},
                                           TypedCase{"wide_spaces",
                                                     "\xc2\xa0"
                                                     "clean\xe3\x80\x80",
                                                     true},
                                           TypedCase{"full_stop", "clean.", false},
                                           TypedCase{"another_word", "clear", false}, TypedCase{"empty", "", false},
                                           TypedCase{"none", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyPlan, APlanWithoutCarefulItemsNeedsNoWord) {
  CleanHome h;
  const Plan plan = h.review({h.folder("app/node_modules")});
  Recorder recorder;
  // A word that would be refused for careful items is ignored when the plan holds none.
  EXPECT_TRUE(apply(h, plan, recorder, "anything"));
}

TEST(ApplyPlan, ATakenSlotEntryIsNeverReplaced) {
  CleanHome h;
  // The foreign file is planted from the hook after the first item, when this apply already owns
  // its slot folder. Planted earlier, it would have made the folder exist and the apply would have
  // picked a higher id, leaving no collision to test.
  HooksGuard hooks({.now_ms = [] { return kNow; },
                    .after_item =
                        [&](std::size_t i) {
                          if (i == 0) h.write("data/quarantine/" + std::to_string(kNow) + "/0001-target", "someone's");
                        }});
  // With 10 bytes against 20 this folder sorts second, which gives it index 1 and the slot name
  // 0001-target that the hook has taken.
  const PlanItem target = h.folder("app/target", 1, 10);
  const Plan plan = h.review({h.folder("app/node_modules", 1, 20), target});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->blocked, (std::vector<BlockedItem>{{target.id, target.path, "Quarantine slot already used"}}));
  // The file in the way keeps its content and the folder stays where it was, so the collision
  // loses neither side.
  EXPECT_EQ(testing::read_file(h.slot(kNow) / "0001-target"), "someone's");
  EXPECT_TRUE(fs::exists(target.real_path / "f0"));
}

TEST(ApplyPlan, TheApplyIdPassesTheJournalAndTheSlotFolders) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  // The journal's last id lies 1000 above the clock, so the new id has to go past it although kNow
  // itself is free. Ids +1001 and +1002 are then taken on disk by a folder and a file, which
  // leaves +1003.
  ASSERT_TRUE(write_journal(h.context.journal_path, std::vector<JournalEntry>{{.id = kNow + 1000, .at_ms = kNow}}));
  fs::create_directories(h.slot(kNow + 1001));
  h.write("data/quarantine/" + std::to_string(kNow + 1002));  // a plain file counts too
  const Plan plan = h.review({h.folder("app/node_modules")});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->apply_id, kNow + 1003);
  EXPECT_TRUE(fs::exists(h.slot(kNow + 1003) / "0000-node_modules"));
  const auto journal = parse_journal(testing::read_file(h.context.journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 2u);
  EXPECT_EQ((*journal)[1].id, kNow + 1003);
  // The id is pushed forward, but the recorded time remains what the clock said; the two are equal
  // just when nothing stood in the way.
  EXPECT_EQ((*journal)[1].at_ms, kNow);
}

TEST(ApplyPlan, NoApplyIdLeftMovesNothing) {
  CleanHome h;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The largest 64-bit id is used in the journal and by a slot folder. No higher id exists, and
  // adding one would wrap round to 0, so the apply must give up with the overflow error instead.
  ASSERT_TRUE(write_journal(h.context.journal_path, std::vector<JournalEntry>{{.id = kMax, .at_ms = kNow}}));
  fs::create_directories(h.slot(kMax));
  const PlanItem modules = h.folder("app/node_modules");
  const Plan plan = h.review({modules});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Quarantine unavailable: Value too large for defined data type (os error 75)");
  EXPECT_TRUE(fs::exists(modules.real_path / "f0"));
  EXPECT_TRUE(recorder.events.empty());
}

TEST(ApplyPlan, AnUnreadableHistoryStopsBeforeThePlanIsTaken) {
  CleanHome h;
  // An opening brace alone is not valid JSON. The history is loaded before the plan is taken out,
  // so this failure must leave the plan in the table.
  h.write("data/journal.json", "{");
  const Plan plan = h.review({h.folder("app/node_modules")});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().starts_with("History could not be read.")) << summary.error();
  EXPECT_TRUE(in_table(h, plan));
}

TEST(ApplyPlan, AnAllRefusedPlanLeavesNoTrace) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  const PlanItem a = h.folder("app/node_modules", 1, 20);
  const PlanItem b = h.file("app/big.bin", "x", 10);
  // Both items pass the review first and are altered afterwards, so the refusals come from the
  // apply's own check. Sizes 20 and 10 put the folder before the file.
  const Plan plan = h.review({a, b});
  fs::remove_all(a.real_path);
  h.write("code/app/big.bin", "changed");
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  // The summary still carries an apply id although nothing is kept under it.
  EXPECT_EQ(summary->apply_id, kNow);
  EXPECT_EQ(summary->moved + summary->ran + summary->organized, 0u);
  EXPECT_EQ(summary->moved_bytes + summary->freed_bytes, 0u);
  EXPECT_EQ(summary->blocked, (std::vector<BlockedItem>{{a.id, a.path, "Already gone"},
                                                        {b.id, b.path, "Changed since you reviewed it"}}));
  // A clean in which nothing was done leaves neither a slot folder nor a journal file, so the
  // history gains no empty entry.
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
  EXPECT_FALSE(fs::exists(h.context.journal_path));
  EXPECT_EQ(recorder.finals(), (std::vector<ApplyEvent>{final_event(a, 1, 2, "Already gone"),
                                                        final_event(b, 2, 2, "Changed since you reviewed it")}));
}

TEST(ApplyPlan, AnOrganizeOnlyPlanIsJournaledWithoutAManifestOrSlot) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  const Plan plan = h.review({h.loose_file("a.pdf", "Documents/a.pdf"), h.loose_file("b.pdf", "Documents/b.pdf")});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->organized, 2u);
  // Organized files go to their own folder and not into the quarantine, so no slot may remain
  // after the apply.
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
  const auto journal = parse_journal(testing::read_file(h.context.journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 1u);
  ASSERT_EQ((*journal)[0].items.size(), 2u);
  // The first file finds no Documents folder and records making it. The second finds it there and
  // records nothing, so each new folder belongs to one item.
  EXPECT_EQ((*journal)[0].items[0].created_dirs, std::vector<std::string>{(h.desktop / "Documents").string()});
  EXPECT_TRUE((*journal)[0].items[1].created_dirs.empty());
}

TEST(ApplyPlan, ACommandOnlyPlanIsJournaledWithItsOutput) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  const PlanItem ok = h.command("ok-tool", "echo cleaned");
  // This tool writes to the error stream and then fails. Its line must still be streamed as
  // output, and its exit code becomes the reason of the refusal.
  const PlanItem failing = h.command("bad-tool", "echo oops >&2; exit 3");
  const Plan plan = h.review({ok, failing});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->ran, 1u);
  EXPECT_EQ(summary->blocked, (std::vector<BlockedItem>{{failing.id, failing.path, "bad-tool exited with code 3"}}));
  // The plan puts bad-tool first although it was passed second. Its failure does not stop ok-tool,
  // which runs next as index 1.
  EXPECT_EQ(recorder.events, (std::vector<ApplyEvent>{
                                 {.item_id = "cmd:bad-tool", .done = 0, .total = 2, .output = "oops"},
                                 final_event(failing, 1, 2, "bad-tool exited with code 3"),
                                 {.item_id = "cmd:ok-tool", .done = 1, .total = 2, .output = "cleaned"},
                                 final_event(ok, 2, 2),
                             }));
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
  const auto journal = parse_journal(testing::read_file(h.context.journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 1u);
  // The failed command is reported in the summary and the events but gets no journal item; the
  // entry holds what was done.
  ASSERT_EQ((*journal)[0].items.size(), 1u);
  EXPECT_EQ((*journal)[0].items[0].state, ItemState::Ran);
  EXPECT_EQ((*journal)[0].items[0].output, std::vector<std::string>{"cleaned"});
}

TEST(ApplyPlan, AToolChangedSinceTheReviewIsNotRun) {
  CleanHome h;
  const PlanItem tool = h.command("tool", "echo first");
  const Plan plan = h.review({tool});
  const fs::path script = h.home / ".cargo/bin/tool";
  // The path stays the same while the file behind it is a new one with other content, so a check
  // by path alone would not notice.
  fs::remove(script);
  testing::write_script(script, "echo replaced");
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->blocked,
            (std::vector<BlockedItem>{{tool.id, tool.path, "The tool changed since you reviewed it"}}));
  // Had the replaced script run, its echo would have added an output event to the one final
  // refusal.
  EXPECT_EQ(recorder.events.size(), 1u);
}

// ---- the journal cannot be written ----

class JournalNotSaved : public ::testing::TestWithParam<bool> {};

// Runs once with two folders to quarantine and once with a single loose file to organize. The
// second case leaves no manifest, so there the move log is the one record the next load can
// rebuild from.
TEST_P(JournalNotSaved, TheNextLoadRebuildsTheClean) {
  const bool organize_only = GetParam();
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  // Held in an optional so that the failure can be lifted halfway: the apply has to meet it, while
  // the later load, undo and free must be able to write journal.json.
  auto failing = std::make_optional<core::FailWritesForTesting>("journal.json", EIO);
  const Plan plan = organize_only ? h.review({h.loose_file("a.pdf", "Documents/a.pdf")})
                                  : h.review({h.folder("app/node_modules"), h.folder("web/dist")});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Journal not saved: Input/output error");
  // The manifest is written before the journal and just when something was quarantined. The move
  // log stays in both cases because the clean did not reach the journal.
  EXPECT_EQ(fs::exists(h.slot(kNow) / "manifest.json"), !organize_only);
  EXPECT_TRUE(fs::exists(h.slot(kNow) / "moves.jsonl"));

  failing.reset();
  const auto history = load_journal(h.context);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].id, kNow);
  EXPECT_EQ((*history)[0].items.size(), plan.items.size());
  // `quarantined` is the item's present place, which for an organized file is its organizer
  // folder, so the same check serves both cases.
  for (const auto& item : (*history)[0].items) EXPECT_TRUE(fs::exists(item.quarantined)) << item.quarantined;

  // Undo and free work on the rebuilt entry: the first item goes back, the
  // rest is freed, and the slot folder with its move log goes.
  const JournalItem first = (*history)[0].items[0];
  const auto undone = undo_apply(h.context, kNow, std::vector{first.id});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->restored, 1u);
  EXPECT_TRUE(fs::exists(first.original));
  std::expected<FreeSummary, std::string> freed;
  {
    // free_apply is called with the history lock held, as it changes the history. The block ends
    // before load_journal runs below.
    std::lock_guard history_lock(h.context.history_lock);
    freed = free_apply(h.context, kNow, FreeMode::Manual, kNow);
  }
  ASSERT_TRUE(freed) << freed.error();
  // The organized file was the only item and has already gone back, so nothing is left to free.
  // With two folders, one was restored and one is freed.
  EXPECT_EQ(freed->freed_items, organize_only ? 0u : plan.items.size() - 1);
  EXPECT_TRUE(freed->failed.empty());
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
  const auto after = load_journal(h.context);
  ASSERT_TRUE(after) << after.error();
  // Freeing removes the copies and the slot folder but not the entry, which stays in the history
  // with each item's last state.
  ASSERT_EQ(after->size(), 1u);
  for (std::size_t i = 0; i < (*after)[0].items.size(); ++i)
    EXPECT_EQ((*after)[0].items[i].state, i == 0 ? ItemState::Restored : ItemState::Freed);
}

INSTANTIATE_TEST_SUITE_P(Plans, JournalNotSaved, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "organize_only" : "moves"; });

// ---- the manifest cannot be written ----

// Every file and folder below `root`, by its path relative to it, with the
// bytes of each file ("/" for a folder).
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
  // A sorted map makes two snapshots comparable, whatever order the file system lists the entries
  // in.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    out[rel] = entry.is_directory() ? "/" : testing::read_file(entry.path());
  }
  return out;
}

TEST(ApplyPlan, AManifestNotSavedKeepsTheMoveLogAsTheSlotsRecord) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  std::vector<PlanItem> candidates = {h.folder("app/node_modules", 3), h.file("web/big.bin", "\x01\x02 big\n"),
                                      h.folder("web/dist")};
  // The nested file is added after the candidate is made but before the review, so it counts as
  // reviewed content. It gives the snapshot a deeper level to bring back.
  h.write("code/app/node_modules/pkg/index.js", "module.exports = 1;\n");
  const auto before = tree_bytes(h.code);
  const Plan plan = h.review(std::move(candidates));
  // Only manifest.json fails to be written; the journal is saved, so the apply as a whole succeeds
  // and the problem shows up in the trace.
  auto failing = std::make_optional<core::FailWritesForTesting>("manifest.json", ENOSPC);
  // Tracing has to be on before the apply, since the kept move log is reported on the error stream
  // and in no other result checked here.
  testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  const std::string traced = ::testing::internal::GetCapturedStderr();
  failing.reset();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 3u);
  EXPECT_NE(traced.find(fmt::format("apply {}: manifest not saved (No space left on device); moves.jsonl kept", kNow)),
            std::string::npos)
      << traced;
  EXPECT_FALSE(fs::exists(h.slot(kNow) / "manifest.json"));
  EXPECT_TRUE(fs::exists(h.slot(kNow) / "moves.jsonl"));

  // The journal is set aside: the slot's move log alone brings the clean back.
  fs::rename(h.context.journal_path, h.data / "journal.away");
  // With journal.json moved out of the way and no manifest in the slot, moves.jsonl is the one
  // source left for this entry.
  const auto history = load_journal(h.context);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].id, kNow);
  ASSERT_EQ((*history)[0].items.size(), 3u);
  for (const auto& item : (*history)[0].items) {
    EXPECT_EQ(item.state, ItemState::Quarantined) << item.id;
    EXPECT_TRUE(fs::exists(item.quarantined)) << item.quarantined;
  }

  const auto undone = undo_apply(h.context, kNow, std::nullopt);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->restored, 3u);
  EXPECT_TRUE(undone->skipped.empty());
  // Compares names, nesting and bytes of the whole code folder with the state before the apply,
  // which would show a lost file as well as a stray one.
  EXPECT_EQ(tree_bytes(h.code), before);
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
}

TEST(ApplyPlan, ASavedManifestTakesTheMoveLogAway) {
  CleanHome h;
  HooksGuard hooks(at_fixed_clock());
  const Plan plan = h.review({h.folder("app/node_modules")});
  testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  const std::string traced = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error();
  // The counterpart of the previous test: with the manifest saved there is no message, and the
  // move log is removed.
  EXPECT_EQ(traced.find("manifest not saved"), std::string::npos) << traced;
  EXPECT_TRUE(fs::exists(h.slot(kNow) / "manifest.json"));
  EXPECT_FALSE(fs::exists(h.slot(kNow) / "moves.jsonl"));
}

// ---- stopping for the program's exit ----

TEST(ApplyStop, AnExitRequestStopsBetweenItemsAndRecordsWhatIsDone) {
  CleanHome h;
  // The request is made on the applying thread itself. That works because request_apply_stop does
  // not wait; stop_applies_for_exit would wait here for the very apply that called it.
  HooksGuard hooks({.now_ms = [] { return kNow; },
                    .after_item =
                        [](std::size_t i) {
                          if (i == 0) request_apply_stop();
                        }});
  const PlanItem first = h.folder("app/a", 1, 30);
  const PlanItem second = h.folder("app/b", 1, 20);
  const Plan plan = h.review({first, second, h.folder("app/c", 1, 10)});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->moved, 1u);
  // The items after the stop get no event and no refusal: one event of three is sent, and the
  // total still counts the whole plan.
  EXPECT_EQ(recorder.events, std::vector<ApplyEvent>{final_event(first, 1, 3)});
  EXPECT_TRUE(fs::exists(second.real_path));
  // A stopped apply records its finished item as a full one would, so it can be undone.
  EXPECT_TRUE(fs::exists(h.slot(kNow) / "manifest.json"));
  const auto journal = parse_journal(testing::read_file(h.context.journal_path));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 1u);
  EXPECT_EQ((*journal)[0].items.size(), 1u);
}

TEST(ApplyStop, TheExitWaitsUntilTheApplyHasRecordedItsWork) {
  CleanHome h;
  // Declared before the hooks and the threads because both use them by reference and must be gone
  // first.
  std::mutex mutex;
  std::condition_variable cv;
  bool reached = false, go_on = false;
  HooksGuard hooks({.now_ms = [] { return kNow; },
                    .after_item =
                        [&](std::size_t) {
                          // Holds the apply after its first item, before the manifest and the
                          // journal are written. `go_on` stays true once set, so a later call of
                          // the hook would not block again.
                          std::unique_lock lock(mutex);
                          reached = true;
                          cv.notify_all();
                          cv.wait(lock, [&] { return go_on; });
                        }});
  const Plan plan = h.review({h.folder("app/a", 1, 30), h.folder("app/b", 1, 20)});
  std::thread applying([&] {
    Recorder recorder;
    EXPECT_TRUE(apply(h, plan, recorder));
  });
  {
    std::unique_lock lock(mutex);
    // Waits until the apply is known to be in progress; without this the stop could come before
    // the first item. The condition also covers a hook that ran before this wait began.
    cv.wait(lock, [&] { return reached; });
  }
  // Asks for the stop without waiting. This thread still has to release the hook, so a call that
  // waited for the apply here would hang.
  request_apply_stop();
  std::string journal_at_exit;
  // Reads the journal the moment the wait returns. If the wait ended before the apply had recorded
  // its work, the text would not hold the entry checked below.
  std::thread exiting([&] {
    wait_until_no_apply_runs();
    journal_at_exit = testing::read_file(h.context.journal_path);
  });
  {
    std::lock_guard lock(mutex);
    go_on = true;
    cv.notify_all();
  }
  // Both threads are joined before journal_at_exit is read, as the exiting thread writes it.
  exiting.join();
  applying.join();
  const auto journal = parse_journal(journal_at_exit);
  ASSERT_TRUE(journal) << journal_at_exit;
  ASSERT_EQ(journal->size(), 1u);
  EXPECT_EQ((*journal)[0].items.size(), 1u);
}

TEST(ApplyStop, WithNoApplyRunningTheExitGoesOnAtOnce) {
  // A stop request outlasts the call that made it, and setting the hooks clears it, so this test
  // holds a guard although it changes no hook.
  HooksGuard hooks;
  // No apply is running, so the wait inside must return at once; a hang here is the failure this
  // test looks for.
  stop_applies_for_exit();
  CleanHome h;
  const PlanItem modules = h.folder("app/node_modules");
  const Plan plan = h.review({modules});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);  // started after the request: stops before its first item
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(fs::exists(modules.real_path));
  // The apply made its slot folder before it saw the stop. With nothing done the folder is removed
  // again, although the summary still names its id.
  EXPECT_FALSE(fs::exists(h.slot(summary->apply_id)));
}

// ---- a crash in the middle ----

// Where the forked apply is killed: after the item at `index`, or between the
// item's move-log line and its rename.
struct Cut {
  bool before_rename;
  std::size_t index;
};

// Must stay below ten: the cut file stores the index as one digit, and the expected slot names are
// built as "000" plus the index.
constexpr std::size_t kCrashItems = 5;

// In the copy of this binary: review five folders and apply them, killed at
// the cut written in the fixture's "cut" file.
void apply_until_killed(const fs::path& fixture) {
  // The text is a letter and a digit: "r2" kills before the rename of item 2, "a0" after item 0 is
  // done.
  const std::string cut = testing::read_file(fixture / "cut");
  const bool before_rename = cut.front() == 'r';
  const std::size_t at = static_cast<std::size_t>(cut.back() - '0');
  // Uses the folder made by the parent process, so that what the kill leaves on disk can be
  // examined from there.
  CleanHome h(fixture);
  std::vector<PlanItem> candidates;
  // Falling sizes (100, 99, 98 and so on) make the plan keep the order d0 to d4, so an index in a
  // hook is also the number in the folder's name.
  for (std::size_t k = 0; k < kCrashItems; ++k) candidates.push_back(h.move_item("app/d" + std::to_string(k), 100 - k));
  const Plan plan = h.review(candidates);
  ASSERT_EQ(plan.items.size(), kCrashItems);
  // Makes a hook that kills at one index. Both hooks are installed each time, and `when` leaves
  // one of them idle. SIGKILL cannot be caught and no destructor runs, so the disk shows just what
  // had been written by then.
  auto kill_at = [](bool when, std::size_t at) {
    return [when, at](std::size_t i) {
      if (when && i == at) ::kill(::getpid(), SIGKILL);
    };
  };
  // The clock is not fixed here, so the apply id is not known in advance and the parent takes it
  // from the rebuilt entry.
  HooksGuard hooks({.before_rename = kill_at(before_rename, at), .after_item = kill_at(!before_rename, at)});
  Recorder recorder;
  (void)apply(h, plan, recorder);
  // Reached when the hook did not fire; the process then ends normally, which the parent sees as
  // an exit code instead of a signal.
  ADD_FAILURE() << "the apply was not killed";
}

TEST(ApplyCrash, EveryCutLeavesAQuarantineThatLoadsExactly) {
  // The same test body runs in both processes. A fixture folder is present just in the copy
  // started below, which does the apply and does not go on to the checks.
  if (auto fixture = testing_support::rerun_fixture()) return apply_until_killed(*fixture);

  std::vector<Cut> cuts;
  // Cuts after each of the five items, then two between log line and rename: one with finished
  // moves before it, and one at the first item, where nothing has moved.
  for (std::size_t k = 0; k < kCrashItems; ++k) cuts.push_back({false, k});
  cuts.push_back({true, 2});
  cuts.push_back({true, 0});
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(::testing::Message() << (cut.before_rename ? "before the rename of " : "after item ") << cut.index);
    CleanHome h;
    // Each folder gets its own text, so a copy or a restored folder can be matched to the item it
    // came from.
    for (std::size_t k = 0; k < kCrashItems; ++k)
      h.write("code/app/d" + std::to_string(k) + "/content", "item " + std::to_string(k));
    h.write("cut", (cut.before_rename ? "r" : "a") + std::to_string(cut.index));
    const auto run = testing_support::rerun_current_test({}, h.home);
    ASSERT_EQ(run.code, -1) << run.output;  // ended by the signal
    ASSERT_EQ(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;

    // Moved: the items before the cut, and the item at an after-item cut.
    const std::size_t moved = cut.before_rename ? cut.index : cut.index + 1;
    const auto history = load_journal(h.context);
    ASSERT_TRUE(history) << history.error();
    // A log line whose rename did not happen must not count as a move, so the cut before the first
    // rename yields no entry at all.
    ASSERT_EQ(history->size(), moved == 0 ? 0u : 1u);
    if (moved > 0) {
      const JournalEntry& entry = (*history)[0];
      EXPECT_EQ(entry.at_ms, entry.id);  // rebuilt from the move log
      ASSERT_EQ(entry.items.size(), moved);
      for (std::size_t k = 0; k < moved; ++k) {
        EXPECT_EQ(entry.items[k].original, (h.code / ("app/d" + std::to_string(k))).string());
        EXPECT_EQ(fs::path(entry.items[k].quarantined).filename(),
                  "000" + std::to_string(k) + "-d" + std::to_string(k));
      }
    }
    // Every item is exactly once on disk, in place or in its copy.
    for (std::size_t k = 0; k < kCrashItems; ++k) {
      const fs::path original = h.code / ("app/d" + std::to_string(k));
      const bool in_place = fs::exists(original / "content");
      // Items are moved in order, so those below the count are gone from their place and the rest
      // are untouched.
      EXPECT_EQ(in_place, k >= moved) << original;
      std::size_t copies = 0;
      // Searches every slot folder by the end of the name ("-d2" finds 0002-d2), so a second copy
      // in an unexpected slot would be counted too.
      for (const auto& slot : fs::directory_iterator(h.context.quarantine_root))
        for (const auto& entry : fs::directory_iterator(slot))
          if (entry.path().filename().string().ends_with("-d" + std::to_string(k))) {
            ++copies;
            EXPECT_EQ(testing::read_file(entry.path() / "content"), "item " + std::to_string(k));
          }
      // The sum catches both a loss (0) and a duplicate (2).
      EXPECT_EQ(copies + (in_place ? 1 : 0), 1u) << original;
    }
    // Without an entry there is nothing to undo, and (*history)[0] would not exist.
    if (moved == 0) continue;

    // Undo of the rebuilt entry brings every moved item back, whole.
    const auto undone = undo_apply(h.context, (*history)[0].id, std::nullopt);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(undone->restored, moved);
    EXPECT_TRUE(undone->skipped.empty());
    for (std::size_t k = 0; k < kCrashItems; ++k)
      EXPECT_EQ(testing::read_file(h.code / ("app/d" + std::to_string(k)) / "content"), "item " + std::to_string(k));
    EXPECT_FALSE(fs::exists(h.slot((*history)[0].id)));
  }
}

// ---- quarantine on another disk ----

// Whether /dev/shm is a writable folder on another device than `than`.
bool other_disk_available(const fs::path& than) {
  struct stat here, there;
  // A differing st_dev is what matters, because a rename cannot cross devices. Where the temp
  // folder itself lies on /dev/shm, the two are equal and the answer is no.
  return ::stat(than.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev &&
         ::access("/dev/shm", W_OK) == 0;
}

// A temp folder at /dev/shm.
struct OtherDiskFolder {
  // Must stay above `dir`: members are made in this order, so TMPDIR already points to /dev/shm
  // when the temp folder is created.
  testing::ScopedEnv tmp{"TMPDIR", "/dev/shm"};
  testing::TempDir dir;
  const fs::path& path() const { return dir.path(); }
};

// A Move candidate for a project folder on the other disk.
PlanItem volume_item(const fs::path& volume, const std::string& name) {
  // Serves to get a candidate with its fields filled in. Its places are then pointed to the
  // volume, where the folder is really made, so the item does not depend on this home, which goes
  // at the end of the function.
  CleanHome shape(std::nullopt);
  PlanItem item = shape.move_item("app/" + name, 10);
  item.real_path = volume / "code/app" / name;
  // Set after real_path because the id is that path as text.
  item.id = item.real_path.string();
  item.project_dir = volume / "code/app";
  item.code_folder = volume / "code";
  fs::create_directories(item.real_path);
  std::ofstream(item.real_path / "content") << name;
  return item;
}

// A home whose volume root is a folder on another disk.
class ApplyOnAnotherDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, so the volume is not created on a machine that has no second
    // device.
    if (!other_disk_available(h.home)) GTEST_SKIP() << "/dev/shm is not a writable folder on another device";
    volume.emplace();
    h.context.set_volume_root_for_testing(volume->path());
  }

  // Reviews the project folder `name` on the other disk; the review passes it.
  std::pair<PlanItem, Plan> review(const std::string& name) {
    PlanItem item = volume_item(volume->path(), name);
    Plan plan = h.review({item});
    // Fails here when the review refuses the item, and the loop below gives the reason, so a setup
    // problem is not taken for a fault of the apply.
    EXPECT_EQ(plan.items.size(), 1u);
    for (const auto& blocked : plan.blocked) ADD_FAILURE() << blocked.reason;
    return {std::move(item), std::move(plan)};
  }

  // Made before `volume`, while TMPDIR still has its usual value, so the home and its own
  // quarantine lie on a different device from the volume.
  CleanHome h;
  std::optional<OtherDiskFolder> volume;
};

TEST_F(ApplyOnAnotherDisk, MovesIntoTheVolumeSlotWithItsNote) {
  HooksGuard hooks(at_fixed_clock());
  const auto [item, plan] = review("node_modules");
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->moved, 1u) << summary->blocked.front().reason;
  // The volume has its own quarantine folder but uses the same apply id, so both places can be
  // matched to one clean.
  const fs::path slot = volume->path() / ".kestu-quarantine" / std::to_string(kNow);
  EXPECT_EQ(testing::read_file(slot / "0000-node_modules/content"), "node_modules");
  EXPECT_EQ(testing::read_file(slot / "About this folder.txt"), kVolumeSlotNote);
  // Pins the length of the note, so a change to its text or line ends does not go unseen.
  EXPECT_EQ(kVolumeSlotNote.size(), 146u);
  const auto history = load_journal(h.context);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  // The journal stores the full path of the copy, so the entry itself tells that it lies on the
  // other disk.
  EXPECT_EQ((*history)[0].items[0].quarantined, (slot / "0000-node_modules").string());
}

TEST_F(ApplyOnAnotherDisk, AVolumeSlotLeftWithOnlyItsNoteIsRemoved) {
  const auto [item, plan] = review("dist");
  const fs::path elsewhere = volume->path() / "elsewhere";
  // Moves the source away after the checks have passed and the log line is written. The rename
  // itself then fails, which is a different refusal from "Already gone" in the check.
  HooksGuard hooks({.now_ms = [] { return kNow; },
                    .before_rename = [&, source = item.real_path](std::size_t) { fs::rename(source, elsewhere); }});
  Recorder recorder;
  const auto summary = apply(h, plan, recorder);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->blocked.size(), 1u);
  EXPECT_EQ(summary->blocked[0].reason, "Couldn't move: No such file or directory (os error 2)");
  // By then the slot had been made and held its note. The note does not count as content, so the
  // slot and the empty folder above it are both removed.
  EXPECT_FALSE(fs::exists(volume->path() / ".kestu-quarantine"));
  EXPECT_FALSE(fs::exists(h.slot(kNow)));
}

TEST(VolumeSlotDir, MakesBothLevelsOrRefuses) {
  testing::TempDir volume;
  struct stat st;
  ASSERT_EQ(::stat(volume.path().c_str(), &st), 0);
  ApplyContext context(volume / "data");
  // Refused at first because this context has no volume root set for the device, and again below
  // because the root is set but the device number is not the root's.
  EXPECT_EQ(volume_slot_dir(context, st.st_dev, 5), std::unexpected("On another disk: not supported yet"));
  context.set_volume_root_for_testing(volume.path());
  EXPECT_EQ(volume_slot_dir(context, st.st_dev + 1, 5), std::unexpected("On another disk: not supported yet"));

  const auto slot = volume_slot_dir(context, st.st_dev, 5);
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(*slot, volume / ".kestu-quarantine/5");
  EXPECT_EQ(testing::read_file(*slot / "About this folder.txt"), kVolumeSlotNote);
  EXPECT_EQ(volume_slot_dir(context, st.st_dev, 5), slot);  // an existing one is used as it is

  // A plain file with the slot's name must be refused and not replaced.
  volume.write(".kestu-quarantine/6", "a file");
  EXPECT_EQ(volume_slot_dir(context, st.st_dev, 6),
            std::unexpected("Quarantine folder on that disk is not a plain folder"));
  fs::create_directories(volume / "target");
  // The link leads to a real folder, but following it would put the copies outside the quarantine,
  // so the link itself is refused.
  fs::create_directory_symlink(volume / "target", volume / ".kestu-quarantine/7");
  EXPECT_EQ(volume_slot_dir(context, st.st_dev, 7),
            std::unexpected("Quarantine folder on that disk is not a plain folder"));
}

}  // namespace
}  // namespace kestu::apply
