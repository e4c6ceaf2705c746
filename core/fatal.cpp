/*
 * Prints the message to standard error, flushes it and aborts the process.
 */
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kestu::core {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestu::core
