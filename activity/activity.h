// Activity evidence and dates: small exact conversions that turn raw evidence
// of activity (a git reflog line, a date text, an editor's settings line, the
// clock) into numbers the engines compare.
//
// Everything here is pure apart from `now_ms`, which reads the system clock;
// every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kestu::activity {

// One parsed git reflog line.
struct ReflogEntry {
  std::int64_t time = 0;   // Unix seconds written in the line
  std::int64_t day = 0;    // local day number: floor((time + zone offset) / 86400)
  bool is_commit = false;  // the message starts with "commit", "merge" or "cherry-pick"

  bool operator==(const ReflogEntry&) const = default;
};

// Parses "<old> <new> <name> <<email>> <time> <zone>\t<message>". None when the
// identity has no closing ">" or the time is not a signed 64-bit decimal
// number; a missing or malformed zone counts as offset 0.
std::optional<ReflogEntry> parse_reflog_line(std::string_view line);

// Days since 1970-01-01 of a proleptic Gregorian date; the day is not checked
// against the month's length (31 of a 30-day month is the 1st of the next).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The Unix seconds of midnight UTC starting the date "YYYY-MM-DD" written in
// the first 10 bytes of the trimmed text. None for a shorter text, a year
// before 1970, a month outside 1-12, a day outside 1-31 or any bad number.
std::optional<std::int64_t> parse_ymd_days(std::string_view text);

// year * 12 + (month - 1) of the UTC calendar date of the instant.
std::int64_t month_index_of_secs(std::int64_t secs);

// (year, month 1-12) of the UTC calendar date of the instant.
std::pair<std::int64_t, unsigned> year_month_of_secs(std::int64_t secs);

// The integer value of the option named `name` in one line of an editor's XML
// settings (`name="N" value="123"`). None when the pair is absent or the
// value is not a signed 64-bit decimal number.
std::optional<std::int64_t> xml_int_attribute(std::string_view line, std::string_view name);

// The system clock (not monotonic) in milliseconds since the Unix epoch; 0
// when it reads earlier than the epoch.
std::uint64_t now_ms();

}  // namespace kestu::activity
