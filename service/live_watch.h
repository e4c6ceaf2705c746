// The live watcher: keeps the findings current between scans.
#pragma once

#include "service/service.h"

#include <filesystem>
#include <vector>

namespace kestu::service {

// Starts watching `roots` when no watcher runs and live watching is on; called
// by the scan run after it published its findings. Does nothing yet: the
// findings change only through scans. Any thread.
void start_live_watch(ScanService& svc, const std::vector<fs::path>& roots);

}  // namespace kestu::service
