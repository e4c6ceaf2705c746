// The auto-free loop: the background thread that frees the cleans whose
// waiting time (the `freeAfter` setting) is over, then tells the page and the
// menu-bar item that the disk facts changed. It holds the service only by a
// weak reference and ends at its first wake-up after the service is gone.
#pragma once

#include "service/service.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kestu::service {

// The first wait on a normal start and on a login start, and the wait after
// every pass.
inline constexpr std::chrono::seconds AUTO_FREE_FIRST_DELAY{10};
inline constexpr std::chrono::seconds AUTO_FREE_LOGIN_DELAY{60};
inline constexpr std::chrono::seconds AUTO_FREE_PERIOD{900};

// Waits the given time; the loop's clock. The real one sleeps; tests hand in
// one that only records.
using AutoFreeSleep = std::function<void(std::chrono::seconds)>;

// The loop as one step at a time: `while (!stopped()) step();`.
class AutoFreeLoop {
 public:
  AutoFreeLoop(std::weak_ptr<ScanService> service, std::chrono::seconds first_delay, AutoFreeSleep sleep);

  // One wake-up: waits (the first delay the first time, AUTO_FREE_PERIOD
  // after), then takes the service. When it is gone the loop is stopped and
  // nothing is touched. Otherwise one pass, holding the service only during
  // it:
  //   - `freeAfter` manual: nothing (the journal is not read);
  //   - due_for_auto_free with the service's wall clock, the window and
  //     `autoFreeSince` (0 when absent);
  //   - finish_lost_slots under the history lock (the lost slots holding only
  //     half-freed copies their own records name); nothing due: nothing more;
  //   - else, with BUSY_OPERATIONS raised until the pass ends on any path:
  //     auto_free_due with those ids and a fresh clock reading, one trace line
  //     per outcome ("auto-free {id}: {error}" or "auto-free {id}: {n} items,
  //     {MB:.1} MB, {n} failed"), one batch with no changes and the phase
  //     "done" on the batch channel (when there is one), and notify_refresh.
  // Blocks for the wait and the pass. The loop's own thread.
  void step();

  // True once a wake-up found the service gone.
  bool stopped() const { return stopped_; }

 private:
  std::weak_ptr<ScanService> service_;
  std::chrono::seconds next_delay_;
  AutoFreeSleep sleep_;
  bool stopped_ = false;
};

// Starts the loop on an ordinary thread of its own (no name, the default
// stack), not joined: it ends by itself after the service is gone. The setup
// step passes AUTO_FREE_FIRST_DELAY, or AUTO_FREE_LOGIN_DELAY on a login
// start. A thread that cannot be started ends the program. Any thread.
void start_auto_free(const std::shared_ptr<ScanService>& service, std::chrono::seconds first_delay);

}  // namespace kestu::service
