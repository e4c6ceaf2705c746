// Text helpers: UTF-8 decoded by ICU (ill-formed bytes read as U+FFFD),
// encoded, checked, and ASCII lower case.
// The validity check lives in platform/text.h, where the platform layer below
// core can call it too; it is named here as core's own.
#pragma once

#include "platform/text.h"

#include <string>
#include <string_view>
#include <utility>

namespace kestu::core {

// The bytes as UTF-8 text: every ill-formed sequence (each maximal subpart of
// one) becomes U+FFFD; valid text comes back unchanged. Pure.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8 (is_utf8 of platform/text.h). Pure.
using platform::is_utf8;

// The character that starts at byte `at` (below the text's size) and its
// length in bytes; an ill-formed sequence (its maximal subpart) is U+FFFD.
// Pure.
std::pair<char32_t, std::size_t> utf8_char_at(std::string_view text, std::size_t at);

// The Unicode scalar values of the text; ill-formed UTF-8 is read as U+FFFD
// (each maximal ill-formed part once). Pure.
std::u32string utf8_chars(std::string_view text);

// The UTF-8 bytes of the characters. Pure.
std::string utf8_text(std::u32string_view chars);

// ASCII-only lower case: other bytes are kept as they are. Pure.
std::string ascii_lower(std::string_view text);

}  // namespace kestu::core
