/*
 * Shortens declared requirements to a display version and orders names by the numbers inside them.
 * version_text stands alone: it rejects texts that point elsewhere, takes the first run of digits
 * and dots, and keeps one or two of its parts. compare_version_names cuts both names with
 * version_tokens and lets the first differing token decide. Nothing here keeps state between
 * calls.
 */
#include "rules/version.h"

#include <limits>

#include "rules/manifests.h"

namespace kestu::rules {

namespace {
// Tests the ASCII range directly, so the locale plays no part and bytes above 0x7f, negative where
// char is signed, are simply not digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> version_text(std::string_view declared, StackKind kind) {
  auto t = trim_text(declared);
  if (t.empty()) return std::nullopt;
  // These forms may contain digits that are no version, so they must be turned away before the
  // digit search: workspace:^1.0.0 would otherwise give "1".
  if (t.starts_with("workspace:") || t.starts_with("file:") || t.starts_with("link:") ||
      t.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  // Skips operators and any other leading text: ">=3.11" starts at the 3, and "npm:react@18" at
  // the 1 of 18.
  std::size_t first = 0;
  while (first < t.size() && !is_digit(t[first])) ++first;
  if (first == t.size()) return std::nullopt;
  std::size_t end = first;
  while (end < t.size() && (is_digit(t[end]) || t[end] == '.')) ++end;
  auto run = t.substr(first, end - first);

  std::vector<std::string_view> pieces;
  while (!run.empty()) {
    auto dot = run.find('.');
    auto piece = run.substr(0, dot);
    // Empty pieces are dropped, so "1..2" counts as 1 and 2, and a trailing dot as in "1.x" adds
    // nothing.
    if (!piece.empty()) pieces.push_back(piece);
    // Must leave here: npos + 1 wraps to 0, so remove_prefix would remove nothing and the loop
    // would never end.
    if (dot == std::string_view::npos) break;
    run.remove_prefix(dot + 1);
  }
  if (pieces.empty()) return std::nullopt;
  std::string major(pieces[0]);
  if (pieces.size() < 2) return major;
  // The major is compared as text, so "0.14.3" keeps its second part for a library, while "00.3"
  // gives just "00".
  if (kind == StackKind::Language || kind == StackKind::Runtime || major == "0") {
    return major + "." + std::string(pieces[1]);
  }
  return major;
}

std::vector<VersionToken> version_tokens(std::string_view name) {
  std::vector<VersionToken> tokens;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    // The first byte fixes the kind of the run, so the inner loop moves at least one byte and the
    // outer loop ends.
    bool digits = is_digit(name[i]);
    while (j < name.size() && is_digit(name[j]) == digits) ++j;
    auto run = name.substr(i, j - i);
    if (digits) {
      std::uint64_t value = 0;
      bool overflow = false;
      for (char c : run) {
        auto d = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit of 5 just fits the 64-bit maximum and a 6 overflows.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
          break;
        }
        value = value * 10 + d;
      }
      tokens.emplace_back(overflow ? std::uint64_t{0} : value);
    } else {
      tokens.emplace_back(std::string(run));
    }
    i = j;
  }
  return tokens;
}

std::strong_ordering compare_version_names(std::string_view a, std::string_view b) {
  auto ta = version_tokens(a);
  auto tb = version_tokens(b);
  for (std::size_t i = 0; i < ta.size() && i < tb.size(); ++i) {
    const auto& x = ta[i];
    const auto& y = tb[i];
    if (x.index() != y.index()) {
      // Index 0 is text, which sorts before a number.
      return x.index() <=> y.index();
    }
    std::strong_ordering order = std::strong_ordering::equal;
    if (x.index() == 1) {
      order = std::get<1>(x) <=> std::get<1>(y);
    } else {
      // string_view compares bytes as unsigned, so 0xc3 sorts after 0x7f; comparing the int result
      // with 0 turns it into an ordering.
      order = std::string_view(std::get<0>(x)).compare(std::get<0>(y)) <=> 0;
    }
    if (order != 0) return order;
  }
  // All shared tokens are equal here, so "1.0" with three tokens sorts before "1.0.1" with five.
  return ta.size() <=> tb.size();
}

}  // namespace kestu::rules
