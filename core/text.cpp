/*
 * Text conversions that share one decoding loop. for_each_char walks the bytes with ICU and hands
 * each character to a callback, whose return value decides whether the walk goes on: lossy_utf8
 * and utf8_chars read to the end, while utf8_char_at stops after one. Ill-formed input arrives as
 * a negative code point, and each caller turns it into U+FFFD itself. The functions keep no state
 * between calls.
 */
#include "core/text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace kestu::core {
namespace {

// Calls `each(code point, first byte, end)` for every character of the bytes,
// decoded by ICU; an ill-formed sequence (each maximal subpart of one) comes
// as a negative code point.
template <typename Each>
void for_each_char(std::string_view bytes, std::size_t from, Each&& each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  for (auto i = static_cast<std::int64_t>(from); i < length;) {
    const std::int64_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the character, so start and i enclose its bytes when the callback runs.
    U8_NEXT(s, i, length, c);
    if (!each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);  // nearly always: nothing to replace
  std::string out;
  out.reserve(bytes.size());
  // Valid characters are copied as their original bytes; "a", 0xFF, "b" grows from three bytes to
  // five, so the reserve is only a first guess.
  for_each_char(bytes, 0, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(start, end - start));
    }
    return true;
  });
  return out;
}

std::pair<char32_t, std::size_t> utf8_char_at(std::string_view text, std::size_t at) {
  // This value is returned as it stands when `at` is not below the size, because the callback then
  // never runs.
  std::pair<char32_t, std::size_t> found{U'\uFFFD', 1};
  for_each_char(text, at, [&](UChar32 c, std::size_t start, std::size_t end) {
    found = {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), end - start};
    return false;
  });
  return found;
}

std::u32string utf8_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_char(text, 0, [&](UChar32 c, std::size_t, std::size_t) {
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    return true;
  });
  return out;
}

std::string utf8_text(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // The macro does not check its input, so the characters must be Unicode code points.
    U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestu::core
