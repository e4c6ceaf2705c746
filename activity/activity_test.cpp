/*
 * Checks the conversions against fixed inputs, mostly through tables of cases. Reflog lines and
 * date texts run as parameterized suites that compare the whole optional result, so a refusal is
 * tested in the same way as a value. The calendar, settings and clock tests call the functions
 * directly. Expected days and seconds are built from one late-evening instant or from day numbers
 * times 86400.
 */
#include "activity/activity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace kestu::activity {
namespace {

// 2024-03-10 23:30:00 UTC.
constexpr std::int64_t kLateEvening = 1710113400;
// Day 19792. The instant lies 30 minutes before midnight UTC, so an offset of one hour ahead
// changes the day and one hour behind does not.
constexpr std::int64_t kDayOfLateEvening = kLateEvening / 86400;

// The time and zone go in as one unchecked piece, which lets a case drop the zone or spoil the
// number while the rest of the line stays well formed.
std::string reflog_line(const std::string& time_and_zone, const std::string& message) {
  return "0000000000000000000000000000000000000000 1111111111111111111111111111111111111111 "
         "Ada Lovelace <ada@example.com> " +
         time_and_zone + "\t" + message;
}

// An empty want means the line must be refused.
struct ReflogCase {
  const char* label;
  std::string line;
  std::optional<ReflogEntry> want;
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const ReflogCase& c, std::ostream* os) { *os << c.label; }

class ReflogLine : public ::testing::TestWithParam<ReflogCase> {};

TEST_P(ReflogLine, Parses) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_reflog_line(c.line), c.want) << c.label;
}

// Made from the constant, so the text in the lines and the expected time cannot drift apart.
const std::string kT = std::to_string(kLateEvening);

