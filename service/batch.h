// Scan batches: the one channel on which the page learns of changed findings,
// and the ScanBatch message.
#pragma once

#include "service/service.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestu::service {

// The phase byte of the last batch of a run ("done"); every other value is
// written "size".
inline constexpr std::uint8_t kPhaseDone = 2;

// A new reference to the channel in the batch slot, or null. Any thread.
std::shared_ptr<BatchChannel> batch_channel(ScanService& svc);

// The ScanBatch JSON: {"scanId":..,"upserts":[..],"removals":[..],
// "progress":{"phase":"size"|"done","filesScanned":..,"elapsedMs":..},
// "disk":DiskInfo or null}. Pure.
std::string write_batch_json(std::uint64_t scan_id, const std::vector<scanner::ScanItem>& upserts,
                             const std::vector<std::string>& removals, std::uint8_t phase, std::uint64_t files_scanned,
                             std::uint64_t elapsed_ms, const std::optional<DiskInfo>& disk);

// Sends one batch on `channel`: elapsedMs since `start` (the service's
// monotonic clock), the disk facts only with kPhaseDone. True when delivered or
// when there is no channel; false when delivery failed, and then the batch
// slot is cleared if it still holds a channel with the same id. Blocks on the
// delivery; runs on the sender's thread.
bool send_batch(ScanService& svc, const std::shared_ptr<BatchChannel>& channel, std::uint64_t scan_id,
                std::vector<scanner::ScanItem> upserts, std::vector<std::string> removals, std::uint8_t phase,
                std::uint64_t files_scanned, std::chrono::steady_clock::time_point start);

// The same batch with upserts that stay where they are (the scan's last
// pieces point into its findings rather than copy them): the same message.
bool send_batch_refs(ScanService& svc, const std::shared_ptr<BatchChannel>& channel, std::uint64_t scan_id,
                     std::span<const scanner::ScanItem* const> upserts, std::vector<std::string> removals,
                     std::uint8_t phase, std::uint64_t files_scanned, std::chrono::steady_clock::time_point start);

}  // namespace kestu::service
