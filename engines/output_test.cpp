/*
 * Checks the helpers of output.h that both engines share, without touching the disk: every path,
 * group and total is made up in the test. The path cases cover text under and outside a home
 * folder, the sort case covers ties, and the hard-link cases feed the same totals to the freed
 * size and to the note. The size-word cases run one small unit table through accepted and refused
 * spellings.
 */
#include "engines/output.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace kestu::engines {
namespace {

TEST(HomeRelativeText, Cases) {
  struct Case {
    const char* home;
    const char* path;
    const char* text;
  };
  // The third row has doubled and trailing slashes, which must not reach the text. The fourth
  // shares the letters "/Users/ann" with the home folder but not the whole component, so it stays
  // absolute.
  const Case cases[] = {
      {"/Users/ann", "/Users/ann/Library/Caches/pip", "~/Library/Caches/pip"},
      {"/Users/ann", "/Users/ann", "~/"},
      {"/Users/ann/", "/Users/ann//.npm/_cacache/", "~/.npm/_cacache"},
      {"/Users/ann", "/Users/annie/x", "/Users/annie/x"},
      {"/Users/ann", "/Library/Developer/CoreSimulator/Volumes", "/Library/Developer/CoreSimulator/Volumes"},
  };
  for (const auto& c : cases) EXPECT_EQ(home_relative_text(c.home, c.path), c.text) << c.path;
}

// The byte 0xFF never occurs in UTF-8. It is tried below the home folder and outside it, because
// both forms of the result must replace it with U+FFFD, whose bytes are EF BF BD.
TEST(HomeRelativeText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(home_relative_text("/h", "/h/a\xff"), "~/a\xEF\xBF\xBD");
  EXPECT_EQ(home_relative_text("/h", "/x/a\xff"), "/x/a\xEF\xBF\xBD");
}

TEST(SortGroups, LargestFirstEqualSizesKeepTheirOrder) {
  std::vector<scanner::ScanItem> groups(4);
  // The sizes 9 and 7 put b and d first; a and c tie at 5, so only a stable sort is sure to leave
  // a before c.
  const std::uint64_t sizes[] = {5, 9, 5, 7};
  const char* ids[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    groups[i].bytes = sizes[i];
    groups[i].id = ids[i];
  }
  sort_groups(groups);
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST(HardLinks, FreedBytesAndNote) {
  struct Case {
    std::uint64_t bytes, shared, freed;
    bool note;
  };
  const Case cases[] = {
      {10'000'000, 3'000'000, 7'000'000, true},
      {10'000'000, 2'000'000, 8'000'000, false},
      {10'000'000, 2'500'000, 7'500'000, false},  // four times is exactly the total: not above
      {10'000'001, 2'500'001, 7'500'000, true},
      {10'000'000, 0, 10'000'000, false},
      {1'000, 2'000, 0, true},  // more shared than counted: nothing freed
  };
  // In the fourth row four times 2,500,001 is 10,000,004, just above the total of 10,000,001, so
  // the note appears.
  for (const auto& c : cases) {
    scanner::WalkTotals totals;
    totals.bytes = c.bytes;
    totals.linked_bytes = c.shared;
    totals.shared_bytes = c.shared;
    EXPECT_EQ(freed_bytes(totals), c.freed) << c.bytes << " " << c.shared;
    EXPECT_EQ(hard_link_note(totals).has_value(), c.note) << c.bytes << " " << c.shared;
  }
  scanner::WalkTotals totals;
  totals.bytes = 10'000'000;
  totals.linked_bytes = 10'000'000;
  // Here `linked_bytes` and `shared_bytes` differ, so the expected 3 MB shows that the note quotes
  // the shared part.
  totals.shared_bytes = 3'000'000;
  EXPECT_EQ(hard_link_note(totals), "3 MB shared via hard links: not freed");
  // Links that all lie inside the folder free their files with it.
  totals.shared_bytes = 0;
  EXPECT_EQ(freed_bytes(totals), 10'000'000u);
  EXPECT_EQ(hard_link_note(totals), std::nullopt);
}

TEST(SizeWordBytes, Cases) {
  constexpr std::array<SizeUnit, 2> units{{{"B", 0}, {"GB", 9}}};
  EXPECT_EQ(size_word_bytes("1.5GB", units, false), 1'500'000'000u);
  EXPECT_EQ(size_word_bytes("2.5GB.", units, true), 2'500'000'000u);
  // With the dot kept, the word looked up is "GB.", which the table does not hold.
  EXPECT_EQ(size_word_bytes("2.5GB.", units, false), std::nullopt);
  EXPECT_EQ(size_word_bytes("12", units, false), std::nullopt);
  EXPECT_EQ(size_word_bytes("GB", units, false), std::nullopt);
  EXPECT_EQ(size_word_bytes("1.2.3GB", units, false), std::nullopt);
  EXPECT_EQ(size_word_bytes("2XB", units, false), std::nullopt);
  // A negative number still reads, so the answer is 0 and not none.
  EXPECT_EQ(size_word_bytes("-1GB", units, false), 0u);
  EXPECT_EQ(size_word_bytes("1e300GB", units, false), std::nullopt);   // "e300GB" is no unit
  EXPECT_EQ(size_word_bytes("0.5123GB", units, false), 512'300'000u);  // exact, not 512,299,999
  EXPECT_EQ(size_word_bytes("1.99999B", units, false), 1u);            // truncated
  EXPECT_EQ(size_word_bytes(".5GB", units, false), 500'000'000u);
  EXPECT_EQ(size_word_bytes("+2GB", units, false), 2'000'000'000u);
  EXPECT_EQ(size_word_bytes(".GB", units, false), std::nullopt);
  // The product is far beyond 64 bits and must stop at the largest value, not wrap round.
  EXPECT_EQ(size_word_bytes("99999999999999999999999GB", units, false), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace kestu::engines
