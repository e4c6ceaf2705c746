// Findings for the benchmarks that need a saved scan index: project findings
// with ten sub-items each, shaped like a developer's real ones.
#pragma once

#include "scanner/items.h"

#include <vector>

namespace kestu::bench {

// `count` project findings under "/Users/ada/Code", each with ten
// node_modules sub-items, stacks, activity and reasons. The same for the same
// count. Pure.
std::vector<scanner::ScanItem> sample_findings(int count);

}  // namespace kestu::bench
