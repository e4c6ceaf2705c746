/*
 * Helpers that turn scan results into what a user reads: short paths, ordered groups, freed sizes
 * and notes, plus the reverse step of reading a size word back into bytes. Byte arithmetic here
 * stops at a limit instead of wrapping: sums and products stay at the largest 64-bit value, and a
 * difference stops at zero. The group helpers change the caller's items in place.
 */
#include "engines/output.h"

#include "core/text.h"
#include "engines/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace kestu::engines {

// Drops as many leading components as home has and joins the rest: with home /home/u,
// /home/u/Desktop/a becomes ~/Desktop/a. A path outside home is given in full.
std::string home_relative_text(const fs::path& home, const fs::path& path) {
  if (!core::path_starts_with(path, home)) return core::path_text(path);
  const auto home_parts = core::path_components(home.native());
  const auto parts = core::path_components(path.native());
  std::string rest;
  for (std::size_t i = home_parts.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return "~/" + core::lossy_utf8(rest);
}

// Largest first; the stable sort keeps groups of equal size in their earlier order.
void sort_groups(std::vector<scanner::ScanItem>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const scanner::ScanItem& a, const scanner::ScanItem& b) { return a.bytes > b.bytes; });
}

// A group without items keeps the path it has.
void name_by_first_item(scanner::ScanItem& group) {
  if (!group.items.empty()) group.path = group.items.front().path;
}

std::size_t drop_group_items(scanner::ScanItem& group, const std::function<bool(const scanner::ScanSubItem&)>& gone) {
  // Must be worked out before the erase, since the item that gave the group its path may be among
  // those removed. A group whose path matches none of its items keeps that path.
  const bool headline_is_item = std::any_of(group.items.begin(), group.items.end(),
                                            [&](const scanner::ScanSubItem& item) { return item.path == group.path; });
  const std::size_t dropped = std::erase_if(group.items, gone);
  if (dropped != 0 && headline_is_item) name_by_first_item(group);
  return dropped;
}

MeasureIndex measure_index(const scanner::WalkResult& walk) {
  MeasureIndex index;
  for (const auto& root : walk.roots) index.emplace(root.root, root.totals);
  return index;
}

// Shared bytes are subtracted because deleting one hard link does not free them. The comparison
// avoids an unsigned wrap: 100 with 30 shared gives 70, while 30 with 100 shared gives 0.
std::uint64_t freed_bytes(const scanner::WalkTotals& totals) {
  return totals.shared_bytes > totals.bytes ? 0 : totals.bytes - totals.shared_bytes;
}

// Speaks up only when more than a quarter is shared: of 100 bytes, 25 shared gives no note and 26
// does.
std::optional<std::string> hard_link_note(const scanner::WalkTotals& totals) {
  if (totals.shared_bytes == 0) return std::nullopt;
  // 4 * shared > bytes, without the overflow: exact for whole numbers.
  if (totals.shared_bytes <= totals.bytes / 4) return std::nullopt;
  return fmt::format("{} shared via hard links: not freed", size_text(totals.shared_bytes));
}

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? saturated : r;
}

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? saturated : r;
}

// 10 to the 19th still fits in 64 bits; from the 20th power on the result is the saturated
// maximum.
std::uint64_t pow10_sat(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = mul_sat(r, 10);
  return r;
}

}  // namespace

std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return add_sat(a, b); }

// The number is read in decimal, not through a binary floating-point value,
// so 512.3 MB is exactly 512,300,000 bytes.
std::optional<std::uint64_t> size_word_bytes(std::string_view word, std::span<const SizeUnit> units, bool strip_dots) {
  // The first ASCII letter splits number from unit, so "512.3MB" becomes "512.3" and "MB". A word
  // without a letter has no unit and is refused.
  const auto letter =
      std::find_if(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  if (letter == word.end()) return std::nullopt;
  std::string_view number = word.substr(0, static_cast<std::size_t>(letter - word.begin()));
  std::string_view unit = word.substr(number.size());
  // Trailing dots are removed from the unit only; the decimal point lies before the first letter
  // and is untouched.
  if (strip_dots)
    while (!unit.empty() && unit.back() == '.') unit.remove_suffix(1);
  const auto found = std::find_if(units.begin(), units.end(), [&](const SizeUnit& u) { return u.word == unit; });
  if (found == units.end()) return std::nullopt;

  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  const auto dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  const auto all_digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Either side of the point may be missing, as in "5." or ".5", but not both.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;

  std::uint64_t value = 0;
  for (const char c : whole) value = add_sat(mul_sat(value, 10), static_cast<std::uint64_t>(c - '0'));
  const unsigned power = found->power_of_ten;
  value = mul_sat(value, pow10_sat(power));
  // Each fraction digit is worth a tenth of the one before: for power 6, the 3 in 512.3 adds 3
  // times 10 to the 5th. Digits beyond the power are below one byte and are dropped, so 1.2345 at
  // power 3 gives 1,234.
  for (std::size_t i = 0; i < fraction.size() && i < power; ++i)
    value = add_sat(value, mul_sat(static_cast<std::uint64_t>(fraction[i] - '0'), pow10_sat(power - 1 - unsigned(i))));
  // Comes after the checks, so a malformed negative is still refused while a well-formed one
  // counts as zero.
  if (negative) return 0;
  return value;
}

}  // namespace kestu::engines
