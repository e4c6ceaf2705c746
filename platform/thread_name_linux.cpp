/*
 * Keeps two forms of a thread's name: the whole one in a thread-local, and a shortened one handed
 * to the system. Reading prefers the whole one, so the system is asked only on threads that were
 * never named through here.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <optional>

namespace kestu::platform {

namespace {

// The whole name given to this thread, which the system may keep only in part.
thread_local std::optional<std::string> given_name;

}  // namespace

std::string system_thread_name(std::string_view name) {
  if (name.size() <= max_thread_name_bytes) return std::string(name);
  std::size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
    ++digits;
  // A number of 15 or more digits would leave no room for any of the name, so it is cut like a
  // name without one.
  if (digits == 0 || digits >= max_thread_name_bytes) return std::string(name.substr(0, max_thread_name_bytes));
  std::string kept(name.substr(0, max_thread_name_bytes - digits));
  kept += name.substr(name.size() - digits);
  return kept;
}

void set_current_thread_name(std::string_view name) {
  given_name = std::string(name);
  const std::string kept = system_thread_name(name);
  // Linux rejects a longer name outright instead of cutting it, hence the shortened copy.
  pthread_setname_np(pthread_self(), kept.c_str());
}

std::string current_thread_name() {
  if (given_name) return *given_name;
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace kestu::platform
