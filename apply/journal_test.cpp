/*
 * Checks how the journal, the single-entry manifest and the move log are written to disk and read
 * back. The write tests compare exact bytes with golden files, and the read tests parse those same
 * files into the shared sample records, so both directions are held to one format. Two tables then
 * probe the readers with small hand-made texts: parse_journal refuses the whole text for one bad
 * entry, while read_move_lines drops a bad line and keeps the others. Both tables build on one
 * small item that exists as JSON text and as a struct, so the two forms must change together.
 */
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

// Compares text byte for byte, so a change in indentation, member order or escaping fails here
// even if the result would still parse to the same records.
TEST(JournalWrite, PrettyJournalMatchesGolden) {
  EXPECT_EQ(journal_pretty(sample_history()), read_file(golden_dir() / "journal.json"));
}

// A manifest holds one bare entry, here the first of the sample history, rather than a list with a
// single element.
TEST(JournalWrite, PrettyManifestMatchesGolden) {
  EXPECT_EQ(manifest_pretty(sample_history()[0]), read_file(golden_dir() / "manifest.json"));
}

// The items are appended one by one in the order of the golden lines. GoldenFilesReadBackUnchanged
// lists them in the same order, so a reordering has to be made in both tests and in the file.
TEST(JournalWrite, MoveLinesMatchGolden) {
  TempDir dir;
  const fs::path log = dir / "moves.jsonl";
  // O_EXCL makes the open fail if the log already exists, so the bytes compared below come from
  // these appends alone.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  for (const auto& item : {test::odd_path_item(), test::command_item(), test::organizer_item()}) {
    ASSERT_TRUE(append_move_line(fd, item).has_value());
  }
  ::close(fd);
  EXPECT_EQ(read_file(log), read_file(golden_dir() / "moves.jsonl"));
}

// Descriptor -1 makes the system call fail with EBADF, and the caller gets the system's text for
// that error as a returned value.
TEST(JournalWrite, MoveLineOnABadDescriptorFails) {
  const auto written = append_move_line(-1, test::command_item());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Bad file descriptor");
}

// The byte 0xe9 with nothing after it and the byte 0xff are both invalid UTF-8. The reader refuses
// such bytes (see bad_utf8_in_a_text), so the writer has to put U+FFFD in their place, or one odd
// file name would make the whole record unreadable. The original bytes are lost: the path comes
// back as "caf" plus U+FFFD.
TEST(JournalWrite, IllFormedTextNeverMakesTheFileUnreadable) {
  auto item = test::command_item();
  item.original = "/home/dev/caf\xe9";
  item.output = {"\xff"};
  const JournalEntry entry{.id = 1, .at_ms = 1, .items = {item}};
  const auto read = parse_manifest(manifest_pretty(entry));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->items[0].original, "/home/dev/caf\uFFFD");
  EXPECT_EQ(read->items[0].output, std::vector<std::string>{"\uFFFD"});
}

TEST(JournalWrite, EmptyHistoryIsTwoCharacters) {
  EXPECT_EQ(journal_pretty({}), "[]");
  std::string compact;
  journal_entries_to_json(std::span<const JournalEntry>{}, compact);
  EXPECT_EQ(compact, "[]");
}

TEST(JournalWrite, CompactEntriesLeaveOutAbsentFreedAutoAt) {
  const std::vector<JournalEntry> entries = {
      {.id = 7, .at_ms = 8, .items = {}, .freed_auto_at = 9},
      {.id = 10, .at_ms = 11, .items = {}},
  };
  // Starting with "x" shows that the writer appends to the string it is given and keeps what was
  // there.
  std::string out = "x";
  journal_entries_to_json(entries, out);
  EXPECT_EQ(out, R"(x[{"id":7,"atMs":8,"items":[],"freedAutoAt":9},{"id":10,"atMs":11,"items":[]}])");
}

