#include "core/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kestu::core {

bool trace_on() { return std::getenv("KESTU_TRACE") != nullptr; }

std::string trace_line_text(unsigned long long elapsed_ms, std::string_view message) {
  return fmt::format("[kestu {:>6} ms] {}\n", elapsed_ms, message);
}

void trace(std::string_view message) {
  if (!trace_on()) return;
  // Initialised once, safely, by whichever thread writes the first line.
  static const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::string line = trace_line_text(static_cast<unsigned long long>(elapsed.count()), message);
  // One write under the stream's lock keeps lines of different threads whole.
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}

}  // namespace kestu::core
