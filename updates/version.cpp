/*
 * Turns version text into a SemVer and back, and ranks two such values. Parsing cuts the text into
 * three numbers and two identifier lists, and one bad piece refuses the whole text, so a slash or
 * a blank inside never reaches the normal form. Ordering works part by part on parsed values and
 * answers equal only when every part, build metadata included, is the same.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>

namespace kestu::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A number above the 64-bit range makes from_chars report an error, so it is refused and never
  // wraps.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Dot-separated identifiers; numeric ones without leading zeros when asked.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  while (true) {
    const size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    // An empty list fails here too: "" gives one empty identifier, and "a..b" an empty one in the
    // middle.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (numeric_strict && all_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    if (an && bn) {
      // Numeric identifiers: longer is larger (no leading zeros in pre-release;
      // build identifiers compare the same way after their zeros are trimmed).
      std::string_view x = a[i], y = b[i];
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // Comparing lengths before digits needs no conversion, so identifiers too long for 64 bits
      // still order by value: "2" comes before "11" because 1 < 2.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
      // "007" and "7" have the same value, so their raw text decides ("007" first); without this,
      // two unequal versions could rank as equal.
      if (auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // All shared positions are equal, so the shorter list comes first: "alpha" before "alpha.1", and
  // no build before some build.
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += '.';
      out += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

std::optional<SemVer> version_parse(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The plus is looked for first because build metadata may hold hyphens: "1.2.3+a-b" has the
  // build "a-b" and no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  // The flag, not the text's length, decides, so that "1.2.3-" reaches identifiers with an empty
  // text and is refused.
  if (has_pre) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build, false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering version_order(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before compare_ids, which would put the empty list first and so rank "0.4.0" below
  // "0.4.0-rc.1".
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  return compare_ids(a.build, b.build);
}

// False in both directions does not mean equal: text that does not parse is never newer nor older.
bool version_is_newer(std::string_view a, std::string_view b) {
  auto x = version_parse(a);
  auto y = version_parse(b);
  return x && y && version_order(*x, *y) == std::strong_ordering::greater;
}

// An older version counts as an offer as well, as does one that differs in build metadata alone.
bool offer_if_different(const SemVer& current, const SemVer& offered) { return !(current == offered); }

}  // namespace kestu::updates