TEST(JournalWrite, WritesThroughTheTempFileAndCreatesFolders) {
  TempDir dir;
  const fs::path journal = dir / "data" / "deeper" / "journal.json";
  // Whatever lies at the temporary file's old fixed name is neither used nor touched.
  dir.write("data/deeper/journal.tmp", std::string(10000, 'x'));
  ASSERT_TRUE(write_journal(journal, sample_history()).has_value());
  EXPECT_EQ(read_file(journal), read_file(golden_dir() / "journal.json"));
  EXPECT_EQ(read_file(dir / "data" / "deeper" / "journal.tmp"), std::string(10000, 'x'));
  // The two files are the journal and the planted journal.tmp; a leftover temporary file would
  // make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(journal.parent_path()), fs::directory_iterator()), 2);

  // The second write meets an existing journal and must replace it in full, leaving none of the
  // longer first text behind.
  ASSERT_TRUE(write_journal(journal, {}).has_value());
  EXPECT_EQ(read_file(journal), "[]");
}

TEST(JournalWrite, ManifestGoesThroughManifestTmp) {
  TempDir dir;
  const fs::path manifest = dir / "quarantine" / "1700000000000" / "manifest.json";
  ASSERT_TRUE(write_manifest(manifest, sample_history()[0]).has_value());
  EXPECT_EQ(read_file(manifest), read_file(golden_dir() / "manifest.json"));
  // A count of one means that the manifest is alone in its newly created folder, with no temporary
  // file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(manifest.parent_path()), fs::directory_iterator()), 1);
}

// A bare file name has an empty parent path, and this is reported as an error instead of writing
// into the current directory.
TEST(JournalWrite, PathWithoutFolderFails) {
  const auto written = write_journal("journal.json", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "no folder");
}

// The parent "data" exists as a plain file, so the folder cannot be created or used, and the
// system's own error text reaches the caller.
TEST(JournalWrite, ParentThatIsAFileFailsWithTheSystemError) {
  TempDir dir;
  dir.write("data", "a file");
  const auto written = write_journal(dir / "data" / "journal.json", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Not a directory");
}

TEST(JournalWrite, FailedRenameKeepsTheOldFileAndLeavesNoTempFile) {
  TempDir dir;
  // A folder in the journal's place cannot be replaced by a rename.
  dir.write("journal.json/old", "old bytes");
  const auto written = write_journal(dir / "journal.json", sample_history());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Is a directory");
  EXPECT_EQ(read_file(dir / "journal.json" / "old"), "old bytes");
  // The one remaining entry is the journal.json folder itself, so the temporary file was removed
  // after the rename failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ItemStateWords, RoundTripExactly) {
  // A new state has to be added to this list by hand, since the loop covers just the values named
  // here.
  for (auto state : {ItemState::Quarantined, ItemState::Restored, ItemState::Freed, ItemState::Ran, ItemState::Moved}) {
    EXPECT_EQ(item_state_from_word(item_state_word(state)), state);
  }
  // Words match in exact case, and an unknown word gives no value rather than a default state.
  // parse_journal turns such a word into an error, as the state_deleted case shows.
  EXPECT_EQ(item_state_from_word("Quarantined"), std::nullopt);
  EXPECT_EQ(item_state_from_word("deleted"), std::nullopt);
}

// ---- Reading ----

TEST(JournalRead, GoldenFilesReadBackUnchanged) {
  EXPECT_EQ(parse_journal(read_file(golden_dir() / "journal.json")), sample_history());
  EXPECT_EQ(parse_manifest(read_file(golden_dir() / "manifest.json")), sample_history()[0]);
  const std::vector<JournalItem> items = {test::odd_path_item(), test::command_item(), test::organizer_item()};
  EXPECT_EQ(read_move_lines(read_file(golden_dir() / "moves.jsonl")), items);
}

// The compact form of an item is itself a valid move line, even without a line feed at its end.
TEST(JournalRead, CompactItemReadsBack) {
  std::string line;
  journal_item_to_json(test::odd_path_item(), line);
  EXPECT_EQ(read_move_lines(line), std::vector<JournalItem>{test::odd_path_item()});
}

// Gives balanced empty arrays, so nested(3) is "[[[]]]". In the table the value sits inside the
// list and the entry object, which add two levels: nested(126) reaches depth 128 and is accepted,
// nested(127) reaches 129 and is refused, even though the member holding it is unknown and would
// be skipped.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The smallest item, as an object and positionally.
constexpr std::string_view kItem =
    R"({"id":"i","original":"/o","path":"~/o","project":"p","quarantined":"/q","bytes":1,"risk":"safe","state":"ran"})";

// Must equal kItem field by field. The output and created_dirs lists stay empty because kItem
// leaves them out, which also shows that those members are optional.
JournalItem small_item() {
  return {.id = "i",
          .original = "/o",
          .path = "~/o",
          .project = "p",
          .quarantined = "/q",
          .bytes = 1,
          .risk = rules::Risk::Safe,
          .state = ItemState::Ran};
}

struct ReadCase {
  // Becomes part of the GoogleTest name, so it must be unique within its table and use only
  // letters, digits and underscores.
  std::string label;
  std::string text;
  std::optional<std::vector<JournalEntry>> want;  // none: unreadable
  std::string error = "";                         // part of the error text
};

class JournalReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JournalReadTable, Reads) {
  const auto& c = GetParam();
  const auto got = parse_journal(c.text);
  if (c.want) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got.has_value());
    // The wanted text may be a fragment found anywhere in the message, so a case can ask for
    // "expected u64" without fixing the words or position around it.
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
  }
}

