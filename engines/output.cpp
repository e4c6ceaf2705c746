#include "engines/output.h"

#include "core/text.h"
#include "engines/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kestu::engines {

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

void sort_groups(std::vector<scanner::ScanItem>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const scanner::ScanItem& a, const scanner::ScanItem& b) { return a.bytes > b.bytes; });
}

MeasureIndex measure_index(const scanner::WalkResult& walk) {
  MeasureIndex index;
  for (const auto& root : walk.roots) index.emplace(root.root, root.totals);
  return index;
}

std::uint64_t freed_bytes(const scanner::WalkTotals& totals) {
  return totals.linked_bytes > totals.bytes ? 0 : totals.bytes - totals.linked_bytes;
}

std::optional<std::string> hard_link_note(const scanner::WalkTotals& totals) {
  if (totals.linked_bytes == 0) return std::nullopt;
  // 4 * linked > bytes, without the overflow: exact for whole numbers.
  if (totals.linked_bytes <= totals.bytes / 4) return std::nullopt;
  return fmt::format("{} shared via hard links: not freed", size_text(totals.linked_bytes));
}

std::optional<std::uint64_t> size_word_bytes(std::string_view word, std::span<const SizeUnit> units, bool strip_dots) {
  const auto letter =
      std::find_if(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  if (letter == word.end()) return std::nullopt;
  std::string_view number = word.substr(0, static_cast<std::size_t>(letter - word.begin()));
  std::string_view unit = word.substr(number.size());
  if (strip_dots)
    while (!unit.empty() && unit.back() == '.') unit.remove_suffix(1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  const auto found = std::find_if(units.begin(), units.end(), [&](const SizeUnit& u) { return u.word == unit; });
  if (found == units.end()) return std::nullopt;
  const double product = value * found->factor;
  if (std::isnan(product) || product <= 0) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

}  // namespace kestu::engines
