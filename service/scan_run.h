// The scan thread of one run: asks the system's access questions for the
// protected folders (time not counted), gathers the run's context, starts the
// walk, caches and system workers, streams provisional project findings every
// 50 ms while the walk runs, then evaluates the projects, caches, system, big
// files and applications in turn, sends the final batches, publishes the
// findings, saves the index and writes the run's record.
//
// A run superseded (a newer start_scan, or scan_cancel) before it sends its
// final batches stops at its next look (during the walk, after it, after each
// engine that reads the token, before the final batches): it leaves the
// findings, the index and the watcher as they were and is written down as
// stopped. A run superseded later goes on to its normal end.
#pragma once

#include "scanner/items.h"
#include "scanner/token.h"
#include "service/history.h"
#include "service/service.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestu::service {

// What start_scan hands the scan thread.
struct ScanRun {
  std::uint64_t scanId = 0;
  std::optional<std::uint32_t> rows;  // sample rows, already checked (sample_rows_asked)
  std::shared_ptr<scanner::ScanToken> token;
  std::shared_ptr<BatchChannel> channel;  // the run's channel for its whole life; null: no window
  std::shared_ptr<std::atomic<std::uint64_t>> running;
  bool firstOfRun = false;
  Trigger startedBy = Trigger::launch;
  std::uint64_t toStartMs = 0;
};

// Largest final batch; more upserts go first in pieces of this size, taken
// from the end of the list.
inline constexpr std::size_t kBatchPiece = 500;

// The body of the scan thread. Lowers `running` by one on every way out. Any
// failure of the run's own work ends the run as failed; only the walk thread's
// loss, a newer scan or the normal end stop it otherwise. Blocks for the whole
// run.
void run_scan(std::shared_ptr<ScanService> svc, ScanRun run);

// The findings that differ from what `sent` holds under their id, in order
// (every member compared); each kept one is stored in `sent`. Pure.
std::vector<scanner::ScanItem> keep_unsent(std::vector<scanner::ScanItem> items,
                                           std::unordered_map<std::string, scanner::ScanItem>& sent);

// The findings that keep_unsent would keep, as references into `items`,
// without storing anything in `sent`: for the run's last pieces, after which
// `sent` is not read again. Pure.
std::vector<const scanner::ScanItem*> unsent_refs(const std::vector<scanner::ScanItem>& items,
                                                  const std::unordered_map<std::string, scanner::ScanItem>& sent);

}  // namespace kestu::service
