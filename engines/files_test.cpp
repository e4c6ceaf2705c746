/*
 * Checks how big-file groups are worded, sorted and taken from their table. The file helper builds
 * sub-items with a chosen path and size, and the tests pass them straight to big_file_item or
 * through a table to next_big_file_group. No files are read or written.
 */
#include "engines/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kestu::engines {
namespace {

using scanner::ScanSubItem;

// The path is "~/" plus the given name, which lets a test read the name back by skipping two
// characters.
ScanSubItem file(std::string path, std::uint64_t bytes) {
  ScanSubItem sub;
  sub.id = "/home/me/" + path;
  sub.path = "~/" + path;
  sub.bytes = bytes;
  sub.risk = rules::Risk::YourCall;
  sub.reasons = {"Not opened 3 months ago", "Only you know if you still need it"};
  return sub;
}

struct FilesThresholdCase {
  std::uint64_t bytes;
  const char* text;
};

class ThresholdText : public ::testing::TestWithParam<FilesThresholdCase> {};

TEST_P(ThresholdText, Formats) { EXPECT_EQ(big_file_threshold_text(GetParam().bytes), GetParam().text); }

// The values sit on both sides of the switch to gigabytes: 999'999'999 is cut down to "999 MB",
// and one byte more gives "1 GB".
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdText,
    ::testing::Values(FilesThresholdCase{500'000'000, "500 MB"}, FilesThresholdCase{1'499'999, "1 MB"},
                      FilesThresholdCase{999'999, "0 MB"}, FilesThresholdCase{999'999'999, "999 MB"},
                      FilesThresholdCase{1'000'000'000, "1 GB"}, FilesThresholdCase{2'000'000'000, "2 GB"},
                      FilesThresholdCase{2'500'000'000, "2.5 GB"}, FilesThresholdCase{1'500'000'000, "1.5 GB"}));

TEST(BigFiles, GroupWithoutFilesDoesNotCrash) {
  const auto item = big_file_item("videos", BigFileGroup{"Videos", {}}, 500'000'000, 90);
  EXPECT_EQ(item.path, "");
  EXPECT_EQ(item.bytes, 0u);
  EXPECT_TRUE(item.items.empty());
}

TEST(BigFiles, ChipsByKind) {
  EXPECT_EQ(big_file_chip("videos"), "Video");
  EXPECT_EQ(big_file_chip("disk-images"), "ISO");
  EXPECT_EQ(big_file_chip("archives"), "Archive");
  EXPECT_EQ(big_file_chip("other"), "File");
  EXPECT_EQ(big_file_chip("anything"), "File");
}

TEST(BigFiles, GroupItemSortsFilesAndFillsFields) {
  BigFileTable table;
  // Two files of 600'000'000 bytes form the tie, and the largest is not listed first. The sum is
  // 600 + 900 + 600 + 700 = 2'800 million bytes.
  table["videos"] = {
      "Videos",
      {file("a.mov", 600'000'000), file("b.mov", 900'000'000), file("c.mov", 600'000'000), file("d.mov", 700'000'000)}};
  auto item = next_big_file_group(table, 500'000'000, 90);
  ASSERT_TRUE(item);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(item->id, "files:big-videos");
  EXPECT_EQ(item->engine, scanner::Engine::files);
  EXPECT_EQ(item->name, "Videos you haven't opened");
  EXPECT_EQ(item->path, "~/b.mov");
  EXPECT_EQ(item->stacks, std::vector<std::string>{"Video"});
  EXPECT_EQ(item->bytes, 2'800'000'000u);
  EXPECT_EQ(item->risk, rules::Risk::YourCall);
  EXPECT_EQ(item->reasons, std::vector<std::string>{"500 MB or more, not opened for 90+ days"});
  ASSERT_EQ(item->items.size(), 4u);
  // Equal sizes keep the order the scan service listed them in.
  EXPECT_EQ(item->items[0].path, "~/b.mov");
  EXPECT_EQ(item->items[1].path, "~/d.mov");
  EXPECT_EQ(item->items[2].path, "~/a.mov");
  EXPECT_EQ(item->items[3].path, "~/c.mov");
  EXPECT_FALSE(item->lastActiveDays);
  EXPECT_FALSE(item->icon);
  EXPECT_TRUE(item->activity.empty());
  // A second call on the emptied table gives no value, which is what ends a caller's loop.
  EXPECT_FALSE(next_big_file_group(table, 500'000'000, 90));
}

TEST(BigFiles, StableOrderOverManyFiles) {
  BigFileGroup group{"Other big files", {}};
  // The remainder of i by 3 spreads 45 files over three sizes, 15 to each. Files 2, 5, 8 and so on
  // are the largest and come first, so each tie has many members that an unstable sort could mix
  // up.
  for (int i = 0; i < 45; ++i) group.files.push_back(file(std::to_string(i), 1'000'000'000 + (i % 3) * 1000));
  auto item = big_file_item("other", group, 1'000'000'000, 30);
  ASSERT_EQ(item.items.size(), 45u);
  EXPECT_EQ(item.reasons.front(), "1 GB or more, not opened for 30+ days");
  EXPECT_EQ(item.stacks.front(), "File");
  for (std::size_t i = 1; i < item.items.size(); ++i) {
    const auto& a = item.items[i - 1];
    const auto& b = item.items[i];
    ASSERT_GE(a.bytes, b.bytes);
    if (a.bytes == b.bytes) {
      // Names are the numbers in which the files were added, so within one size they have to rise.
      // They are compared as numbers because as text "11" would sort before "2".
      EXPECT_LT(std::stoi(a.path.substr(2)), std::stoi(b.path.substr(2)));
    }
  }
}

TEST(BigFiles, EveryKindComesOutOnce) {
  BigFileTable table;
  for (const auto& kind : big_file_kinds) table[std::string(kind.kind)] = {std::string(kind.label), {file("x", 5)}};
  std::vector<std::string> ids;
  while (auto item = next_big_file_group(table, 2'000'000'000, 60)) ids.push_back(item->id);
  // Sorting the ids keeps the check independent of the order in which the kinds come out, while a
  // kind that is lost or repeated still fails it.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"files:big-archives", "files:big-disk-images", "files:big-other",
                                           "files:big-videos"}));
}

}  // namespace
}  // namespace kestu::engines