// The zone cases share one instant, so a rejected zone shows as the unshifted day: "+2400" would
// give the next day if it were accepted. The time -1 must land in day -1, not 0. The case with
// U+2003 and U+00A0 fails if only ASCII blanks separate the fields. The largest time with +1400
// adds 50400 seconds past the 64-bit range, which needs the 128-bit sum; the expected day is
// worked out in the same width.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReflogLine,
    ::testing::Values(
        ReflogCase{"zone ahead moves to the next day", reflog_line(kT + " +0100", "commit: add parser"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening + 1, true}},
        ReflogCase{"zone behind keeps the day", reflog_line(kT + " -0100", "commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"minus zero", reflog_line(kT + " -0000", "commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"hours of 15 or more give offset 0", reflog_line(kT + " +2400", "commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"minutes of 60 give offset 0", reflog_line(kT + " +0160", "commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"short zone gives offset 0", reflog_line(kT + " +01", "commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"missing zone gives offset 0", reflog_line(kT, "merge topic: Fast-forward"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"cherry-pick is a commit", reflog_line(kT + " +0000", "cherry-pick: fix"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, true}},
        ReflogCase{"checkout is not a commit", reflog_line(kT + " +0000", "checkout: moving from main to x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, false}},
        ReflogCase{"capitalised Commit is not a commit", reflog_line(kT + " +0000", "Commit: x"),
                   ReflogEntry{kLateEvening, kDayOfLateEvening, false}},
        ReflogCase{"no tab: empty message", "a b Ada <a@b> " + kT + " +0000",
                   ReflogEntry{kLateEvening, kDayOfLateEvening, false}},
        ReflogCase{"time before 1970 rounds down", reflog_line("-1 +0000", "commit: x"), ReflogEntry{-1, -1, true}},
        ReflogCase{"explicit plus sign", reflog_line("+86400 +0000", "reset: moving"), ReflogEntry{86400, 1, false}},
        ReflogCase{"other white space separates", "a b Ada <a@b>\u2003" + kT + "\u00a0+0100\tcommit",
                   ReflogEntry{kLateEvening, kDayOfLateEvening + 1, true}},
        ReflogCase{"no closing angle bracket", "a b Ada <ada@example.com " + kT + " +0000\tcommit", std::nullopt},
        ReflogCase{"time not a number", reflog_line("12x4 +0000", "commit"), std::nullopt},
        ReflogCase{"sign alone", reflog_line("- +0000", "commit"), std::nullopt},
        ReflogCase{"no time at all", "a b Ada <a@b>   \tcommit", std::nullopt},
        ReflogCase{"time beyond 64 bits", reflog_line("9223372036854775808 +0000", "commit"), std::nullopt},
        ReflogCase{"largest time with an offset does not overflow", reflog_line("9223372036854775807 +1400", "commit"),
                   ReflogEntry{INT64_MAX, static_cast<std::int64_t>((static_cast<__int128>(INT64_MAX) + 50400) / 86400),
                               true}}));

TEST(DaysFromCivil, KnownDates) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // 30 years with 7 leap days make 10957 days, then January and a 29-day February add 60.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // The day is not held to the month's length, so 30 February runs over into 1 March.
  EXPECT_EQ(days_from_civil(2024, 2, 30), days_from_civil(2024, 3, 1));
}

struct YmdCase {
  const char* text;
  std::optional<std::int64_t> want;
};

// The quotes keep an empty text and leading blanks visible in the output.
void PrintTo(const YmdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseYmd : public ::testing::TestWithParam<YmdCase> {};

TEST_P(ParseYmd, Parses) { EXPECT_EQ(parse_ymd_days(GetParam().text), GetParam().want) << GetParam().text; }

// Text after the tenth byte is ignored, and surrounding white space is trimmed before counting.
// "2024-1-5" fails for having 8 bytes, "2024/01/15" for having no dash. In the case ending in a
// two-byte character, the tenth byte is only its first half.
INSTANTIATE_TEST_SUITE_P(Cases, ParseYmd,
                         ::testing::Values(YmdCase{"2024-01-15 10:22:03 +0000", 19737LL * 86400},
                                           YmdCase{"2024-01-15", 19737LL * 86400},
                                           YmdCase{"  2024-02-30T08:00:00Z", 19783LL * 86400},
                                           YmdCase{"\t1970-01-01\n", 0}, YmdCase{"1969-12-31", std::nullopt},
                                           YmdCase{"2024-13-01", std::nullopt}, YmdCase{"2024-1-5", std::nullopt},
                                           YmdCase{"2024-00-10", std::nullopt}, YmdCase{"2024-01-32", std::nullopt},
                                           YmdCase{"2024/01/15", std::nullopt}, YmdCase{"2024-0a-15", std::nullopt},
                                           YmdCase{"2024-01-1\xc3\xa9", std::nullopt}, YmdCase{"", std::nullopt}));

using YearMonth = std::pair<std::int64_t, unsigned>;

TEST(MonthIndex, AroundTheEpoch) {
  EXPECT_EQ(year_month_of_secs(0), (YearMonth{1970, 1}));
  // One second before the epoch belongs to December 1969; division toward zero would give January
  // 1970.
  EXPECT_EQ(year_month_of_secs(-1), (YearMonth{1969, 12}));
  EXPECT_EQ(month_index_of_secs(0), 1970 * 12);
  EXPECT_EQ(month_index_of_secs(kLateEvening), 2024 * 12 + 2);
  // The last second of 31 December, which must not slip into the next year.
  EXPECT_EQ(year_month_of_secs(days_from_civil(2023, 12, 31) * 86400 + 86399), (YearMonth{2023, 12}));
}

TEST(XmlIntAttribute, ReadsTheNamedOption) {
  const std::string line = R"(      <option name="projectOpenTimestamp" value="1715769600123" />)";
  EXPECT_EQ(xml_int_attribute(line, "projectOpenTimestamp"), 1715769600123);
  EXPECT_EQ(xml_int_attribute(line, "activationTimestamp"), std::nullopt);
  // Without a closing quote the value runs to the end of the line.
  EXPECT_EQ(xml_int_attribute(R"(<option name="a" value="-12)", "a"), -12);
  EXPECT_EQ(xml_int_attribute(R"(<option name="a" value="" />)", "a"), std::nullopt);
  EXPECT_EQ(xml_int_attribute(R"(<option name="a" value="12ms" />)", "a"), std::nullopt);
  // All digits, but too large for 64 bits, so the result is none rather than a clamped number.
  EXPECT_EQ(xml_int_attribute(R"(<option name="a" value="99999999999999999999" />)", "a"), std::nullopt);
  // Two blanks between the attributes break the exact pattern.
  EXPECT_EQ(xml_int_attribute(R"(<option name="a"  value="1" />)", "a"), std::nullopt);
}

// Reads the clock before and after the call and expects the result between the two. This holds as
// long as the clock is not set back during the test.
TEST(NowMs, FollowsTheSystemClock) {
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now = now_ms();
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace kestu::activity
