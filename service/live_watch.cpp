#include "service/live_watch.h"

namespace kestu::service {

void start_live_watch(ScanService&, const std::vector<fs::path>&) {}

}  // namespace kestu::service
