/*
 * Reads the system clock, clamped at the epoch, and keeps one monotonic instant taken during
 * static initialisation.
 */
#include "core/clock.h"

#include <chrono>

namespace kestu::core {

namespace {

std::chrono::nanoseconds since_epoch() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number in the unsigned results.
  return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

const std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();

}  // namespace

std::uint64_t now_ms() {
  // The cast truncates: 1,999,600,000 ns gives 1999 ms, and now_secs gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch()).count());
}

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch()).count());
}

std::chrono::steady_clock::time_point program_start() { return started_at; }

}  // namespace kestu::core
