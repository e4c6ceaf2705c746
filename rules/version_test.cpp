/*
 * Pins down the version helpers with tables of inputs and expected results. The first part covers
 * the display text for each stack kind, the second the cutting into tokens, and the last the
 * ordering, both pair by pair and through a real sort. A new rule is best added as another table
 * row.
 */
#include "rules/version.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestu::rules {
namespace {

// One input with its stack kind; a want of nullopt means the text must be refused.
struct VersionTextCase {
  const char* declared;
  StackKind kind;
  std::optional<std::string> want;
};

// The same " ^1.2.3 " appears under two kinds to show that the kind alone decides between "1" and
// "1.2". The last rows separate refused forms from "npm:react@18", which is accepted although it
// has a prefix.
TEST(VersionText, Table) {
  using enum StackKind;
  const VersionTextCase cases[] = {
      {" ^1.2.3 ", Framework, "1"},
      {" ^1.2.3 ", Language, "1.2"},
      {"^18.2.0", Library, "18"},
      {"~0.14.3", Library, "0.14"},
      {"0.9", Library, "0.9"},
      {"0", Library, "0"},
      {"10.0.1", Library, "10"},
      {">=3.11", Language, "3.11"},
      {"20.11.1", Runtime, "20.11"},
      {"v20", Runtime, "20"},
      {">= 2", Tool, "2"},
      {"1..2", Language, "1.2"},
      {"1.x", Language, "1"},
      {"1.2.3-beta.1", Platform, "1"},
      {"0.0.5", Creative, "0.0"},
      {"00.3", Library, "00"},
      {"..", Language, std::nullopt},
      {"v", Library, std::nullopt},
      {"", Library, std::nullopt},
      {"   ", Language, std::nullopt},
      {"latest", Library, std::nullopt},
      {"*", Library, std::nullopt},
      {"workspace:^1.0.0", Library, std::nullopt},
      {"file:../lib", Library, std::nullopt},
      {"link:x", Library, std::nullopt},
      {"git+https://github.com/a/b.git#v1.2", Library, std::nullopt},
      {"npm:react@18", Library, "18"},
  };
  for (const auto& c : cases) {
    // The quotes make blank inputs visible in a failure message, and the kind tells apart rows
    // that share a text.
    EXPECT_EQ(version_text(c.declared, c.kind), c.want) << "'" << c.declared << "' " << stack_kind_word(c.kind);
  }
}

TEST(VersionTokens, CutsDigitAndOtherRuns) {
  // The alternatives are spelled out because variant equality also compares which one is held:
  // text "17" would not equal the number 17.
  std::vector<VersionToken> want = {std::string("iOS "), std::uint64_t{17}, std::string("."), std::uint64_t{2}};
  EXPECT_EQ(version_tokens("iOS 17.2"), want);
  EXPECT_EQ(version_tokens(""), std::vector<VersionToken>{});
  EXPECT_EQ(version_tokens("1234567890123456789012345"), std::vector<VersionToken>{std::uint64_t{0}});
  // The largest 64-bit value must survive, and one more must become 0; the two lines together fix
  // the exact border of the overflow check.
  EXPECT_EQ(version_tokens("18446744073709551615"), std::vector<VersionToken>{std::uint64_t{18446744073709551615ull}});
  EXPECT_EQ(version_tokens("18446744073709551616"), std::vector<VersionToken>{std::uint64_t{0}});
}

// A pair of names and the order expected for a against b; the reverse order is derived from it.
struct OrderCase {
  const char* a;
  const char* b;
  std::strong_ordering want;
};

TEST(CompareVersionNames, Table) {
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const auto greater = std::strong_ordering::greater;
  const OrderCase cases[] = {
      {"15.4", "15.10", less},
      {"release2", "release10", less},
      {"1.0", "1.0.1", less},
      {"1.0-beta", "1.0", greater},
      {"alpha", "1", less},
      {"Xcode", "xcode", less},
      {"abc", "abcd", less},
      {"007", "7", equal},
      {"", "", equal},
      {"", "a", less},
      {"iOS 17.2", "iOS 17.2", equal},
      {"1234567890123456789012345", "0", equal},
      {"v\xc3\xa9", "v\x7f", greater},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_version_names(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Comparing 0 with the expected order flips it, so less becomes greater and equal stays. Each
    // row thus also checks that swapping the arguments gives the opposite answer.
    EXPECT_EQ(compare_version_names(c.b, c.a), 0 <=> (c.want <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersionNames, SortsNewestLast) {
  std::vector<std::string> names = {"iOS 17.2", "iOS 16.4", "iOS 17.10", "iOS 9.0"};
  // std::sort needs a strict order, so equal names must give false; hence < 0 and not <= 0.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return compare_version_names(a, b) < 0; });
  // A plain text sort would put "iOS 9.0" last and "iOS 17.10" before "iOS 17.2".
  EXPECT_EQ(names, (std::vector<std::string>{"iOS 9.0", "iOS 16.4", "iOS 17.2", "iOS 17.10"}));
}

}  // namespace
}  // namespace kestu::rules
