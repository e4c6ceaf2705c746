// Flushing a written file all the way to the disk.
#pragma once

#include <expected>
#include <string>

namespace kestu::platform {

// Asks the file system to put the open file's data and metadata on the disk
// itself, not only in a drive cache where the system offers that (a plain
// fsync here), retrying when a signal interrupts the call. Returns the system's
// error text on failure. Blocks until the disk confirms; any thread.
std::expected<void, std::string> full_flush(int fd);

}  // namespace kestu::platform
