#pragma once

#include <string>
#include <string_view>

namespace kestu::rules {

// Full Unicode lower-casing of UTF-8 text (not only ASCII); invalid bytes are
// replaced by U+FFFD first. Pure.
std::string unicode_lower(std::string_view text);

// Full Unicode upper-casing of UTF-8 text, with the mappings that give more
// than one character ("ß" becomes "SS"); invalid bytes are replaced by U+FFFD
// first. Pure.
std::string unicode_upper(std::string_view text);

// True for a code point with the Unicode White_Space property. Pure.
bool is_unicode_white_space(char32_t c);

}  // namespace kestu::rules
