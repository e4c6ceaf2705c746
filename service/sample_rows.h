// Sample findings for exercising the page with long lists: generated project
// findings and a fixed set of the other engines' findings. They go only into
// the batches of the scan that asked for them, never into the service's
// findings, index.bin or a report.
#pragma once

#include "scanner/items.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kestu::service {

// One step of the 64-bit xorshift sequence (shifts left 13, right 7, left 17).
std::uint64_t xorshift_next(std::uint64_t& state);

// The 12 monthly activity values of a sample project idle for `days`, filled
// from the last month back: 0 for the k = min(days / 30, 12) most recent
// months, 2 for the one before, random (0, 1 or 2) further back. Advances
// `state`. Pure.
std::array<std::uint8_t, 12> sample_activity_strip(std::uint64_t& state, std::uint32_t days);

// `rows` + 36 generated project findings, then the 19 fixed findings of the
// other engines (7 caches, 5 system, 4 applications, 3 big-file groups). The
// same for the same `rows`. Pure.
std::vector<scanner::ScanItem> sample_rows(std::uint32_t rows);

}  // namespace kestu::service
