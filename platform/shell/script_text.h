// Text put into scripts that run in a page: JSON inlined into start-up
// scripts and into channel and event deliveries. Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestu::platform::shell {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogate
// code points, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// JSON text made ready to stand as an expression in a script: U+2028 and
// U+2029 are written as \u2028 and \u2029 (inside strings, the only place JSON
// can hold them, that keeps their value); everything else is unchanged. Fails
// with "The text for the page is not valid UTF-8." when it is not. The JSON
// itself is not checked: it must come from the program's own writers.
std::expected<std::string, std::string> json_for_script(std::string_view json);

// The same, appended to `out` (left as it was on failure).
std::expected<void, std::string> append_json_for_script(std::string& out, std::string_view json);

// Any valid UTF-8 text as a double-quoted script string literal that holds
// exactly that text: quotes, backslashes, control characters, U+2028 and
// U+2029 escaped. Fails like json_for_script on invalid UTF-8.
std::expected<std::string, std::string> script_string(std::string_view text);

// A global of a start-up script that carries JSON text of megabytes as a
// string: `json` becomes, in place, `before` then "window.NAME='TEXT';", TEXT
// the JSON as a single-quoted string literal (backslashes, single quotes,
// control characters, U+2028 and U+2029 escaped), with room for
// `room_after` more bytes. The page parses it with JSON.parse when it needs
// the value. A script of nothing but such assignments is read by the
// engine's JSON reader, and a string is read many times faster than the same
// JSON as an object. Fails like json_for_script on invalid UTF-8, `json` left
// as it was. `name` must be an identifier.
std::expected<void, std::string> wrap_json_text_global(std::string& json, std::string_view before,
                                                       std::string_view name, std::size_t room_after = 0);

}  // namespace kestu::platform::shell
