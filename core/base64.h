// Standard base64 (RFC 4648 alphabet, with padding), through libsodium.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestu::core {

// The bytes as base64 with padding. Pure; any thread.
std::string base64_encode(std::string_view bytes);

// The bytes of a base64 text with padding and nothing else: no blanks, no
// line breaks, no byte outside the alphabet. None when the text is not
// exactly that. Pure; any thread.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestu::core
