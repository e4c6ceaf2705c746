/*
 * Checks loading against real files in a temporary data folder. Data lays out journals, slot
 * folders, manifests and move logs; the tests then call the loader with a fixed clock and compare
 * both the entries returned and what is left on disk. The table cases cover rebuilding from the
 * quarantine, and the tests after it cover set-asides, their races, sorting and volume slot
 * folders. A copy exists only when a test creates it, so describing an item and making its copy
 * are separate steps.
 */
#include "apply/journal_load.h"

#include "apply/journal_test_support.h"
#include "testing/testing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

namespace kestu::apply {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Shows up as the suffix of a set-aside name, as in journal.json.bad-1700000123456, which lets the
// tests expect exact file names.
constexpr std::uint64_t kClock = 1700000123456;

std::uint64_t fixed_clock() { return kClock; }

// Stops in the middle of an object, so it cannot parse as JSON.
const std::string kGarbled = "[{\"id\":1,";

// The notice shares its first two sentences with the load's error and then explains the shorter
// list, where the error asks for another try.
const std::string kNotice =
    "History could not be read. The file is kept as journal.json.bad and nothing was changed. This list is rebuilt "
    "from the quarantine: cleans with nothing left in quarantine are no longer listed.";

const std::string kKeptAsBad =
    "History could not be read. The file is kept as journal.json.bad and nothing was changed. Try again: History is "
    "rebuilt from the quarantine.";

// A data folder with its apply context.
struct Data {
  // Declared before the context, whose initializer reads dir.path(); members are initialized in
  // this order.
  TempDir dir;
  ApplyContext context{dir.path()};

  fs::path quarantine() const { return context.quarantine_root; }
  fs::path slot(std::string_view name) const { return quarantine() / name; }

  // A quarantined item whose copy sits in slot `slot` as `name`.
  JournalItem copy_item(std::string_view slot_name, std::string_view name) const {
    // Only describes the item. Until make_copy runs, the copy does not exist, which is how the
    // cases express a copy that is gone. The name may hold a subfolder, as in "sub/0000-a".
    return JournalItem{.id = "/home/dev/" + std::string(name),
                       .original = "/home/dev/" + std::string(name),
                       .path = "~/" + std::string(name),
                       .project = "app",
                       .quarantined = slot(slot_name) / name,
                       .bytes = 100,
                       .risk = rules::Risk::Safe,
                       .state = ItemState::Quarantined};
  }

  // Creates the copy an item names.
  void make_copy(const JournalItem& item) const { fs::create_directories(item.quarantined); }

  void write_moves(std::string_view slot_name, const std::vector<JournalItem>& items) const {
    // One JSON object to a line, the form rebuild_slot reads back through read_move_lines.
    std::string text;
    for (const auto& item : items) {
      journal_item_to_json(item, text);
      text += '\n';
    }
    // The path is made relative to the data folder, so a slot name such as "../elsewhere/44" ends
    // up outside the quarantine.
    dir.write(fs::relative(slot(slot_name), dir.path()) / "moves.jsonl", text);
  }

