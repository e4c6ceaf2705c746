#pragma once

#include <string>
#include <string_view>

namespace kestu::core {

// The bytes as UTF-8 text: every ill-formed sequence (each maximal subpart of
// one) becomes U+FFFD; valid text comes back unchanged. Pure.
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8. Pure.
bool is_utf8(std::string_view bytes);

// ASCII-only lower case: other bytes are kept as they are. Pure.
std::string ascii_lower(std::string_view text);

}  // namespace kestu::core
