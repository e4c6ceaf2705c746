// Text helpers of the reports and the feedback: characters counted as Unicode
// scalar values, control characters, trimming and the first letter in upper
// case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kestu::reports {

// Characters as Unicode scalar values, and back (core/text.h).
using core::utf8_chars;
using core::utf8_text;

// U+0000 to U+001F and U+007F to U+009F. Pure.
bool is_control_char(char32_t c);

// Removes every control character and keeps at most `limit` of the remaining
// characters (characters, not bytes; removed ones do not count); a result with
// no character left is "-". Pure.
std::string strip_control_chars(std::string_view text, std::size_t limit);

// The text without Unicode white space at both ends. Pure.
std::u32string trim_white(std::u32string_view chars);

// The text with its first character in its full upper-case form (which may be
// more than one character: "ß" becomes "SS"); an empty text stays empty and a
// text that begins with "Kestu" is copied unchanged. Pure.
std::string capitalize_first(std::string_view text);

}  // namespace kestu::reports