  // The names in the data folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir.path())) out.push_back(entry.path().filename());
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// An item that keep_present_items keeps without looking at the disk, because its state is not
// Quarantined. A slot holding it yields an entry with no copy made.
JournalItem ran_item() {
  return JournalItem{.id = "cmd:npm-cache",
                     .original = "/home/dev/.npm",
                     .path = "~/.npm",
                     .project = "npm",
                     .quarantined = "",
                     .bytes = 5,
                     .risk = rules::Risk::YourCall,
                     .state = ItemState::Ran,
                     .output = {"done"}};
}

// ---- Rebuilding from the quarantine ----

struct LoadCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string label;
  // Builds the data folder; returns the entries the load must give.
  std::vector<JournalEntry> (*build)(const Data&);
  bool any_order = false;  // rebuilt entries come in the file system's listing order
};

void sort_by_id(std::vector<JournalEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

class LoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTable, Loads) {
  Data data;
  // Runs before the names are taken, so that the files the case creates are part of the state that
  // must stay unchanged.
  auto want = GetParam().build(data);
  const auto before = data.names();
  auto got = load_journal(data.context, fixed_clock);
  ASSERT_TRUE(got.has_value()) << got.error();
  if (GetParam().any_order) {
    sort_by_id(want);
    sort_by_id(*got);
  }
  EXPECT_EQ(*got, want);
  // The load writes nothing: rebuilt entries reach the journal with the next change.
  EXPECT_EQ(data.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTable,
    ::testing::Values(
        LoadCase{"no_journal_no_quarantine", [](const Data&) { return std::vector<JournalEntry>{}; }},
        LoadCase{"no_journal_empty_quarantine",
                 [](const Data& d) {
                   // Unlike the case above, opendir succeeds here and the listing itself has
                   // nothing to offer.
                   d.dir.mkdir("quarantine");
                   return std::vector<JournalEntry>{};
                 }},
        LoadCase{"manifest_id_matches",
                 [](const Data& d) {
                   // The times 7 and 9 can come only from the manifest; a rebuild from a move log
                   // would give at_ms 42 and no freed_auto_at.
                   const JournalEntry entry{
                       .id = 42, .at_ms = 7, .items = {d.copy_item("42", "0000-a"), ran_item()}, .freed_auto_at = 9};
                   d.make_copy(entry.items[0]);
                   EXPECT_TRUE(write_manifest(d.slot("42") / "manifest.json", entry).has_value());
                   return std::vector<JournalEntry>{entry};
                 }},
        LoadCase{"manifest_id_differs_so_move_log",
                 [](const Data& d) {
                   const auto item = d.copy_item("42", "0001-b");
                   d.make_copy(item);
                   // The manifest parses but names apply 43 inside folder 42. None of it may be
                   // used: the expected entry has at_ms 42 instead of 7 and lacks the
                   // freed_auto_at of 9.
                   EXPECT_TRUE(write_manifest(d.slot("42") / "manifest.json",
                                              JournalEntry{.id = 43, .at_ms = 7, .items = {item}, .freed_auto_at = 9})
                                   .has_value());
                   d.write_moves("42", {item});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {item}}};
                 }},
        LoadCase{"bad_manifest_falls_back_to_move_log",
                 [](const Data& d) {
                   const auto item = d.copy_item("42", "0000-a");
                   d.make_copy(item);
                   // Unlike the case above, this manifest fails to parse; the result must be the
                   // same fallback.
                   d.dir.write("quarantine/42/manifest.json", "{");
                   d.write_moves("42", {item});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {item}}};
                 }},
        LoadCase{"bad_manifest_and_no_move_log",
                 [](const Data& d) {
                   // The copy is there, but nothing readable describes it, so the slot cannot be
                   // listed.
                   d.make_copy(d.copy_item("42", "0000-a"));
                   d.dir.write("quarantine/42/manifest.json", "{");
                   return std::vector<JournalEntry>{};
                 }},
        LoadCase{"move_log_with_one_copy_gone",
                 [](const Data& d) {
                   const auto present = d.copy_item("42", "0000-a");
                   const auto gone = d.copy_item("42", "0001-b");
                   d.make_copy(present);
                   // Both items are logged but only the first has its copy, so the entry survives
                   // with one item.
                   d.write_moves("42", {present, gone});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {present}}};
                 }},
        LoadCase{"all_copies_gone_but_a_ran_item",
                 [](const Data& d) {
                   // The first item's copy was never made; the item that ran is enough to keep the
                   // entry.
                   d.write_moves("42", {d.copy_item("42", "0000-a"), ran_item()});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {ran_item()}}};
                 }},
        LoadCase{"all_copies_gone",
                 [](const Data& d) {
                   // With its only item dropped, the entry would be empty and is left out
                   // altogether.
                   d.write_moves("42", {d.copy_item("42", "0000-a")});
                   return std::vector<JournalEntry>{};
                 }},
        LoadCase{"copies_outside_the_slot_are_dropped",
                 [](const Data& d) {
                   auto elsewhere = d.copy_item("43", "0000-a");  // another slot's copy
                   // Lies below slot 42, but its direct parent is 42/sub.
                   auto nested = d.copy_item("42", "sub/0000-a");
                   auto dotted = d.copy_item("42", "0000-a");
                   // Joining paths does not normalize them, so the "." segment stays in the text
                   // and the shape check refuses it, although the path leads to a real copy in the
                   // slot.
                   dotted.quarantined = (d.slot("42") / "." / "0000-a").native();
                   auto slot_itself = d.copy_item("42", ".");
                   // These copies really exist, so only their location or shape can be the reason
                   // they are dropped.
                   for (const auto& item : {elsewhere, nested, dotted}) d.make_copy(item);
                   const auto good = d.copy_item("42", "0001-b");
                   d.make_copy(good);
                   d.write_moves("42", {elsewhere, nested, dotted, slot_itself, good});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {good}}};
                 }},
        LoadCase{"slot_names",
                 [](const Data& d) {
                   std::vector<JournalEntry> want;
                   // Accepted.
                   for (std::string name : {"+7", "0018", "18446744073709551615"}) {
                     d.write_moves(name, {ran_item()});
                   }
                   // Ignored.
                   for (std::string name : {"-1", "abc", "18446744073709551616", "++5", "+", "1 2"}) {
                     d.write_moves(name, {ran_item()});
                   }
                   d.dir.mkdir("elsewhere/44");
                   d.write_moves("../elsewhere/44", {ran_item()});
                   // The link has a valid slot name and leads to a folder with a usable log; it is
                   // skipped because lstat sees a link, not a folder.
                   fs::create_directory_symlink(d.dir / "elsewhere" / "44", d.slot("44"));
                   d.dir.write("quarantine/45", "a plain file");
                   // The ids come from the numeric values, not the spelling, and at_ms repeats the
                   // id because move logs are the only source.
                   for (std::uint64_t id : {7ULL, 18ULL, 18446744073709551615ULL}) {
                     want.push_back({.id = id, .at_ms = id, .items = {ran_item()}});
                   }
                   return want;
                 },
                 true},
        LoadCase{"listed_slots_are_not_read",
                 [](const Data& d) {
                   // The journal lists 42 with no items while its slot has one. The journal's
                   // version must win unchanged, and only slot 43 is added after it.
                   const std::vector<JournalEntry> journal = {{.id = 42, .at_ms = 1, .items = {}}};
                   EXPECT_TRUE(write_journal(d.context.journal_path, journal).has_value());
                   d.write_moves("42", {ran_item()});
                   d.write_moves("43", {ran_item()});
                   return std::vector<JournalEntry>{journal[0], {.id = 43, .at_ms = 43, .items = {ran_item()}}};
                 }},
        LoadCase{"two_names_for_one_id",
                 [](const Data& d) {
                   // Both folders hold the same log, so the result does not depend on which name
                   // the listing gives first; the second is skipped as a duplicate id.
                   d.write_moves("42", {ran_item()});
                   d.write_moves("+42", {ran_item()});
                   return std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {ran_item()}}};
                 }}),
    [](const auto& info) { return info.param.label; });

