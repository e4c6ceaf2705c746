/*
 * Pins down how settings are parsed, written, saved, loaded and checked, down to the wording of
 * the errors. The cases move from the parser alone, through the compact and the pretty writer, to
 * files in temporary folders, and end with the folder check and the auto-free windows. One sample
 * record is shared by the round-trip and save tests and both compare it with the same golden file,
 * so a change to the file's form shows in both.
 */
#include "service/settings.h"

#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestu::service {
namespace {

using kestu::testing::read_file;
using kestu::testing::TempDir;

// Each case must fail to parse, and its error is compared as a whole, so a change of wording
// breaks the test as much as a change of rule.
struct ReaderCase {
  std::string json;
  std::string error;
};

// Test names show the JSON of the case.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.json; }

// Holds no state; it ties the case type to the test body, so that each row of the table runs and
// is reported as a test of its own.
class SettingsReaderTexts : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(SettingsReaderTexts, GivesTheReadersText) {
  auto read = parse_settings(GetParam().json);
  // A case that parses has no error to compare, so the test has to stop here.
  ASSERT_FALSE(read) << GetParam().json;
  EXPECT_EQ(read.error(), GetParam().error);
}

// Several rows sit just past a limit. 4294967296 is 2^32, one above the largest u32, and is an
// "invalid value", while 1.5 is no integer at all and so an "invalid type". Five thresholds are
// one more than the record's four fields, and the last row has 19 elements whose first 18 fit
// their fields, so only the length can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReaderTexts,
    ::testing::Values(
        ReaderCase{R"("x")", R"(invalid type: string "x", expected struct Settings)"},
        ReaderCase{"5", "invalid type: integer `5`, expected struct Settings"},
        ReaderCase{"null", "invalid type: null, expected struct Settings"},
        ReaderCase{R"({"theme":"dark","theme":"light"})", "duplicate field `theme`"},
        ReaderCase{R"({"theme":"blue"})", "unknown variant `blue`, expected one of `system`, `light`, `dark`"},
        ReaderCase{R"({"motion":"slow"})", "unknown variant `slow`, expected one of `system`, `full`, `reduced`"},
        ReaderCase{R"({"reports":"maybe"})", "unknown variant `maybe`, expected one of `not_asked`, `on`, `off`"},
        ReaderCase{R"({"freeAfter":"1h"})", "unknown variant `1h`, expected one of `manual`, `24h`, `72h`, `7d`"},
        ReaderCase{R"({"scan":{"mode":"custom"}})", "missing field `folders`"},
        ReaderCase{R"({"scan":{"folders":[]}})", "missing field `mode`"},
        ReaderCase{R"({"scan":{"mode":"all"}})", "unknown variant `all`, expected `everything` or `custom`"},
        ReaderCase{R"({"scan":"everything"})",
                   R"(invalid type: string "everything", expected internally tagged enum ScanArea)"},
        ReaderCase{R"({"live":1})", "invalid type: integer `1`, expected a boolean"},
        ReaderCase{R"({"welcomed":null})", "invalid type: null, expected a boolean"},
        ReaderCase{R"({"thresholds":{"staleDays":-1}})", "invalid value: integer `-1`, expected u32"},
        ReaderCase{R"({"thresholds":{"bigFileMb":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        ReaderCase{R"({"thresholds":{"bigFileDays":1.5}})", "invalid type: floating point `1.5`, expected u32"},
        ReaderCase{R"({"thresholds":"x"})", R"(invalid type: string "x", expected struct Thresholds)"},
        ReaderCase{R"({"thresholds":[1,2,3,4,5]})", "invalid length 5, expected fewer elements in array"},
        ReaderCase{R"({"autoFreeSince":-5})", "invalid value: integer `-5`, expected u64"},
        ReaderCase{R"({"exclude":"/x"})", R"(invalid type: string "/x", expected a sequence)"},
        ReaderCase{R"({"rulesOff":[1]})", "invalid type: integer `1`, expected a string"},
        ReaderCase{"[{\"mode\":\"everything\"},[],{},[],\"system\",\"system\",\"on\",true,\"24h\",false,false,null,"
                   "true,true,false,null,true,true,1]",
                   "invalid length 19, expected fewer elements in array"}));

TEST(Settings, ReaderKeepsEachDefaultAndTakesPositionalRecords) {
  // Only bigFileMb is given, so the other three thresholds must keep 30, 30 and 90 rather than
  // fall to zero.
  auto t = parse_settings(R"({"thresholds":{"bigFileMb":1000}})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->thresholds, (Thresholds{30, 30, 1000, 90}));

  // An array fills the fields by position and may stop early: scan, exclude and thresholds are
  // given here, and [7] sets just the first threshold. All that follows, such as the theme, stays
  // at its default.
  auto positional = parse_settings(R"([{"mode":"custom","folders":["/a"]},["/x"],[7]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->scan, (ScanArea{ScanMode::custom, {"/a"}}));
  EXPECT_EQ(positional->exclude, std::vector<std::string>{"/x"});
  EXPECT_EQ(positional->thresholds, (Thresholds{7, 30, 500, 90}));
  EXPECT_EQ(positional->theme, Theme::system);

  // In everything mode the folders are accepted but dropped, so the area equals a default one. An
  // unknown key is skipped even when its value is nested.
  auto everything = parse_settings(R"({"scan":{"mode":"everything","folders":["/x"]},"unknown":[1,{"a":2}]})");
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->scan, ScanArea{});

  // "not_asked" is an accepted word that reads as on, and null leaves an optional field unset,
  // where the boolean fields in the table above refuse it.
  auto not_asked = parse_settings(R"({"reports":"not_asked","autoFreeSince":null,"loginItemExe":null})");
  ASSERT_TRUE(not_asked);
  EXPECT_EQ(not_asked->reports, ReportsChoice::on);
  EXPECT_FALSE(not_asked->autoFreeSince);
  EXPECT_FALSE(not_asked->loginItemExe);

  // Text after a complete object is an error too, so a valid start isn't enough.
  EXPECT_FALSE(parse_settings(R"({"theme":"dark"} x)"));
  EXPECT_FALSE(parse_settings("{"));
}

TEST(Settings, CompactViewOfTheDefaults) {
  std::string out;
  settings_to_json(Settings{}, out);
  EXPECT_EQ(out, test::golden("settings_defaults.json"));
}

// Moves many fields off their defaults, such as staleDays from 30 to 14 and bigFileMb from 500 to
// 1000, so that a field lost in writing or reading makes the records differ. The quotes in the
// second folder's name make the writer escape and the reader undo it.
Settings sample_settings() {
  Settings s;
  s.scan = {ScanMode::custom, {"/Users/ada/Code", "/Volumes/Work \"A\""}};
  s.thresholds.staleDays = 14;
  s.thresholds.bigFileMb = 1000;
  s.rulesOff = {"node-modules"};
  s.theme = Theme::dark;
  s.motion = Motion::reduced;
  s.reports = ReportsChoice::off;
  s.live = false;
  s.freeAfter = FreeAfter::d7;
  s.welcomed = s.setupDone = s.startupNoticed = true;
  s.autoFreeSince = 1'700'000'000'000;
  s.launchAtLogin = false;
  s.loginItemExe = "/Applications/Kestu.app/Contents/MacOS/kestu";
  s.updateInstall = false;
  return s;
}

TEST(Settings, PrettyFileRoundTrips) {
  const Settings s = sample_settings();
  EXPECT_EQ(settings_file_text(s), test::golden("settings_file.json"));
  // The golden text alone would not show that the reader takes it back; both the pretty and the
  // compact form must give an equal record.
  EXPECT_EQ(parse_settings(settings_file_text(s)).value(), s);
  std::string compact;
  settings_to_json(s, compact);
  EXPECT_EQ(parse_settings(compact).value(), s);
}

TEST(Settings, SaveWritesThroughTheTemporaryFile) {
  TempDir dir;
  const auto path = dir / "new/folder/settings.json";
  // Neither "new" nor "folder" exists yet, so saving has to create the parents as well.
  ASSERT_TRUE(save_settings(path, sample_settings()));
  EXPECT_EQ(read_file(path), test::golden("settings_file.json"));
  EXPECT_FALSE(fs::exists(dir / "new/folder/settings.json.tmp"));
  // A plain file stands where the parent folder would have to be, so the save can't succeed and
  // must report that instead of throwing.
  dir.write("file", "x");
  EXPECT_FALSE(save_settings(dir / "file/settings.json", Settings{}));
}

// One start state of the data folder and what loading must leave there. The two flags are separate
// because a readable file can need saving again without being set aside.
struct LoadCase {
  std::string name;
  std::optional<std::string> file;  // none: no settings.json
  bool set_aside;                   // moved to settings.json.bad
  bool rewritten;                   // saved again at load
  Settings expected;                // autoFreeSince filled in by the test when rewritten
};

TEST(Settings, LoadRecoversAndSetsTheAutoFreeStart) {
  const std::uint64_t now = 1'234;
  Settings dark;
  dark.theme = Theme::dark;
  dark.autoFreeSince = 99;
  Settings reports_on;  // "not_asked" is kept as read, written as "on" at the next save
  // Text that can't be parsed is set aside and replaced by defaults. The unknown key parses, but
  // the file lacks autoFreeSince, so it is rewritten where it is. The last case already has 99
  // there and must stay untouched.
  const LoadCase cases[] = {
      {"missing", std::nullopt, false, true, Settings{}},
      {"brace", "{", true, true, Settings{}},
      {"blue", R"({"theme":"blue"})", true, true, Settings{}},
      {"unknown key", R"({"colour":"red"})", false, true, Settings{}},
      {"not asked", R"({"reports":"not_asked"})", false, true, reports_on},
      {"complete", R"({"theme":"dark","autoFreeSince":99})", false, false, dark},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) dir.write("settings.json", *c.file);
    Settings loaded = load_settings(dir.path(), now);
    Settings expected = c.expected;
    // The start is the time handed to the load, here 1234, so the result doesn't depend on the
    // real clock.
    if (c.rewritten) expected.autoFreeSince = now;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(fs::exists(dir / "settings.json.bad"), c.set_aside);
    if (c.set_aside) {
      // The rejected text must survive byte for byte, so the user's settings can still be
      // recovered by hand.
      EXPECT_EQ(read_file(dir / "settings.json.bad"), *c.file);
    }
    // For the untouched case this compares the raw text. Its one-line JSON differs from the pretty
    // form, so a needless save would show.
    EXPECT_EQ(read_file(dir / "settings.json"), c.rewritten ? settings_file_text(expected) : *c.file);
  }
}

TEST(Settings, LoadOfAFolderInPlaceOfTheFileGivesTheDefaults) {
  TempDir dir;
  // A directory of that name exists but can't be read as a file. The load must still return usable
  // settings with the start time filled in.
  dir.mkdir("settings.json");
  Settings loaded = load_settings(dir.path(), 5);
  EXPECT_EQ(loaded.autoFreeSince, 5u);
  EXPECT_EQ(loaded.theme, Theme::system);
}

TEST(Settings, FolderCheck) {
  TempDir home;
  home.mkdir("Code");
  home.write("notes.txt");
  // The link points to a real folder, so a check that follows links would accept it; the table
  // expects a refusal.
  fs::create_directory_symlink(home / "Code", home / "link");
  const std::string h = home.path().native();
  struct Case {
    std::string text;
    std::string error;  // empty: passes
  };
  // There are two kinds of refusal. Relative texts, the empty text and the root get "pick a
  // folder" with the text as typed. Absolute paths that are missing, a link or no folder get the
  // second message, where the home folder is shortened to "~" and a place outside it is shown in
  // full.
  const Case cases[] = {
      {"~/Code", "~/Code can't be used: pick a folder"},
      {"Code", "Code can't be used: pick a folder"},
      {"", " can't be used: pick a folder"},
      {"/", "/ can't be used: pick a folder"},
      {"//", "// can't be used: pick a folder"},
      {h + "/link", "~/link is not a folder Kestu can use (missing or a link)"},
      {h + "/notes.txt", "~/notes.txt is not a folder Kestu can use (missing or a link)"},
      {h + "/gone", "~/gone is not a folder Kestu can use (missing or a link)"},
      {"/nonexistent-kestu/x", "/nonexistent-kestu/x is not a folder Kestu can use (missing or a link)"},
      {h + "/Code/", ""},
      {h, ""},
  };
  for (const Case& c : cases) {
    auto checked = check_settings_folder(c.text, home.path());
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << c.text << ": " << checked.error();
      // The trailing slash of "/Code/" must survive too, so the result can't be a normalised path.
      EXPECT_EQ(checked->native(), c.text);  // spelled exactly as given
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
  // A NUL would let the system check a shorter path than the one kept.
  const std::string with_nul = h + std::string("/Code\0/etc", 10);
  // The length 10 counts "/Code", the NUL and "/etc". Without it the string would end at the NUL
  // and the case would test the valid Code folder. The message keeps the whole text, NUL included.
  EXPECT_EQ(check_settings_folder(with_nul, home.path()).error(), with_nul + " can't be used: pick a folder");
  // The home folder itself shows as "~".
  auto gone_home = check_settings_folder("/nonexistent-kestu", "/nonexistent-kestu");
  EXPECT_EQ(gone_home.error(), "~ is not a folder Kestu can use (missing or a link)");
}

TEST(Settings, FreeAfterWindows) {
  // Manual has no window at all, which is not the same as a window of zero. The others are hours
  // in milliseconds: 24 x 3,600 x 1,000 = 86,400,000.
  EXPECT_EQ(free_after_window_ms(FreeAfter::manual), std::nullopt);
  EXPECT_EQ(free_after_window_ms(FreeAfter::h24), 86'400'000u);
  EXPECT_EQ(free_after_window_ms(FreeAfter::h72), 259'200'000u);
  EXPECT_EQ(free_after_window_ms(FreeAfter::d7), 604'800'000u);
}

}  // namespace
}  // namespace kestu::service
