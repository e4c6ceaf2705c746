/*
 * Builds the JSON message for a set of changed findings and delivers it on a channel the caller
 * supplies. The pure writer and both senders end in the same template, so owned items and
 * pointed-to items go through the same field order and rules. A send measures the elapsed time,
 * reads the disk facts if this is the last batch, builds the whole text and only then delivers it.
 * The shared slot is touched only after a failed delivery.
 */
#include "service/batch.h"

#include "service/item_json.h"

namespace kestu::service {

std::shared_ptr<BatchChannel> batch_channel(ScanService& svc) { return svc.batch_slot.snapshot(); }

namespace {

// The ScanBatch JSON with the upserts written by `upserts` (an array member).
template <class Upserts>
std::string batch_json(std::uint64_t scan_id, const Upserts& upserts, const std::vector<std::string>& removals,
                       std::uint8_t phase, std::uint64_t files_scanned, std::uint64_t elapsed_ms,
                       const std::optional<DiskInfo>& disk) {
  core::JsonWriter w;
  w.begin_object();
  w.key("scanId").number(scan_id);
  write_items_json(w, "upserts", upserts);
  w.key("removals").begin_array();
  for (const auto& id : removals) w.string(id);
  w.end_array();
  w.key("progress").begin_object();
  w.key("phase").string(phase == kPhaseDone ? "done" : "size");
  w.key("filesScanned").number(files_scanned);
  w.key("elapsedMs").number(elapsed_ms);
  w.end_object();
  w.key("disk");
  if (disk) {
    disk_info_serialize(*disk, w);
  } else {
    w.null();
  }
  w.end_object();
  return std::move(w).text();
}

template <class Upserts>
bool send_any_batch(ScanService& svc, const std::shared_ptr<BatchChannel>& channel, std::uint64_t scan_id,
                    const Upserts& upserts, const std::vector<std::string>& removals, std::uint8_t phase,
                    std::uint64_t files_scanned, std::chrono::steady_clock::time_point start) {
  // Returns before the clock or the disk is read, so a run with no channel pays for neither.
  if (!channel) return true;
  auto elapsed = svc.seams.monotonic() - start;
  // A start later than the clock's current reading gives 0, because casting a negative count to
  // unsigned would give a huge number. Part milliseconds are cut off: 1.9 ms is sent as 1.
  auto elapsed_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::optional<DiskInfo> disk;
  if (phase == kPhaseDone) disk = svc.seams.disk_info();
  std::string message = batch_json(scan_id, upserts, removals, phase, files_scanned, elapsed_ms, disk);
  if (channel->send(std::move(message))) return true;
  const std::uint32_t failed_id = channel->id();
  std::shared_ptr<BatchChannel> dropped;  // released after the lock
  svc.batch_slot.with_locked([&](std::shared_ptr<BatchChannel>& slot) {
    // The slot may have been given another channel during the delivery. If channel 7 fails while
    // the slot holds 8, then 8 stays; if it still holds 7, the move leaves the slot null.
    if (slot && slot->id() == failed_id) dropped = std::move(slot);
  });
  return false;
}

}  // namespace

std::string write_batch_json(std::uint64_t scan_id, const std::vector<scanner::ScanItem>& upserts,
                             const std::vector<std::string>& removals, std::uint8_t phase, std::uint64_t files_scanned,
                             std::uint64_t elapsed_ms, const std::optional<DiskInfo>& disk) {
  return batch_json(scan_id, std::span<const scanner::ScanItem>(upserts), removals, phase, files_scanned, elapsed_ms,
                    disk);
}

bool send_batch(ScanService& svc, const std::shared_ptr<BatchChannel>& channel, std::uint64_t scan_id,
                std::vector<scanner::ScanItem> upserts, std::vector<std::string> removals, std::uint8_t phase,
                std::uint64_t files_scanned, std::chrono::steady_clock::time_point start) {
  return send_any_batch(svc, channel, scan_id, std::span<const scanner::ScanItem>(upserts), removals, phase,
                        files_scanned, start);
}

bool send_batch_refs(ScanService& svc, const std::shared_ptr<BatchChannel>& channel, std::uint64_t scan_id,
                     std::span<const scanner::ScanItem* const> upserts, std::vector<std::string> removals,
                     std::uint8_t phase, std::uint64_t files_scanned, std::chrono::steady_clock::time_point start) {
  // The pointed-to items must stay alive and unchanged until the text is built; the delivery
  // itself no longer reads them.
  return send_any_batch(svc, channel, scan_id, upserts, removals, phase, files_scanned, start);
}

}  // namespace kestu::service