TEST(LoadJournal, SlotNames) {
  // The two long refused numbers have as many digits as the largest value, so counting digits
  // would not be enough; the overflow test must stop them at the last digit.
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"42", 42},
           {"+42", 42},
           {"007", 7},
           {"18446744073709551615", 18446744073709551615ULL},
           {"-1", std::nullopt},
           {"abc", std::nullopt},
           {"18446744073709551616", std::nullopt},
           {"99999999999999999999", std::nullopt},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"++1", std::nullopt},
           {"1a", std::nullopt},
           {" 1", std::nullopt},
       }) {
    EXPECT_EQ(slot_id_from_name(name), want) << name;
  }
}

// ---- A journal that does not parse ----

TEST(LoadJournal, GarbledJournalIsSetAsideOnceThenRebuilt) {
  Data data;
  data.dir.write("journal.json", kGarbled);
  // Gives the second load something to rebuild, so that its success is not just an empty list.
  data.write_moves("42", {ran_item()});

  const auto first = load_journal(data.context, fixed_clock);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), kKeptAsBad);
  EXPECT_EQ(read_file(data.dir / "journal.json.bad"), kGarbled);
  EXPECT_EQ(read_file(data.dir / "journal.notice"), kNotice);
  EXPECT_FALSE(fs::exists(data.dir / "journal.json"));

  // The journal is gone by now, which counts as an empty one, so the entry comes from slot 42
  // alone.
  const auto second = load_journal(data.context, fixed_clock);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, (std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {ran_item()}}}));
  // Rebuilding does not put a journal back; that is left to the next change of the history.
  EXPECT_FALSE(fs::exists(data.dir / "journal.json"));
}