// The id 5 and time 6 are repeated in kOneSmall and kEmptyEntry, so these values must stay equal.
std::string entry_with(std::string_view item) {
  return "[{\"id\":5,\"atMs\":6,\"items\":[" + std::string(item) + "]}]";
}

// The small item with one piece of its text replaced.
std::string item_with(std::string_view from, std::string_view to) {
  std::string text(kItem);
  // Replaces the first match only: "/o" changes the original path and leaves the later "~/o"
  // alone. The piece must occur in kItem, because otherwise find gives npos and replace throws
  // std::out_of_range.
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string replaced(std::string_view from, std::string_view to) { return entry_with(item_with(from, to)); }

const std::vector<JournalEntry> kOneSmall = {{.id = 5, .at_ms = 6, .items = {small_item()}}};
const std::vector<JournalEntry> kEmptyEntry = {{.id = 5, .at_ms = 6, .items = {}}};

// The first group of cases can be read and the second, from depth_129 on, cannot. Entries and
// items may be objects or positional arrays, in which trailing optional fields can be left out.
// Numbers must be plain unsigned integers up to 18446744073709551615; one more, a fraction or an
// exponent such as 1e3 is refused. Unknown members are skipped, but a repeated known one is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalReadTable,
    ::testing::Values(
        ReadCase{"object_item", entry_with(kItem), kOneSmall},
        ReadCase{"any_member_order", R"([{"items":[],"atMs":6,"id":5}])", kEmptyEntry},
        ReadCase{"white_space_around", " \r\n\t[ {\"id\" : 5 ,\"atMs\":6,\"items\":[]} ]\n ", kEmptyEntry},
        ReadCase{"unknown_member_skipped", R"([{"id":5,"atMs":6,"items":[],"note":{"a":[1,{"b":null}]}}])",
                 kEmptyEntry},
        ReadCase{"freed_auto_at_null_is_absent", R"([{"id":5,"atMs":6,"items":[],"freedAutoAt":null}])", kEmptyEntry},
        ReadCase{"largest_u64", R"([{"id":18446744073709551615,"atMs":6,"items":[]}])",
                 std::vector<JournalEntry>{{.id = 18446744073709551615ULL, .at_ms = 6, .items = {}}}},
        ReadCase{"positional_without_trailing_fields", R"([[5,6,[["i","/o","~/o","p","/q",1,"safe","ran"]]]])",
                 kOneSmall},
        ReadCase{"positional_with_trailing_fields",
                 R"([[5,6,[["i","/o","~/o","p","/q",1,"safe","ran",["out"],["/d"]]],9]])",
                 std::vector<JournalEntry>{{.id = 5,
                                            .at_ms = 6,
                                            .items = {[] {
                                              auto item = small_item();
                                              // In positional form the output list comes before
                                              // the created folders, and the 9 after the items is
                                              // the entry's fourth field, freed_auto_at.
                                              item.output = {"out"};
                                              item.created_dirs = {"/d"};
                                              return item;
                                            }()},
                                            .freed_auto_at = 9}}},
        ReadCase{
            "escapes_decoded", replaced(R"("id":"i")", R"("id":"\"\\\/\b\f\n\r\t\u00e9\u00C9\u4e2d\u0001")"),
            std::vector<JournalEntry>{{.id = 5, .at_ms = 6, .items = {[] {
                                                              auto item = small_item();
                                                              item.id =
                                                                  "\"\\/\b\f\n\r\t\xc3\xa9\xc3\x89\xe4\xb8\xad\x01";
                                                              return item;
                                                            }()}}}},
        ReadCase{"escaped_surrogate_pair", replaced(R"("id":"i")", R"("id":"\ud83d\ude00")"),
                 std::vector<JournalEntry>{{.id = 5, .at_ms = 6, .items = {[] {
                                                                   auto item = small_item();
                                                                   // The pair d83d, de00 joins into one code point:
                                                                   // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
                                                                   // takes four bytes in UTF-8. Half a pair, as in
                                                                   // lone_surrogate, is an error.
                                                                   item.id = "\xf0\x9f\x98\x80";
                                                                   return item;
                                                                 }()}}}},
        ReadCase{"raw_utf8_text", replaced("\"/o\"", "\"/\xc3\xa9\""),
                 std::vector<JournalEntry>{{.id = 5, .at_ms = 6, .items = {[] {
                                                                   auto item = small_item();
                                                                   // Complete UTF-8 sequences pass through unchanged.
                                                                   // In cut_utf8_before_an_escape the lead byte c3 is
                                                                   // followed by a backslash instead of its second
                                                                   // byte, so that text is refused.
                                                                   item.original = "/\xc3\xa9";
                                                                   return item;
                                                                 }()}}}},
        ReadCase{"escaped_member_name", R"([{"\u0069d":5,"atMs":6,"items":[]}])", kEmptyEntry},
        ReadCase{"unknown_member_in_an_item", replaced("\"ran\"", "\"ran\",\"note\":[1]"), kOneSmall},
        ReadCase{"depth_128", R"([{"id":5,"atMs":6,"items":[],"x":)" + nested(126) + "}]", kEmptyEntry},
        ReadCase{"empty_list", "[]", std::vector<JournalEntry>{}},
        // Unreadable as a whole.
        ReadCase{"depth_129", R"([{"id":5,"atMs":6,"items":[],"x":)" + nested(127) + "}]", std::nullopt},
        ReadCase{"duplicate_member", R"([{"id":5,"id":5,"atMs":6,"items":[]}])", std::nullopt, "duplicate field `id`"},
        ReadCase{"state_deleted", replaced("\"ran\"", "\"deleted\""), std::nullopt, "unknown variant `deleted`"},
        ReadCase{"risk_in_capitals", replaced("\"safe\"", "\"Safe\""), std::nullopt, "unknown variant `Safe`"},
        ReadCase{"single_object", R"({"id":5,"atMs":6,"items":[]})", std::nullopt, "expected a sequence"},
        ReadCase{"negative_number", R"([{"id":5,"atMs":-1,"items":[]}])", std::nullopt,
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"two_to_the_64", R"([{"id":18446744073709551616,"atMs":6,"items":[]}])", std::nullopt},
        ReadCase{"fraction", replaced("\"bytes\":1", "\"bytes\":1.5"), std::nullopt, "expected u64"},
        ReadCase{"missing_required_member", R"([{"id":5,"items":[]}])", std::nullopt, "missing field `atMs`"},
        ReadCase{"positional_too_short", R"([[5,6]])", std::nullopt, "invalid length 2"},
        ReadCase{"missing_item_state", replaced(",\"state\":\"ran\"", ""), std::nullopt, "missing field `state`"},
        ReadCase{"null_output", replaced("\"ran\"", "\"ran\",\"output\":null"), std::nullopt},
        ReadCase{"one_bad_entry_spoils_all", R"([{"id":5,"atMs":6,"items":[]},{"id":"7","atMs":6,"items":[]}])",
                 std::nullopt},
        ReadCase{"leading_zero", R"([{"id":5,"atMs":06,"items":[]}])", std::nullopt},
        ReadCase{"exponent", replaced("\"bytes\":1", "\"bytes\":1e3"), std::nullopt, "expected u64"},
        ReadCase{"raw_control_character", replaced("\"/o\"", "\"/\x01o\""), std::nullopt},
        ReadCase{"lone_surrogate", replaced("\"/o\"", "\"/\\ud800o\""), std::nullopt},
        ReadCase{"unknown_escape", replaced("\"/o\"", "\"/\\xo\""), std::nullopt},
        ReadCase{"cut_utf8_before_an_escape", replaced("\"/o\"", "\"/\xc3\\no\""), std::nullopt},
        ReadCase{"unterminated_text", R"([{"id":5,"atMs":6,"items":[{"id":"i)", std::nullopt},
        ReadCase{"trailing_comma", R"([{"id":5,"atMs":6,"items":[]},])", std::nullopt},
        ReadCase{"entries_without_a_comma", R"([{"id":5,"atMs":6,"items":[]}{"id":6,"atMs":6,"items":[]}])",
                 std::nullopt},
        ReadCase{"text_after_the_list", "[] x", std::nullopt}, ReadCase{"empty_file", "", std::nullopt},
        ReadCase{"bad_utf8_in_a_text", replaced("\"/o\"", "\"/\xff\""), std::nullopt}),
    [](const auto& info) { return info.param.label; });

