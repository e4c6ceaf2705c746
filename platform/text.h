// UTF-8 as the platform layer checks it: desktop entries, file names and
// other texts the system hands over are taken as text only when they are
// valid UTF-8. This is the one copy of the check: core re-exports it
// (core/text.h) beside its other text helpers.
#pragma once

#include <string_view>

namespace kestu::platform {

// True when the bytes are well-formed UTF-8: every character in its shortest
// form, no surrogate halves (U+D800..U+DFFF), none above U+10FFFF; NUL is a
// character like any other. Pure.
bool is_utf8(std::string_view bytes);

}  // namespace kestu::platform