TEST(LoadJournal, ALinkPlantedAtTheNoticeNameIsNotWrittenThrough) {
  Data data;
  data.dir.write("journal.json", kGarbled);
  data.dir.write("elsewhere.txt", "keep");
  fs::create_symlink(data.dir / "elsewhere.txt", data.dir / "journal.notice");

  const auto first = load_journal(data.context, fixed_clock);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), kKeptAsBad);
  // The rename replaced the link itself, so its target keeps the old text.
  EXPECT_EQ(read_file(data.dir / "elsewhere.txt"), "keep");
  // The notice took the link's place as a file of its own, the user's only.
  EXPECT_FALSE(fs::is_symlink(data.dir / "journal.notice"));
  EXPECT_EQ(read_file(data.dir / "journal.notice"), kNotice);
  EXPECT_EQ(fs::status(data.dir / "journal.notice").permissions(), fs::perms(0600));
  // The temporary file must not remain beside the notice.
  for (const auto& entry : fs::directory_iterator(data.dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("journal.notice.tmp")) << entry.path();
}

TEST(LoadJournal, TakenBadNameGetsTheClockSuffix) {
  Data data;
  data.dir.write("journal.json", kGarbled);
  // Occupies the first name, so the rename that never replaces must fall back to the one with the
  // clock.
  data.dir.write("journal.json.bad", "older");

  const auto got = load_journal(data.context, fixed_clock);
  ASSERT_FALSE(got.has_value());
  const std::string kept = "journal.json.bad-1700000123456";
  EXPECT_EQ(got.error(), "History could not be read. The file is kept as " + kept +
                             " and nothing was changed. Try again: History is rebuilt from the quarantine.");
  EXPECT_EQ(read_file(data.dir / kept), kGarbled);
  EXPECT_EQ(read_file(data.dir / "journal.json.bad"), "older");
  // The notice has to name the file actually used, not the usual journal.json.bad.
  EXPECT_NE(read_file(data.dir / "journal.notice").find("kept as " + kept + " and"), std::string::npos);
}

TEST(LoadJournal, BothNamesTakenChangesNothing) {
  Data data;
  data.dir.write("journal.json", kGarbled);
  data.dir.write("journal.json.bad", "older");
  // With the clock fixed, the fallback name can be occupied in advance too.
  data.dir.write("journal.json.bad-1700000123456", "older too");

  const auto got = load_journal(data.context, fixed_clock);
  ASSERT_FALSE(got.has_value());
  // "File exists" is the system's text for the second rename's failure.
  EXPECT_EQ(got.error(), "History could not be read and could not be set aside (File exists). Nothing was changed.");
  EXPECT_EQ(read_file(data.dir / "journal.json"), kGarbled);
  EXPECT_EQ(read_file(data.dir / "journal.json.bad"), "older");
  EXPECT_EQ(read_file(data.dir / "journal.json.bad-1700000123456"), "older too");
  // A notice is written only after a successful rename; here it would point to a copy that was
  // never made.
  EXPECT_FALSE(fs::exists(data.dir / "journal.notice"));
}

TEST(LoadJournal, UnreadableJournalChangesNothing) {
  Data data;
  // A folder can be opened for reading, so the failure comes from the read that follows, and the
  // error text is the one for reading a directory.
  data.dir.write("journal.json/inside", "");  // a folder where the file belongs
  const auto got = load_journal(data.context, fixed_clock);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "History could not be read: Is a directory");
  // An unreadable journal is not an unparsable one: it is neither renamed nor given a notice.
  EXPECT_EQ(data.names(), (std::vector<std::string>{"journal.json"}));
}

