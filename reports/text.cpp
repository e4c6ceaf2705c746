/*
 * Works on whole Unicode characters instead of bytes, so cutting, trimming or recasing a text does
 * not split a UTF-8 sequence.
 */
#include "reports/text.h"

#include "core/text.h"
#include "rules/unicode.h"

namespace kestu::reports {

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string strip_control_chars(std::string_view text, std::size_t limit) {
  std::u32string kept;
  for (char32_t c : utf8_chars(text)) {
    // Tested before each character, so a limit of 0 keeps none and gives "-".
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
  // Repaired first, so that the byte length of the re-encoded first character is a true offset
  // into `valid`.
  const std::string valid = core::lossy_utf8(text);
  const std::string first = utf8_text(utf8_chars(valid).substr(0, 1));
  return rules::unicode_upper(first) + valid.substr(first.size());
}

}  // namespace kestu::reports
