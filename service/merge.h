// The results merge after a thresholds change: the projects, applications and
// big files are evaluated again from what the last scan kept (as the rescans
// since left it, less what is no longer on the disk), every other
// finding stays, and the difference goes to the page as one batch.
#pragma once

#include "scanner/items.h"
#include "service/service.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestu::service {

// Copies of the findings of `items` whose id `known` lacks or maps to a
// finding that differs in any member, in list order. Pure.
std::vector<scanner::ScanItem> new_or_changed_items(const std::vector<scanner::ScanItem>& items,
                                                    const std::unordered_map<std::string, scanner::ScanItem>& known);

// Re-evaluates the threshold-bound findings with the current settings, after
// forgetting the kept projects' claimed paths and (without `roots_override`)
// the big-file candidates that are no longer on the disk (one look at each),
// replaces the findings, sends one batch (phase done) on the attached channel,
// saves the index and refreshes the tray. Does nothing before the first scan
// of this run has finished. Blocks for the engines; its own thread.
void merge_results(const std::shared_ptr<ScanService>& svc);

}  // namespace kestu::service