// Display readers load without the history lock, so set-asides can race.
// Neither rename ever replaces a file: exactly one copy and one notice remain.
TEST(LoadJournal, RacingSetAsidesLeaveOneCopyAndOneNotice) {
  constexpr int kThreads = 8;
  // In the second run the first name is taken, so the threads race for the name with the clock
  // suffix.
  for (bool bad_taken : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      Data data;
      data.dir.write("journal.json", kGarbled);
      if (bad_taken) data.dir.write("journal.json.bad", "older");
      data.write_moves("42", {ran_item()});

      std::barrier start(kThreads);
      std::atomic<int> kept_as{0}, not_set_aside{0}, rebuilt{0};
      {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&] {
            // Releases the threads together, to make it likely that several read the garbled
            // journal before one of them moves it.
            start.arrive_and_wait();
            const auto got = load_journal(data.context, fixed_clock);
            // A thread that opens after the rename finds no journal and gets the rebuilt list. One
            // that read the garbled text but lost the race finds nothing left to rename and
            // reports that it could not be set aside.
            if (got) {
              ++rebuilt;
            } else if (got.error().find("could not be set aside") != std::string::npos) {
              ++not_set_aside;
            } else if (got.error().find("The file is kept as") != std::string::npos) {
              ++kept_as;
            }
          });
        }
      }
      // The journal can be renamed away just once, so one thread succeeds however the race goes.
      // The threads were joined at the end of the block above, so the counts are final.
      EXPECT_EQ(kept_as.load(), 1);
      // Every thread must end in one of the three outcomes; another error text would make the sum
      // too small.
      EXPECT_EQ(kept_as + not_set_aside + rebuilt, kThreads);

      std::vector<std::string> copies;
      for (const auto& name : data.names()) {
        if (name.starts_with("journal.json.bad")) copies.push_back(name);
      }
      EXPECT_EQ(copies.size(), bad_taken ? 2u : 1u);
      const std::string copy = bad_taken ? "journal.json.bad-1700000123456" : "journal.json.bad";
      EXPECT_EQ(read_file(data.dir / copy), kGarbled);
      if (bad_taken) {
        EXPECT_EQ(read_file(data.dir / "journal.json.bad"), "older");
      }
      EXPECT_FALSE(fs::exists(data.dir / "journal.json"));
      EXPECT_NE(read_file(data.dir / "journal.notice").find("kept as " + copy + " and"), std::string::npos);
      // After the race the history loads normally, with slot 42 as its single entry.
      EXPECT_EQ(load_journal(data.context, fixed_clock).value().size(), 1u);
    }
  }
}

// ---- Sorted history ----

TEST(LoadHistorySorted, GarbledJournalGivesTheRebuiltListInOneCall) {
  Data data;
  data.dir.write("journal.json", kGarbled);
  data.write_moves("42", {ran_item()});
  // The first attempt inside the call sets the journal aside and fails; the built-in second one
  // returns the rebuilt entry.
  EXPECT_EQ(load_history_sorted(data.context, fixed_clock).to_vector(),
            (std::vector<JournalEntry>{{.id = 42, .at_ms = 42, .items = {ran_item()}}}));
  EXPECT_EQ(read_file(data.dir / "journal.json.bad"), kGarbled);
}

TEST(LoadHistorySorted, NewestFirstAndStable) {
  Data data;
  // Entries 2 and 4 share the time 300. A stable sort keeps 2 before 4, as in the file, then come
  // 3 at 200 and 1 at 100.
  const std::vector<JournalEntry> journal = {
      {.id = 1, .at_ms = 100, .items = {}},
      {.id = 2, .at_ms = 300, .items = {}},
      {.id = 3, .at_ms = 200, .items = {}},
      {.id = 4, .at_ms = 300, .items = {}},
  };
  ASSERT_TRUE(write_journal(data.context.journal_path, journal).has_value());
  std::vector<std::uint64_t> ids;
  // The loop keeps the temporary history alive until it ends, and with it the entries its pointers
  // lead to.
  for (const auto& entry : load_history_sorted(data.context, fixed_clock)) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 4, 3, 1}));
}

