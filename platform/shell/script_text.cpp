#include "platform/shell/script_text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestu::platform::shell {

namespace {

constexpr std::string_view invalid_text = "The text for the page is not valid UTF-8.";

// U+2028 and U+2029 in UTF-8.
bool is_line_separator_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// The bytes that may need escaping in a single-quoted literal: backslash,
// single quote, control characters, and the lead byte of U+2028 and U+2029.
constexpr std::array<bool, 256> single_quoted_special = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  special['\\'] = true;
  special['\''] = true;
  special[0xE2] = true;
  return special;
}();

constexpr std::string_view hex_digits = "0123456789abcdef";

constexpr std::uint64_t low_bits = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

std::uint64_t word_at(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether any of the eight bytes of `word` is one single_quoted_special holds.
bool has_single_quoted_special(std::uint64_t word) {
  const auto has_zero = [](std::uint64_t v) { return (v - low_bits) & ~v & high_bits; };
  const std::uint64_t below_space = (word - low_bits * 0x20) & ~word & high_bits;
  return (below_space | has_zero(word ^ (low_bits * '\\')) | has_zero(word ^ (low_bits * '\'')) |
          has_zero(word ^ (low_bits * 0xE2))) != 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Start-up scripts carry megabytes of mostly ASCII: that goes by eight
  // bytes at a time, and GLib checks each other character (NUL, which its
  // reader refuses, is ASCII and valid here).
  const char* text = bytes.data();
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size;) {
    if (i + 8 <= size && (word_at(text + i) & high_bits) == 0) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // The window may cut the character after this one: then GLib stops at
    // that one's start, past this one.
    const gchar* end = nullptr;
    if (g_utf8_validate_len(text + i, std::min<std::size_t>(4, size - i), &end)) break;
    if (end == text + i) return false;
    i = static_cast<std::size_t>(end - text);
  }
  return true;
}

std::expected<void, std::string> append_json_for_script(std::string& out, std::string_view json) {
  if (!is_valid_utf8(json)) return std::unexpected(std::string(invalid_text));
  out.reserve(out.size() + json.size());
  // Start-up scripts carry megabytes: the text goes over in runs between
  // the rare lead bytes of U+2028 and U+2029.
  std::size_t from = 0;
  for (std::size_t i = json.find('\xE2'); i != std::string_view::npos; i = json.find('\xE2', i + 1)) {
    if (!is_line_separator_at(json, i)) continue;
    out.append(json, from, i - from);
    out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    from = i + 3;
    i += 2;
  }
  out.append(json, from, std::string_view::npos);
  return {};
}

std::expected<std::string, std::string> json_for_script(std::string_view json) {
  std::string out;
  if (auto appended = append_json_for_script(out, json); !appended) return std::unexpected(appended.error());
  return out;
}

std::expected<std::string, std::string> script_string(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(std::string(invalid_text));
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0xF];
    } else if (is_line_separator_at(text, i)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> wrap_json_text_global(std::string& json, std::string_view before,
                                                       std::string_view name, std::size_t room_after) {
  if (!is_valid_utf8(json)) return std::unexpected(std::string(invalid_text));
  // Where the escapes go. JSON holds few of them, so the text then moves
  // back in a few long runs instead of being copied a byte at a time.
  std::vector<std::size_t> escaped;
  std::size_t extra = 0;
  for (std::size_t i = 0; i < json.size();) {
    if (i + 8 <= json.size() && !has_single_quoted_special(word_at(json.data() + i))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(json[i]);
    if (!single_quoted_special[c] || (c == 0xE2 && !is_line_separator_at(json, i))) {
      ++i;
      continue;
    }
    escaped.push_back(i);
    if (c == 0xE2) {
      extra += 3;  // \u2028 for three bytes
      i += 3;
      continue;
    }
    extra += c == '\\' ? 1 : 5;  // \\ or \u00XX (a single quote too: every escape is one JSON knows)
    ++i;
  }
  std::string head(before);
  head += "window.";
  head += name;
  head += "='";
  constexpr std::string_view tail = "';";
  std::size_t from_end = json.size();
  std::size_t to_end = head.size() + json.size() + extra;
  json.reserve(to_end + tail.size() + room_after);
  json.resize(to_end + tail.size());
  char* text = json.data();
  std::memcpy(text + to_end, tail.data(), tail.size());
  for (std::size_t k = escaped.size(); k-- > 0;) {
    const std::size_t at = escaped[k];
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t width = c == 0xE2 ? 3 : 1;
    const std::size_t run = from_end - (at + width);
    std::memmove(text + to_end - run, text + at + width, run);
    to_end -= run;
    char escape[6] = {'\\', '\\'};
    std::size_t length = 2;
    if (c == 0xE2) {
      std::memcpy(escape, static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      length = 6;
    } else if (c != '\\') {
      const char code[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
      std::memcpy(escape, code, 6);
      length = 6;
    }
    std::memcpy(text + to_end - length, escape, length);
    to_end -= length;
    from_end = at;
  }
  std::memmove(text + head.size(), text, from_end);
  std::memcpy(text, head.data(), head.size());
  return {};
}

}  // namespace kestu::platform::shell