// The manifest reader takes exactly one entry: a list around it fails, and so does a second object
// after it.
TEST(JournalRead, ManifestIsOneEntryObject) {
  EXPECT_EQ(parse_manifest(R"({"id":5,"atMs":6,"items":[]})"), kEmptyEntry[0]);
  EXPECT_FALSE(parse_manifest(R"([{"id":5,"atMs":6,"items":[]}])").has_value());
  EXPECT_FALSE(parse_manifest(R"({"id":5,"atMs":6,"items":[]} {})").has_value());
}

struct LinesCase {
  std::string label;
  std::string text;
  size_t want;  // items read, each the small item
};

class MoveLinesTable : public ::testing::TestWithParam<LinesCase> {};

TEST_P(MoveLinesTable, Reads) {
  const auto got = read_move_lines(GetParam().text);
  // Expects that many identical copies, so a good line that is lost, doubled or altered fails the
  // comparison, as does a bad line that slips through.
  EXPECT_EQ(got, std::vector<JournalItem>(GetParam().want, small_item()));
}

// A std::string copy of kItem, so that the cases can join it with line endings using +.
const std::string kLine(kItem);

// Damage stays within its own line: a line cut off after 40 characters, broken JSON, bad UTF-8 or
// a whole entry in place of an item is left out, and the good lines around it still count. Blank
// lines add nothing, and both LF and CRLF endings work.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveLinesTable,
    ::testing::Values(LinesCase{"empty", "", 0}, LinesCase{"one_without_line_feed", kLine, 1},
                      LinesCase{"lf", kLine + "\n" + kLine + "\n", 2},
                      LinesCase{"crlf", kLine + "\r\n" + kLine + "\r\n", 2},
                      LinesCase{"cut_off_last_line", kLine + "\n" + kLine + "\n" + kLine.substr(0, 40), 2},
                      LinesCase{"blank_lines_between", "\n" + kLine + "\n\n  \n" + kLine + "\n", 2},
                      LinesCase{"bad_line_between", kLine + "\n{\"id\":\n" + kLine, 2},
                      LinesCase{"second_carriage_return_is_white_space", kLine + "\r\r\n" + kLine, 2},
                      LinesCase{"bad_utf8_line", kLine + "\n" + item_with("/o", "/\xc3") + "\n" + kLine, 2},
                      LinesCase{"entry_instead_of_item", entry_with(kItem) + "\n" + kLine, 1}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace kestu::apply