TEST(LoadHistorySorted, NeverFails) {
  Data data;
  // A folder in the journal's place is not set aside, so the second attempt fails like the first
  // and the result is empty.
  data.dir.write("journal.json/inside", "");
  EXPECT_TRUE(load_history_sorted(data.context, fixed_clock).empty());
}

// ---- Volume slot folders ----

TEST(InVolumeQuarantine, FalseWithoutAVolumeRoot) {
  Data data;
  data.dir.mkdir("vol/.kestu-quarantine/42/0000-a");
  // The first path has the right form and exists, so only the lack of a volume root refuses it.
  // The others have too few parents to name a slot.
  for (const fs::path& p : {data.dir / "vol/.kestu-quarantine/42/0000-a", fs::path("/"), fs::path("a"), fs::path()}) {
    EXPECT_EQ(in_volume_quarantine(data.context, p, 42), std::nullopt) << p;
  }
}

TEST(InVolumeQuarantine, OnlyTheApplysPlainVolumeSlot) {
  Data data;
  const fs::path volume = data.dir / "vol";
  data.context.set_volume_root_for_testing(volume);
  data.dir.mkdir("vol/.kestu-quarantine/42/0000-a");
  // This folder and other/42 really exist, so their names alone must cause the refusal.
  data.dir.mkdir("vol/.kestu-quarantine/042");
  data.dir.mkdir("vol/other/42");
  data.dir.mkdir("elsewhere/43");
  // A link with a valid slot name, leading to a real folder.
  fs::create_directory_symlink(data.dir / "elsewhere" / "43", volume / ".kestu-quarantine" / "43");

  struct stat st {};
  ASSERT_EQ(::stat((volume / ".kestu-quarantine").c_str(), &st), 0);
  // The answer is the device of the .kestu-quarantine folder, not a plain yes.
  EXPECT_EQ(in_volume_quarantine(data.context, volume / ".kestu-quarantine/42/0000-a", 42),
            static_cast<std::uint64_t>(st.st_dev));
  // The copy itself need not exist here: keep_present_items checks that.
  EXPECT_TRUE(in_volume_quarantine(data.context, volume / ".kestu-quarantine/42/gone", 42).has_value());

  // Each row departs from the accepted path or id in one respect, so each exercises a different
  // check.
  for (const auto& [path, id] :
       std::vector<std::pair<fs::path, std::uint64_t>>{
           {volume / ".kestu-quarantine/42/0000-a", 43},     // another apply
           {volume / ".kestu-quarantine/042/x", 42},         // leading zero
           {volume / "other/42/x", 42},                      // not the volume quarantine
           {volume / ".kestu-quarantine/43/x", 43},          // a link as slot folder
           {volume / ".kestu-quarantine/42/../42/x", 42},    // a ".." segment
           {volume / ".kestu-quarantine/42/./0000-a", 42},   // a "." segment
           {data.dir / "vol2/.kestu-quarantine/42/x", 42}})  // another volume
  {
    EXPECT_EQ(in_volume_quarantine(data.context, path, id), std::nullopt) << path;
  }
}

TEST(KeepPresentItems, VolumeCopiesCountToo) {
  Data data;
  data.context.set_volume_root_for_testing(data.dir / "vol");
  data.dir.mkdir("vol/.kestu-quarantine/42/0000-a");
  auto on_volume = data.copy_item("42", "0000-a");
  // The item keeps its slot name but its copy now lies on the volume, so it can be kept only
  // through in_volume_quarantine.
  on_volume.quarantined = data.dir / "vol/.kestu-quarantine/42/0000-a";
  auto gone_on_volume = on_volume;
  // Passes the volume check, which does not look at the copy, and is dropped by the existence
  // check after it.
  gone_on_volume.quarantined = data.dir / "vol/.kestu-quarantine/42/0001-b";
  // The dropped item comes first and the other two must keep their order.
  EXPECT_EQ(keep_present_items(data.context, 42, data.slot("42"), {gone_on_volume, ran_item(), on_volume}),
            (std::vector<JournalItem>{ran_item(), on_volume}));
}

}  // namespace
}  // namespace kestu::apply
