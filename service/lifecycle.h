// What the application shell asks of the scan service around restarts and at
// exit: the count of running cleans, undos, frees and settings changes, the
// restart blocker, and the exit step that writes down scans still running.
#pragma once

#include "service/service.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace kestu::service {

// Running cleans, undos, frees, auto-free passes and settings changes. Changed
// only by atomic add and subtract (use BusyOperation). Any thread.
inline std::atomic<std::size_t> BUSY_OPERATIONS{0};

// Raises BUSY_OPERATIONS for its lifetime, so every path lowers it again.
class BusyOperation {
 public:
  BusyOperation() { BUSY_OPERATIONS.fetch_add(1); }
  ~BusyOperation() { BUSY_OPERATIONS.fetch_sub(1); }
  BusyOperation(const BusyOperation&) = delete;
  BusyOperation& operator=(const BusyOperation&) = delete;
};

// Why a restart for an update must wait, or none: "Kestu is in the middle of a
// clean, an undo or a free. It can restart when that is done." while
// BUSY_OPERATIONS is above 0, else "A scan is running. Kestu can restart when
// it is done." while a scan runs. Any thread.
std::optional<std::string> restart_blocker(const ScanService& svc);

struct UpdateChoices {
  bool check = true;    // updateCheck
  bool install = true;  // updateInstall
};

// What the updater asks before it checks or installs on its own: the two
// update settings, from a settings snapshot. Any thread.
UpdateChoices update_settings_provider(const ScanService& svc);

// The exit step: takes every scan still in `running_scans` out and appends a
// "quit" record for it (total = milliseconds since its start, the phase times
// 0, files and folders from its token, nothing found, no error classes),
// tracing "scan history not written: {}" on a failed append and "scan {}
// written down: Quit" for each. Blocks on the file system; called by the
// shell's exit handling.
void write_quit_records(ScanService& svc);

}  // namespace kestu::service
