// The parse of journal.json kept between loads: it spares the second parse of
// an unchanged journal, and no load answers it once the journal changed,
// whoever changed it.
#include "apply/journal_cache.h"

#include "apply/apply.h"
#include "apply/apply_test_support.h"
#include "apply/auto_free.h"
#include "apply/free.h"
#include "apply/journal_load.h"
#include "apply/journal_test_support.h"
#include "apply/quarantine_test_support.h"
#include "apply/undo.h"
#include "core/tools.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kestu::apply {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCacheNow = 4'000'000'000'000;

// The history as a load that finds nothing kept reads it.
std::vector<JournalEntry> fresh_history(const ApplyContext& context) {
  forget_parsed_journal();
  auto loaded = load_journal(context);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return loaded.value_or(std::vector<JournalEntry>{});
}

// A home with two applied cleans of two folders each, and in the journal one
// more entry that no slot folder backs: a rebuild from the quarantine drops it.
struct TwoCleans {
  test::CleanHome h;
  std::vector<std::uint64_t> ids;

  TwoCleans() {
    for (const char* project : {"app", "web"}) {
      const Plan plan = h.review({h.folder(fs::path(project) / "build"), h.folder(fs::path(project) / "dist")});
      auto summary = apply_plan(h.context, plan.id, plan.hash, std::nullopt, [](const ApplyEvent&) {});
      EXPECT_TRUE(summary.has_value()) << summary.error();
      if (summary) ids.push_back(summary->apply_id);
    }
    auto entries = fresh_history(h.context);
    JournalItem elsewhere = test::command_item();
    elsewhere.state = ItemState::Quarantined;
    elsewhere.bytes = 5;
    entries.push_back(JournalEntry{.id = 7, .at_ms = 7, .items = {elsewhere}});
    EXPECT_TRUE(write_journal(h.context.journal_path, entries).has_value());
  }
};

// One change of the history, the way the program makes it.
struct WriteCase {
  std::string label;
  std::function<void(TwoCleans&)> write;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

// The reply of one of the two commands that read the history without the
// history lock, built as the command builds it.
enum class Reader { HistoryList, AutoFreePreview };

std::string read_with(Reader reader, const ApplyContext& context) {
  std::string out;
  if (reader == Reader::HistoryList) {
    journal_entries_to_json(load_history_sorted(context).newest_first(), out);
  } else {
    out = auto_free_entries_json(due_for_auto_free(context, kCacheNow, 0, 0));
  }
  return out;
}

const WriteCase kWrites[] = {
    {"apply",
     [](TwoCleans& t) {
       const Plan plan = t.h.review({t.h.folder("api/target")});
       EXPECT_TRUE(apply_plan(t.h.context, plan.id, plan.hash, std::nullopt, [](const ApplyEvent&) {}).has_value());
     }},
    {"undo_of_one_item",
     [](TwoCleans& t) {
       const auto first = fresh_history(t.h.context)[0].items[0].id;
       EXPECT_TRUE(undo_apply(t.h.context, t.ids[0], std::vector{first}).has_value());
     }},
    {"undo_of_a_clean", [](TwoCleans& t) { EXPECT_TRUE(undo_apply(t.h.context, t.ids[1], std::nullopt).has_value()); }},
    {"free",
     [](TwoCleans& t) {
       std::lock_guard history(t.h.context.history_lock);
       EXPECT_TRUE(free_apply(t.h.context, t.ids[0], FreeMode::Manual, kCacheNow).has_value());
     }},
    {"auto_free",
     [](TwoCleans& t) {
       const std::vector<std::uint64_t> due = {t.ids[1]};
       EXPECT_EQ(auto_free_due(t.h.context, due, kCacheNow, 0, 0).size(), 1u);
     }},
    {"set_aside_and_rebuild",
     [](TwoCleans& t) {
       // The journal spoilt; the load that meets it sets it aside, and the
       // history is rebuilt from the quarantine without the command entry.
       const fs::path spoilt = t.h.data / "spoilt";
       test::write_file(spoilt, "[{\"id\":1,");
       fs::rename(spoilt, t.h.context.journal_path);
       EXPECT_FALSE(load_journal(t.h.context).has_value());
     }},
};

class KeptJournalAfterWrites : public ::testing::TestWithParam<std::tuple<WriteCase, Reader>> {};

TEST_P(KeptJournalAfterWrites, TheFirstReadAfterTheWriteSeesIt) {
  const auto& [change, reader] = GetParam();
  TwoCleans t;
  // The parse is kept: the second load shares the first one's.
  const auto first = load_history(t.h.context);
  const auto second = load_history(t.h.context);
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(first->listed, second->listed);
  const std::string before = read_with(reader, t.h.context);

  change.write(t);
  const std::string got = read_with(reader, t.h.context);
  forget_parsed_journal();
  const std::string want = read_with(reader, t.h.context);
  EXPECT_EQ(got, want);
  EXPECT_NE(got, before) << "the change must show in the reply";
}

INSTANTIATE_TEST_SUITE_P(Writes, KeptJournalAfterWrites,
                         ::testing::Combine(::testing::ValuesIn(kWrites),
                                            ::testing::Values(Reader::HistoryList, Reader::AutoFreePreview)),
                         [](const auto& info) {
                           return std::get<0>(info.param).label +
                                  (std::get<1>(info.param) == Reader::HistoryList ? "_history" : "_auto_free");
                         });

// A data folder with one clean in its journal whose item is in `state`.
struct OneClean {
  testing::TempDir dir;
  ApplyContext context{dir.path()};

