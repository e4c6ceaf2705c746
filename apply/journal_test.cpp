#include "apply/journal.h"

#include "apply/journal_test_support.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestu::apply {
namespace {

namespace fs = std::filesystem;
using test::golden_dir;
using test::sample_history;
using testing::read_file;
using testing::TempDir;

TEST(JournalWrite, PrettyJournalMatchesGolden) {
  EXPECT_EQ(journal_pretty(sample_history()), read_file(golden_dir() / "journal.json"));
}

TEST(JournalWrite, PrettyManifestMatchesGolden) {
  EXPECT_EQ(manifest_pretty(sample_history()[0]), read_file(golden_dir() / "manifest.json"));
}

TEST(JournalWrite, MoveLinesMatchGolden) {
  TempDir dir;
  const fs::path log = dir / "moves.jsonl";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  for (const auto& item : {test::odd_path_item(), test::command_item(), test::organizer_item()}) {
    ASSERT_TRUE(append_move_line(fd, item).has_value());
  }
  ::close(fd);
  EXPECT_EQ(read_file(log), read_file(golden_dir() / "moves.jsonl"));
}

TEST(JournalWrite, MoveLineOnABadDescriptorFails) {
  const auto written = append_move_line(-1, test::command_item());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Bad file descriptor (os error 9)");
}

TEST(JournalWrite, EmptyHistoryIsTwoCharacters) {
  EXPECT_EQ(journal_pretty({}), "[]");
  std::string compact;
  journal_entries_to_json({}, compact);
  EXPECT_EQ(compact, "[]");
}

TEST(JournalWrite, CompactEntriesLeaveOutAbsentFreedAutoAt) {
  const std::vector<JournalEntry> entries = {
      {.id = 7, .at_ms = 8, .items = {}, .freed_auto_at = 9},
      {.id = 10, .at_ms = 11, .items = {}},
  };
  std::string out = "x";
  journal_entries_to_json(entries, out);
  EXPECT_EQ(out, R"(x[{"id":7,"atMs":8,"items":[],"freedAutoAt":9},{"id":10,"atMs":11,"items":[]}])");
}

TEST(JournalWrite, WritesThroughTheTempFileAndCreatesFolders) {
  TempDir dir;
  const fs::path journal = dir / "data" / "deeper" / "journal.json";
  // A leftover temp file from an earlier failed write is truncated, not appended to.
  dir.write("data/deeper/journal.tmp", std::string(10000, 'x'));
  ASSERT_TRUE(write_journal(journal, sample_history()).has_value());
  EXPECT_EQ(read_file(journal), read_file(golden_dir() / "journal.json"));
  EXPECT_FALSE(fs::exists(dir / "data" / "deeper" / "journal.tmp"));

  ASSERT_TRUE(write_journal(journal, {}).has_value());
  EXPECT_EQ(read_file(journal), "[]");
}

TEST(JournalWrite, ManifestGoesThroughManifestTmp) {
  TempDir dir;
  const fs::path manifest = dir / "quarantine" / "1700000000000" / "manifest.json";
  ASSERT_TRUE(write_manifest(manifest, sample_history()[0]).has_value());
  EXPECT_EQ(read_file(manifest), read_file(golden_dir() / "manifest.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(manifest.parent_path()), fs::directory_iterator()), 1);
}

TEST(JournalWrite, PathWithoutFolderFails) {
  const auto written = write_journal("journal.json", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "no folder");
}

TEST(JournalWrite, ParentThatIsAFileFailsWithTheSystemError) {
  TempDir dir;
  dir.write("data", "a file");
  const auto written = write_journal(dir / "data" / "journal.json", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("(os error 20)"), std::string::npos) << written.error();
}

TEST(JournalWrite, FailedRenameKeepsTheOldFileAndTheTempFile) {
  TempDir dir;
  // A folder in the journal's place cannot be replaced by a rename.
  dir.write("journal.json/old", "old bytes");
  const auto written = write_journal(dir / "journal.json", sample_history());
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("(os error 21)"), std::string::npos) << written.error();
  EXPECT_EQ(read_file(dir / "journal.json" / "old"), "old bytes");
  EXPECT_EQ(read_file(dir / "journal.tmp"), read_file(golden_dir() / "journal.json"));
}

TEST(ItemStateWords, RoundTripExactly) {
  for (auto state : {ItemState::Quarantined, ItemState::Restored, ItemState::Freed, ItemState::Ran, ItemState::Moved}) {
    EXPECT_EQ(item_state_from_word(item_state_word(state)), state);
  }
  EXPECT_EQ(item_state_from_word("Quarantined"), std::nullopt);
  EXPECT_EQ(item_state_from_word("deleted"), std::nullopt);
}

}  // namespace
}  // namespace kestu::apply
