/*
 * Turns short texts from git, dates and settings lines into integers, and converts between day
 * numbers and calendar dates. The parsers cut the text at fixed marks and hand each number to
 * parse_i64, so a bad digit or an overflow reaches the caller as an empty optional. Day numbers
 * count from 1970-01-01, and floor_div puts earlier instants in the day they belong to.
 * days_from_civil and civil_from_days undo each other for valid dates, so a change to one needs
 * the same change in the other.
 */
#include "activity/activity.h"

#include "core/clock.h"
#include "core/text.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestu::activity {

namespace {

// Floor division for a positive divisor.
std::int64_t floor_div(__int128 value, std::int64_t divisor) {
  // C++ division cuts toward zero, so a negative value with a remainder comes out one too high: -1
  // / 86400 gives 0 and is lowered to -1.
  __int128 q = value / divisor;
  if (value % divisor != 0 && value < 0) --q;
  return static_cast<std::int64_t>(q);
}

// A signed 64-bit decimal number: an optional "+" or "-", then one or more
// ASCII digits and nothing else; none on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so the smallest value fits.
  std::int64_t value = 0;
  constexpr std::int64_t min = INT64_MIN;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Checked before multiplying, because signed overflow is undefined. After 922337203685477580 a
    // last digit 8 still passes and gives exactly INT64_MIN; a 9 is refused.
    if (value < (min + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 without a minus sign has no positive 64-bit form, and negating INT64_MIN
  // would overflow.
  if (value == min) return std::nullopt;
  return -value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pieces of the text between runs of white space, empty pieces skipped.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    auto [cp, len] = core::utf8_char_at(text, at);
    if (is_white_space(cp)) {
      // When white space opens the text or follows other white space, at equals start and nothing
      // is stored. The pieces are views, valid only while the text's storage lives.
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = at + len;
    }
    at += len;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, len] = core::utf8_char_at(text, at);
    if (!is_white_space(cp)) break;
    at += len;
  }
  text.remove_prefix(at);
  // From the end: step back over continuation bytes to the start of each code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = core::utf8_char_at(text, start);
    // The decoded character must end exactly where the text ends; otherwise the tail is not one
    // whole character and trimming stops.
    if (start + len != text.size() || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

// The zone offset in seconds of "+HHMM" / "-HHMM"; 0 for anything else and
// for hours of 15 or more or minutes of 60 or more.
std::int64_t zone_offset(std::string_view zone) {
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return 0;
  for (std::size_t i = 1; i < 5; ++i) {
    if (zone[i] < '0' || zone[i] > '9') return 0;
  }
  const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
  if (hours >= 15 || minutes >= 60) return 0;
  // "+0130" gives 1 * 3600 + 30 * 60 = 5400.
  const std::int64_t offset = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -offset : offset;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  // Moves the start of the count to 0000-03-01. In a year that begins in March the leap day comes
  // last, so one formula covers the month lengths. Day 0 becomes 719468: era 4, doe 135080, yoe
  // 369, doy 306, mp 10, hence 1 January 1970.
  z += 719468;
  // An era is 400 years, or 146097 days. Negative counts are lowered first so that the division
  // rounds down and doe stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::optional<ReflogEntry> parse_reflog_line(std::string_view line) {
  std::string_view head = line, message;
  // The message is cut off first, so a ">" inside it cannot pass for the end of the identity.
  if (auto tab = line.find('\t'); tab != std::string_view::npos) {
    head = line.substr(0, tab);
    message = line.substr(tab + 1);
  }
  const auto close = head.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  const auto pieces = split_white_space(head.substr(close + 1));
  if (pieces.empty()) return std::nullopt;
  const auto time = parse_i64(pieces[0]);
  if (!time) return std::nullopt;
  const std::int64_t offset = pieces.size() > 1 ? zone_offset(pieces[1]) : 0;
  ReflogEntry entry;
  entry.time = *time;
  // Widened before the addition, since a time near the 64-bit limits plus an offset would
  // overflow.
  entry.day = floor_div(static_cast<__int128>(*time) + offset, 86400);
  entry.is_commit = message.starts_with("commit") || message.starts_with("merge") || message.starts_with("cherry-pick");
  return entry;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // Days before the month in a March-based year: April has mp 1 and (153 + 2) / 5 = 31, the length
  // of March.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_ymd_days(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() < 10) return std::nullopt;
  // A continuation byte here means the cut after 10 bytes would split a character.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view date = text.substr(0, 10);
  const auto first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = date.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = parse_i64(date.substr(0, first));
  const auto month = parse_i64(date.substr(first + 1, second - first - 1));
  const auto day = parse_i64(date.substr(second + 1));
  if (!year || !month || !day) return std::nullopt;
  // Checked before the casts to unsigned. Two dashes within 10 bytes leave at most six for the
  // year, so the seconds cannot overflow.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400;
}

std::int64_t month_index_of_secs(std::int64_t secs) {
  const Civil c = civil_from_days(floor_div(secs, 86400));
  return c.year * 12 + (static_cast<std::int64_t>(c.month) - 1);
}

std::pair<std::int64_t, unsigned> year_month_of_secs(std::int64_t secs) {
  const std::int64_t index = month_index_of_secs(secs);
  const std::int64_t year = floor_div(index, 12);
  return {year, static_cast<unsigned>(index - year * 12) + 1};
}

std::optional<std::int64_t> xml_int_attribute(std::string_view line, std::string_view name) {
  std::string pattern = "name=\"";
  // The quotes around the name keep "a" from matching an option called "ab".
  pattern += name;
  pattern += "\" value=\"";
  const auto at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(at + pattern.size());
  if (auto quote = value.find('"'); quote != std::string_view::npos) value = value.substr(0, quote);
  return parse_i64(value);
}

std::uint64_t now_ms() { return core::now_ms(); }

}  // namespace kestu::activity
