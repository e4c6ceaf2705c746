// Names of threads, as debuggers and process listings show them.
#pragma once

#include <string>
#include <string_view>

namespace kestu::platform {

// The longest name the system keeps, in bytes (Linux: 15 plus the NUL).
inline constexpr std::size_t max_thread_name_bytes = 15;

// The name the system keeps for `name`: the name itself when it fits in
// max_thread_name_bytes; otherwise its first bytes and then its trailing
// decimal number whole ("kestu-scan-bg-12" keeps "kestu-scan-bg12"), so the
// numbered workers of one pool keep distinct names; a name without a trailing
// number is cut at the limit. Pure.
std::string system_thread_name(std::string_view name);

// Names the calling thread (the system keeps `system_thread_name(name)`).
// Failures are ignored. Never blocks. Any thread; affects only the caller.
void set_current_thread_name(std::string_view name);

// The calling thread's name: the whole name last given through
// set_current_thread_name on this thread, else the name the system keeps;
// empty when it cannot be read. Any thread.
std::string current_thread_name();

}  // namespace kestu::platform
