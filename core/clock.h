// The wall clock in the units the program's files use.
#pragma once

#include <cstdint>

namespace kestu::core {

// Milliseconds since the Unix epoch (whole seconds x 1000 + nanoseconds / 10^6);
// 0 when the clock reads earlier than the epoch. Any thread.
std::uint64_t now_ms();

// Whole seconds since the Unix epoch; 0 before the epoch. Any thread.
std::uint64_t now_secs();

}  // namespace kestu::core
