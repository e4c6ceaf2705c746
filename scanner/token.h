#pragma once

#include <atomic>
#include <cstdint>

namespace kestu::scanner {

// The per-scan token, shared by the scan service and every walk of one scan.
// The walk only adds to the counters (one atomic add per listed folder for
// files, folders and bytes; one per failure for errors) and reads `cancelled`
// before listing each folder and once after the walk. Any thread.
struct ScanToken {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> folders{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> errors{0};
  // Set by the scan service when a newer scan starts, on a cancel request and
  // at the end of the run.
  std::atomic<bool> cancelled{false};
  // True unless the scan was started by the login trigger: chooses the
  // foreground scanner pool.
  bool waitedFor = true;
};

}  // namespace kestu::scanner
