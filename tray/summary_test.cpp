/*
 * Pins the exact texts of the size, count and age formatters at their rounding edges, the menu
 * lines for the states of a summary, and the dot's record and rule. Sizes, ages and states are
 * tables whose rows each run through one shared test body; the rest are plain tests. The summaries
 * start from summary(), which fixes the disk, scan time and risk rows, and the other builders
 * alter its result. Attention is computed from the disk when a summary is built, so a builder that
 * changes the disk has to compute it again. The dot's stories pass the mark returned by one step
 * into a later one, so the order of their steps matters.
 */
#include "tray/summary.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/testing.h"

namespace kestu::tray {
namespace {

using rules::Risk;
using service::Attention;
using service::SummarySource;

// Decimal, to match the powers of 1000 the sizes are written in.
constexpr std::uint64_t GB = 1'000'000'000ull;

struct SizeCase {
  std::uint64_t bytes;
  const char* text;
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, Text) { EXPECT_EQ(format_size(GetParam().bytes), GetParam().text); }

// The rows sit on both sides of each change of unit or rounding. 1,499 gives (2,998 + 1,000) /
// 2,000 = 1 and 1,500 gives exactly 2. 99,950,000,000 is below 100 GB, so it keeps one decimal and
// rounds up to "100.0 GB".
INSTANTIATE_TEST_SUITE_P(Table, Sizes,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{999, "999 B"}, SizeCase{1'000, "1 KB"},
                                           SizeCase{1'499, "1 KB"}, SizeCase{1'500, "2 KB"},
                                           SizeCase{999'999, "1000 KB"}, SizeCase{1'000'000, "1.0 MB"},
                                           SizeCase{99'999'999, "100.0 MB"}, SizeCase{123'456'789, "123 MB"},
                                           SizeCase{99'950'000'000, "100.0 GB"}, SizeCase{12'400'000'000, "12.4 GB"},
                                           SizeCase{1'000'000'000'000, "1.00 TB"},
                                           SizeCase{1'234'000'000'000, "1.23 TB"},
                                           SizeCase{1'050'000'000'000, "1.05 TB"},
                                           // Near 2^64: the 128-bit intermediate keeps it exact.
                                           SizeCase{std::numeric_limits<std::uint64_t>::max(), "18446744.07 TB"},
                                           SizeCase{18'446'744'073'709'551'000ull, "18446744.07 TB"}));

TEST(FormatScaled, RoundsHalvesUpAndPadsDecimals) {
  EXPECT_EQ(format_scaled(1'005, 1'000, 2), "1.01");  // 1.005 rounds up
  EXPECT_EQ(format_scaled(1'004, 1'000, 2), "1.00");
  EXPECT_EQ(format_scaled(1'500, 1'000, 0), "2");
  // Zero keeps its decimal place, so the width of the text does not depend on the value.
  EXPECT_EQ(format_scaled(0, 1'000, 1), "0.0");
}

TEST(FormatCount, Groups) {
  EXPECT_EQ(format_count(0), "0");
  EXPECT_EQ(format_count(7), "7");
  EXPECT_EQ(format_count(1'000), "1,000");
  EXPECT_EQ(format_count(1234), "1,234");
  EXPECT_EQ(format_count(1234567), "1,234,567");
  // Twenty digits, so the leading group has two; the cases above lead with a group of one.
  EXPECT_EQ(format_count(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}

struct AgeCase {
  std::uint64_t ms;
  const char* text;
};

class Ages : public ::testing::TestWithParam<AgeCase> {};

TEST_P(Ages, Text) { EXPECT_EQ(format_ago(GetParam().ms), GetParam().text); }

// Milliseconds, the unit format_ago takes.
constexpr std::uint64_t S = 1000, M = 60 * S, H = 60 * M;

// Each pair straddles a rounding step. 89 s is 1.48 min and stays at 1, 90 s is 1.5 and becomes 2.
// 59 min 30 s rounds to 60 min, which moves on to "1 h ago"; 23 h 30 min rounds to 24 h and so
// reads "1 d ago".
INSTANTIATE_TEST_SUITE_P(Table, Ages,
                         ::testing::Values(AgeCase{0, "just now"}, AgeCase{44'499, "just now"},
                                           AgeCase{44'500, "1 min ago"}, AgeCase{89 * S, "1 min ago"},
                                           AgeCase{90 * S, "2 min ago"}, AgeCase{59 * M + 29 * S, "59 min ago"},
                                           AgeCase{59 * M + 30 * S, "1 h ago"}, AgeCase{23 * H, "23 h ago"},
                                           AgeCase{23 * H + 30 * M, "1 d ago"}, AgeCase{36 * H, "2 d ago"}));

// The base summary: 100 GB free of 500 GB, well above the 30 GB limit, so the disk is not low.
// filesScanned is filled even when no scan runs, which shows that the texts use it only while
// scanning.
TraySummary summary(SummarySource source, std::uint64_t safe, bool scanning = false) {
  TraySummary s;
  s.scanning = scanning;
  s.source = source;
  s.canGoBytes = safe;
  // The item counts cover a grouped plural, the singular and a zero, which takes the plural.
  s.risks = {{safe, 1'204, Risk::Safe}, {2'000'000, 1, Risk::YourCall}, {0, 0, Risk::Careful}};
  s.disk = {"Macintosh HD", 500 * GB, 400 * GB};
  s.scannedAtMs = 1'000'000;
  s.filesScanned = 1234567;
  s.attention = service::attention_for(source == SummarySource::this_run, safe, s.disk);
  s.primary =
      source == SummarySource::this_run && safe > 0 ? service::PrimaryAction::review : service::PrimaryAction::open;
  return s;
}

// Five minutes after the scannedAtMs that summary() sets, hence "5 min ago" in the expected texts.
constexpr std::uint64_t kNow = 1'000'000 + 5 * M;

// `name` becomes the suffix of the test's name, so it must be unique and made of characters
// allowed there.
struct StateCase {
  const char* name;
  TraySummary s;
  const char* tooltip;
  const char* heading;
  const char* when;
};

class States : public ::testing::TestWithParam<StateCase> {};

// Covers three of the five texts; the rows and the disk line have their own test below.
TEST_P(States, TooltipHeadingAndTimeLine) {
  const MenuLines lines = menu_texts(GetParam().s, kNow);
  EXPECT_EQ(lines.tooltip, GetParam().tooltip);
  EXPECT_EQ(lines.heading, GetParam().heading);
  EXPECT_EQ(lines.when, GetParam().when);
}

TraySummary low_disk() {
  TraySummary s = summary(SummarySource::this_run, 2 * GB);
  s.disk.usedBytes = 471 * GB;  // 29 GB free of 500
  // summary() computed the attention for 100 GB free, so it must be computed again after usedBytes
  // changes; otherwise the heading would miss the low-disk text.
  s.attention = service::attention_for(true, s.canGoBytes, s.disk);
  return s;
}

TraySummary custom(TraySummary s) {
  s.customArea = true;
  return s;
}

// LastRun and LastRunScanning differ only in the time line: a running scan must not hide the
// earlier result. The two FirstScan rows differ only in the area named in the heading.
INSTANTIATE_TEST_SUITE_P(
    Table, States,
    ::testing::Values(
        StateCase{"LowDisk", low_disk(), "Kestu \u00b7 Macintosh HD has 29.0 GB free \u00b7 2.0 GB can go now",
                  "Macintosh HD has 29.0 GB free \u00b7 2.0 GB can go now", "Scanned 5 min ago"},
        StateCase{"ThisRun", summary(SummarySource::this_run, 12'400'000'000), "Kestu \u00b7 12.4 GB can go now",
                  "12.4 GB can go now", "Scanned 5 min ago"},
        StateCase{"ThisRunNothingSafe", summary(SummarySource::this_run, 0),
                  "Kestu \u00b7 nothing Safe to free right now", "Nothing Safe to free right now", "Scanned 5 min ago"},
        StateCase{"LastRun", summary(SummarySource::last_run, 3 * GB),
                  "Kestu \u00b7 3.0 GB could go, last scan 5 min ago", "3.0 GB could go, last scan 5 min ago",
                  "From the last scan, 5 min ago"},
        StateCase{"LastRunScanning", summary(SummarySource::last_run, 3 * GB, true),
                  "Kestu \u00b7 3.0 GB could go, last scan 5 min ago", "3.0 GB could go, last scan 5 min ago",
                  "Scanning \u00b7 1,234,567 files"},
        StateCase{"FirstScan", summary(SummarySource::none, 0, true), "Kestu \u00b7 scanning",
                  "Scanning your home folder", "Scanning \u00b7 1,234,567 files"},
        StateCase{"FirstScanCustom", custom(summary(SummarySource::none, 0, true)), "Kestu \u00b7 scanning",
                  "Scanning your folders", "Scanning \u00b7 1,234,567 files"},
        StateCase{"Nothing", summary(SummarySource::none, 0), "Kestu", "Nothing scanned yet", "No scan yet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuTexts, RowsAndDiskLines) {
  TraySummary s = summary(SummarySource::this_run, 12'400'000'000);
  MenuLines lines = menu_texts(s, kNow);
  ASSERT_EQ(lines.rows.size(), 3u);
  EXPECT_EQ(lines.rows[0], "Safe \u00b7 12.4 GB \u00b7 1,204 items");
  EXPECT_EQ(lines.rows[1], "Your call \u00b7 2.0 MB \u00b7 1 item");
  EXPECT_EQ(lines.rows[2], "Careful \u00b7 0 B \u00b7 0 items");
  // 100 GB free plus 12.4 GB is 112.4 GB, and sizes from 100 units up have no decimals, hence "112
  // GB after".
  EXPECT_EQ(lines.disk, "Macintosh HD \u00b7 100 GB free, 112 GB after");

  // With no scan behind the summary the "after" part has to go, even though canGoBytes is still
  // set.
  s.source = SummarySource::none;
  s.disk.usedBytes = s.disk.totalBytes + 1;  // used above total: nothing free
  EXPECT_EQ(menu_texts(s, kNow).disk, "Macintosh HD \u00b7 0 B free");
  // A scan time in the future reads as now.
  s.source = SummarySource::last_run;
  // A now of 0 lies before the scan time of 1,000,000, so an unclamped difference would wrap to an
  // enormous age.
  EXPECT_EQ(menu_texts(s, 0).when, "From the last scan, just now");
}

// Compares the whole text, so a renamed, added or reordered key fails here.
TEST(TraySummaryJson, ExactBytes) {
  TraySummary s = summary(SummarySource::this_run, 12'400'000'000);
  EXPECT_EQ(tray_summary_json(s),
            "{\"scanning\":false,\"source\":\"this_run\",\"primary\":\"review\",\"canGoBytes\":12400000000,"
            "\"risks\":[{\"risk\":\"safe\",\"bytes\":12400000000,\"items\":1204},"
            "{\"risk\":\"your_call\",\"bytes\":2000000,\"items\":1},{\"risk\":\"careful\",\"bytes\":0,\"items\":0}],"
            "\"disk\":{\"name\":\"Macintosh HD\",\"totalBytes\":500000000000,\"usedBytes\":400000000000},"
            "\"scannedAtMs\":1000000,\"filesScanned\":1234567,\"customArea\":false,\"attention\":\"plenty\"}");
  s.attention.reset();
  s.source = SummarySource::none;
  EXPECT_NE(tray_summary_json(s).find("\"source\":\"none\""), std::string::npos);
  // An absent attention is written as null and not left out, so a reader finds the key in either
  // case.
  EXPECT_TRUE(tray_summary_json(s).ends_with("\"attention\":null}"));
}

// ---- the dot ----

TEST(MenuDotFile, ObjectArrayAndInvalidForms) {
  // The array form goes by position; the object form below has its members reversed and an unknown
  // one to skip.
  EXPECT_EQ(*menu_dot_parse("[5000000000,true]"), (MenuDot{5 * GB, true}));
  EXPECT_EQ(*menu_dot_parse(" \n{\"low\":true,\"bytes\":7,\"other\":1}"), (MenuDot{7, true}));
  EXPECT_EQ(menu_dot_parse("{\"low\":true}").error(), "missing field `bytes`");
  EXPECT_EQ(menu_dot_parse("{\"bytes\":1,\"bytes\":2,\"low\":false}").error(), "duplicate field `bytes`");
  EXPECT_FALSE(menu_dot_parse("[1]"));
  EXPECT_FALSE(menu_dot_parse("[1,true,3]"));
  // A negative number does not fit the unsigned field and must be refused, not wrapped.
  EXPECT_FALSE(menu_dot_parse("{\"bytes\":-1,\"low\":true}"));
  EXPECT_EQ(menu_dot_json({5 * GB, true}), "{\"bytes\":5000000000,\"low\":true}");

  testing::TempDir dir;
  EXPECT_EQ(menu_dot_load(dir.path()), MenuDot{});  // no file
  dir.write(kMenuDotFile, "[5000000000,true]");
  EXPECT_EQ(menu_dot_load(dir.path()), (MenuDot{5 * GB, true}));
  // One valid member is not enough: the load falls back to the whole default mark and does not
  // keep `low` from the broken record.
  dir.write(kMenuDotFile, "{\"low\":true}");
  EXPECT_EQ(menu_dot_load(dir.path()), MenuDot{});
  dir.write(kMenuDotFile, "{\"bytes\":3,\"low\":false,\"low\":true}");
  EXPECT_EQ(menu_dot_load(dir.path()), MenuDot{});

  // Saves over the invalid file left by the step above, so this also checks replacing an existing
  // file. The temporary sibling must be gone afterwards.
  ASSERT_TRUE(menu_dot_save(dir / kMenuDotFile, {9, false}));
  EXPECT_EQ(testing::read_file(dir / kMenuDotFile), "{\"bytes\":9,\"low\":false}");
  EXPECT_FALSE(fs::exists(dir / "menu-dot.json.tmp"));
}

// `free` must not exceed `total`, as the used bytes are their unsigned difference. The attention
// is computed again because the disk differs from the one in summary().
TraySummary fresh(std::uint64_t safe, std::uint64_t free = 100 * GB, std::uint64_t total = 500 * GB) {
  TraySummary s = summary(SummarySource::this_run, safe);
  s.disk.totalBytes = total;
  s.disk.usedBytes = total - free;
  s.attention = service::attention_for(true, safe, s.disk);
  return s;
}

// One story of the dot, step by step, the mark carried along.
TEST(MenuDotStory, MarkFallsUnseenAndFiveGigabytesBringTheDotBack) {
  MenuDot mark;
  // Captures `mark` by reference and moves it on each call, so adding, removing or swapping a step
  // changes what the later ones expect.
  auto look = [&](const TraySummary& s, bool looked) {
    DotStep step = menu_dot_step(mark, s, looked);
    mark = step.next;
    return step.shows;
  };
  // 6 GB is above the first bar of 0 + 5 GB, so only the missing attention keeps the dot off.
  EXPECT_FALSE(look(fresh(6 * GB), false));  // attention none
  EXPECT_TRUE(look(fresh(12 * GB), false));  // plenty, 12 >= 0 + 5
  EXPECT_EQ(mark.bytes, 0u);                 // the mark never rises unseen
  EXPECT_FALSE(look(fresh(12 * GB), true));  // looking clears it
  EXPECT_EQ(mark, (MenuDot{12 * GB, false}));
  // The bar is now 12 + 5 = 17 GB: 16.9 GB stays below it, and exactly 17 GB in the next step
  // reaches it.
  EXPECT_FALSE(look(fresh(16'900'000'000), false));
  EXPECT_TRUE(look(fresh(17 * GB), false));
  EXPECT_EQ(mark.bytes, 12 * GB);
  // Space freed unseen: the mark follows down, and 7 GB is no news (no
  // attention below 10 GB); 10 GB is.
  EXPECT_FALSE(look(fresh(2 * GB), false));
  // The smaller of 2 GB and 12 GB, which lowers the bar from 17 GB to 7 GB.
  EXPECT_EQ(mark.bytes, 2 * GB);
  EXPECT_FALSE(look(fresh(7 * GB), false));
  EXPECT_TRUE(look(fresh(10 * GB), false));
  // An earlier run's summary never shows the dot nor moves the mark.
  TraySummary old = fresh(50 * GB);
  old.source = SummarySource::last_run;
  old.attention.reset();
  // 50 GB is far above the 7 GB bar, yet without attention there is no dot, and a last-run summary
  // takes neither branch that changes the mark.
  EXPECT_FALSE(look(old, false));
  EXPECT_EQ(mark.bytes, 2 * GB);
}

TEST(MenuDotStory, LowDiskOn500Gigabytes) {
  // 40 GB free of 500: threshold min(50, 30) = 30 GB, not low.
  EXPECT_FALSE(fresh(2 * GB, 40 * GB).attention);
  EXPECT_FALSE(menu_dot_step({}, fresh(2 * GB, 40 * GB), false).shows);
  // 29 GB free: low; the dot shows until the user looks.
  TraySummary low = fresh(2 * GB, 29 * GB);
  EXPECT_EQ(low.attention, Attention::low_disk);
  // 2 GB is under the 5 GB bar, so the dot can come only from the low disk that was not yet seen.
  DotStep unseen = menu_dot_step({}, low, false);
  EXPECT_TRUE(unseen.shows);
  DotStep seen = menu_dot_step(unseen.next, low, true);
  EXPECT_EQ(seen.next, (MenuDot{2 * GB, true}));
  EXPECT_FALSE(seen.shows);
  // Still low and already seen, so the flag stays set and the dot stays off.
  EXPECT_FALSE(menu_dot_step(seen.next, low, false).shows);
  // The disk recovers unseen: the seen-low mark goes, so a new low shows again.
  DotStep recovered = menu_dot_step(seen.next, fresh(2 * GB, 60 * GB), false);
  // 60 GB free is above the 30 GB limit, which clears the flag though nobody looked.
  EXPECT_FALSE(recovered.next.low);
  EXPECT_TRUE(menu_dot_step(recovered.next, low, false).shows);
  // A 100 GB disk: the threshold is 10 GB.
  EXPECT_EQ(fresh(2 * GB, 9 * GB, 100 * GB).attention, Attention::low_disk);
  EXPECT_FALSE(fresh(2 * GB, 11 * GB, 100 * GB).attention);
  // Below 1 GB to go a low disk is no attention.
  EXPECT_FALSE(fresh(999'999'999, 1 * GB).attention);
}

TEST(MenuDotStory, FiveGigabyteBarSaturates) {
  // Adding 5 GB to this mark would wrap to just under 4 GB, which the summary's bytes easily
  // exceed. Capped at the maximum, the bar stays 1 GB above them.
  MenuDot mark{std::numeric_limits<std::uint64_t>::max() - GB, false};
  TraySummary s = fresh(std::numeric_limits<std::uint64_t>::max() - GB);
  // Looked at almost everything; the bar saturates instead of wrapping to a
  // small number that would show the dot.
  EXPECT_FALSE(menu_dot_step(mark, s, false).shows);
}

}  // namespace
}  // namespace kestu::tray
