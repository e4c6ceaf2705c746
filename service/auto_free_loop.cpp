/*
 * A detached thread sleeps, tries to take the service, and makes one pass that frees the cleans
 * whose waiting time is over. Each pass reads the settings afresh, so a changed freeAfter takes
 * effect at the next wake-up. Lost slots are finished before the check for due cleans, and only a
 * pass with something due marks itself busy and notifies the page.
 */
#include "service/auto_free_loop.h"

#include "apply/auto_free.h"
#include "apply/free.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "service/batch.h"
#include "service/lifecycle.h"
#include "service/status.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestu::service {

namespace {

// One pass over the history with the service held.
void auto_free_pass(ScanService& svc) {
  const Settings settings = settings_snapshot(svc);
  const auto window = free_after_window_ms(settings.freeAfter);
  if (!window) return;
  const std::uint64_t since = settings.autoFreeSince.value_or(0);
  const auto due = apply::due_for_auto_free(svc.apply, svc.seams.wall_ms(), *window, since);
  {
    // Slots whose journal is lost and that hold only half-freed copies are
    // in no entry, so no free of a due clean may come to finish them.
    std::lock_guard history(svc.apply.history_lock);
    apply::finish_lost_slots(svc.apply);
  }
  if (due.empty()) return;

  BusyOperation busy;
  std::vector<std::uint64_t> ids;
  ids.reserve(due.size());
  for (const auto& entry : due) ids.push_back(entry.id);
  for (const auto& outcome : apply::auto_free_due(svc.apply, ids, svc.seams.wall_ms(), *window, since)) {
    // A failed clean is traced and skipped, so the outcomes after it are still reported.
    if (!outcome.result) {
      core::tracef("auto-free {}: {}", outcome.id, outcome.result.error());
      continue;
    }
    const apply::FreeSummary& freed = *outcome.result;
    core::tracef("auto-free {}: {} items, {:.1f} MB, {} failed", outcome.id, freed.freed_items,
                 static_cast<double>(freed.freed_bytes) / 1'000'000.0, freed.failed.size());
  }
  send_batch(svc, batch_channel(svc), svc.scan_id.load(), {}, {}, kPhaseDone, svc.files_scanned.load(),
             svc.seams.monotonic());
  notify_refresh(svc);
}

}  // namespace

AutoFreeLoop::AutoFreeLoop(std::weak_ptr<ScanService> service, std::chrono::seconds first_delay, AutoFreeSleep sleep)
    : service_(std::move(service)), next_delay_(first_delay), sleep_(std::move(sleep)) {}

void AutoFreeLoop::step() {
  sleep_(next_delay_);
  next_delay_ = AUTO_FREE_PERIOD;
  // The service is locked only after the sleep, so the waiting thread never keeps it alive; the
  // strong reference ends with this step.
  const std::shared_ptr<ScanService> svc = service_.lock();
  if (!svc) {
    stopped_ = true;
    return;
  }
  auto_free_pass(*svc);
}

void start_auto_free(const std::shared_ptr<ScanService>& service, std::chrono::seconds first_delay) {
  AutoFreeLoop loop(service, first_delay, [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
  try {
    // The thread is detached, so it must own everything it uses: the loop is moved in, and the
    // lambda is mutable because step changes it.
    std::thread([loop = std::move(loop)]() mutable {
      while (!loop.stopped()) loop.step();
    }).detach();
  } catch (const std::system_error& error) {
    core::fatal(std::string("auto-free thread: ") + error.what());
  }
}

}  // namespace kestu::service
