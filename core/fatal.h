#pragma once

#include <string_view>

namespace kestu::core {

// Stops the whole program at once with the message on standard error: for
// broken internal invariants (a compiled-in text that does not read, a thread
// that cannot be started), never for anything a user or the disk can cause.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kestu::core
