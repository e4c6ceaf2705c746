#include "platform/shell/script_text.h"

#include <glib.h>

#include <array>
#include <cstdint>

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

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // GLib's reader stops at a NUL byte, which is valid UTF-8: each part between
  // them is checked on its own.
  for (;;) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view part = bytes.substr(0, nul);
    if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    bytes.remove_prefix(nul + 1);
  }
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

bool stands_single_quoted(std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (!single_quoted_special[c]) continue;
    if (c != 0xE2 || is_line_separator_at(json, i)) return false;
  }
  return true;
}

std::string json_text_global_head(std::string_view name) {
  std::string head = "window.";
  head += name;
  head += "='";
  return head;
}

std::expected<void, std::string> append_json_text_global(std::string& out, std::string_view name,
                                                         std::string_view json) {
  if (!is_valid_utf8(json)) return std::unexpected(std::string(invalid_text));
  out.reserve(out.size() + name.size() + json.size() + 16);
  out += json_text_global_head(name);
  // Runs between the bytes that need escaping go over whole. Every escape is
  // one JSON knows too (a single quote as \u0027), so the engine's JSON
  // reader takes the script.
  std::size_t from = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (!single_quoted_special[c]) continue;
    if (c == 0xE2 && !is_line_separator_at(json, i)) continue;
    out.append(json, from, i - from);
    if (c == '\\') {
      out += "\\\\";
      from = i + 1;
    } else if (c == 0xE2) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      from = i + 3;
      i += 2;
    } else {
      out += "\\u00";
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0xF];
      from = i + 1;
    }
  }
  out.append(json, from, std::string_view::npos);
  out += json_text_global_tail;
  return {};
}

}  // namespace kestu::platform::shell
