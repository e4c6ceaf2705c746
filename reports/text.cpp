#include "reports/text.h"

#include "core/text.h"
#include "rules/unicode.h"

namespace kestu::reports {

std::u32string utf8_chars(std::string_view text) {
  const std::string valid = core::lossy_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += 1 + extra;
  }
  return out;
}

std::string utf8_text(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string strip_control_chars(std::string_view text, std::size_t limit) {
  std::u32string kept;
  for (char32_t c : utf8_chars(text)) {
    if (kept.size() >= limit) break;
    if (!is_control_char(c)) kept.push_back(c);
  }
  return kept.empty() ? std::string("-") : utf8_text(kept);
}

std::u32string trim_white(std::u32string_view chars) {
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && rules::is_unicode_white_space(chars[first])) ++first;
  while (last > first && rules::is_unicode_white_space(chars[last - 1])) --last;
  return std::u32string(chars.substr(first, last - first));
}

std::string capitalize_first(std::string_view text) {
  if (text.empty() || text.starts_with("Kestu")) return std::string(text);
  const std::string valid = core::lossy_utf8(text);
  const std::string first = utf8_text(utf8_chars(valid).substr(0, 1));
  return rules::unicode_upper(first) + valid.substr(first.size());
}

}  // namespace kestu::reports
