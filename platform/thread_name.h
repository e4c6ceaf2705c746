// Names of threads, as debuggers and process listings show them.
#pragma once

#include <string>
#include <string_view>

namespace kestu::platform {

// The longest name the system keeps, in bytes (Linux: 15 plus the NUL).
inline constexpr std::size_t max_thread_name_bytes = 15;

// Names the calling thread; a longer name is cut to max_thread_name_bytes.
// Failures are ignored. Never blocks. Any thread; affects only the caller.
void set_current_thread_name(std::string_view name);

// The calling thread's name; empty when it cannot be read. Any thread.
std::string current_thread_name();

}  // namespace kestu::platform