  static std::vector<JournalEntry> history(ItemState state) {
    JournalItem item = test::command_item();
    item.state = state;
    return {JournalEntry{.id = 1, .at_ms = 1, .items = {item}}};
  }
};

TEST(KeptJournal, AJournalAnotherProcessPutInPlaceIsReadAnew) {
  OneClean data;
  ASSERT_TRUE(write_journal(data.context.journal_path, OneClean::history(ItemState::Freed)).has_value());
  const auto first = load_history(data.context);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->listed, load_history(data.context)->listed);

  // The same number of bytes and the same times: only the inode tells the
  // new journal from the old one.
  const std::string replacement = journal_pretty(OneClean::history(ItemState::Moved));
  ASSERT_EQ(replacement.size(), fs::file_size(data.context.journal_path));
  const fs::path next = data.dir.path() / "journal.next";
  test::write_file(next, replacement);
  struct stat old_st {};
  ASSERT_EQ(::stat(data.context.journal_path.c_str(), &old_st), 0);
  const struct timespec times[2] = {old_st.st_atim, old_st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  const auto moved = core::run_tool({"/bin/mv", next.string(), data.context.journal_path.string()}, 30);
  ASSERT_TRUE(moved.has_value() && moved->code == 0);

  EXPECT_EQ(load_journal(data.context), OneClean::history(ItemState::Moved));
  EXPECT_EQ(load_history_sorted(data.context).to_vector(), OneClean::history(ItemState::Moved));
}

TEST(KeptJournal, ALoadThatOverlappedAJournalWriteKeepsNothing) {
  OneClean data;
  ASSERT_TRUE(write_journal(data.context.journal_path, OneClean::history(ItemState::Freed)).has_value());
  const auto parsed = std::make_shared<const std::vector<JournalEntry>>(OneClean::history(ItemState::Freed));
  const auto keep = [&](std::uint64_t writes_seen) {
    platform::UniqueFd file(::open(data.context.journal_path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto identity = file_identity(file.get());
    EXPECT_TRUE(identity.has_value());
    keep_parsed_journal(data.context.journal_path, *identity, std::move(file), writes_seen, parsed);
    return find_parsed_journal(data.context.journal_path, *identity);
  };
  const std::uint64_t seen = journal_writes_so_far();
  EXPECT_EQ(keep(seen), parsed);
  forget_parsed_journal();  // a write ended between the open and the keep
  EXPECT_EQ(keep(seen), nullptr);
  EXPECT_EQ(keep(journal_writes_so_far()), parsed);
}

TEST(KeptJournal, OnlyRegularFilesHaveAnIdentity) {
  OneClean data;
  platform::UniqueFd folder(::open(data.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(file_identity(folder.get()), std::nullopt);
  EXPECT_EQ(file_identity(-1), std::nullopt);
}

}  // namespace
}  // namespace kestu::apply
