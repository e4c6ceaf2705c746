// Trace lines and the test-run switches.
//
// trace.h    trace lines on standard error while KESTU_TRACE is set
// test_env.h whether this run is a test run, and the test overrides
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace kestu::core {

// True while KESTU_TRACE is present in the environment (any value, even empty).
// Read afresh at every call. Any thread.
bool trace_on();

// Writes "[kestu " + milliseconds since the first trace line (right-aligned in
// six columns, never cut) + " ms] " + message + "\n" to standard error, as one
// whole line, when tracing is on; does nothing otherwise. The first line written
// by the process starts the clock. Never blocks beyond the standard-error lock.
// Any thread.
void trace(std::string_view message);

// The same, but the message is formatted only when tracing is on.
template <class... Args>
void tracef(fmt::format_string<Args...> format, Args&&... args) {
  if (trace_on()) trace(fmt::format(format, std::forward<Args>(args)...));
}

// The line trace() writes for a message at a given number of milliseconds.
std::string trace_line_text(unsigned long long elapsed_ms, std::string_view message);

}  // namespace kestu::core
