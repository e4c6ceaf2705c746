// The wall clock in the units the program's files use.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestu::core {

// Milliseconds since the Unix epoch (whole seconds x 1000 + nanoseconds / 10^6);
// 0 when the clock reads earlier than the epoch. Any thread.
std::uint64_t now_ms();

// Whole seconds since the Unix epoch; 0 before the epoch. Any thread.
std::uint64_t now_secs();

// The monotonic instant at which the program started (taken while it loads,
// before main runs). Any thread.
std::chrono::steady_clock::time_point program_start();

}  // namespace kestu::core
