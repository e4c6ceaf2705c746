// When the program checks and installs by itself: the update loop, the check
// a few seconds after a main window is created, and the reconciliation of
// update.json at start.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "updates/updates.h"

namespace kestu::updates {

using std::chrono::seconds;

// The first waits the setup step gives the loop.
inline constexpr seconds kFirstDelayNormal{5};
inline constexpr seconds kFirstDelayLogin{60};

// The update loop's passes. Holds Updates weakly; strongly only during step().
class UpdateLoop {
 public:
  explicit UpdateLoop(std::weak_ptr<Updates> updates) : updates_(std::move(updates)) {}

  // One pass: the check (at_open the first time, scheduled afterwards), then
  // an install with a login restart when updates are configured, installing by
  // itself is allowed, something is staged, nothing blocks a restart, no
  // window exists, and the kind is not windows_installer unless started at
  // login. Answers the wait before the next pass (30 s while installing by
  // itself is allowed and an update is staged, else 900 s), or none when
  // Updates is gone. Blocks for the check and the install; the loop's thread.
  std::optional<seconds> step();

  CheckMode next_mode() const { return mode_; }

 private:
  std::weak_ptr<Updates> updates_;
  CheckMode mode_ = CheckMode::at_open;
};

// Starts the loop's thread: waits `first_delay`, then runs step() and waits
// what it answers until Updates is gone or the thread is asked to stop (its
// waits end at once then). Call after mark_loop_started.
std::jthread start_update_loop(std::weak_ptr<Updates> updates, seconds first_delay);

// Called when a main window has been created: when updates are configured and
// the loop has started, a thread waits `delay`, then runs one at_open check if
// Updates still exists and no stop was asked. Answers at once with that thread
// (not joinable when none was started). The caller keeps it while Updates' host
// is there: destroying it asks the wait to end at once and joins the thread, so
// a check in progress finishes before the host's callbacks go away.
std::jthread update_check_at_open(const std::shared_ptr<Updates>& updates,
                                  std::chrono::milliseconds delay = std::chrono::seconds(5));

// The schedule's threads over one host: the loop and the checks after window
// openings. Destroying it asks each thread to stop (its waits end at once) and
// joins it, a check or install in progress finishing first, so that none calls
// into the host's callbacks afterwards: keep it no longer than the host.
class UpdateThreads {
 public:
  UpdateThreads() = default;
  UpdateThreads(const UpdateThreads&) = delete;
  UpdateThreads& operator=(const UpdateThreads&) = delete;
  ~UpdateThreads() = default;

  // start_update_loop, kept (a loop started before is stopped first).
  void start_loop(std::weak_ptr<Updates> updates, seconds first_delay);
  // update_check_at_open, kept; the checks that have ended are joined first.
  // True when it started a thread.
  bool check_at_open(const std::shared_ptr<Updates>& updates,
                     std::chrono::milliseconds delay = std::chrono::seconds(5));

 private:
  struct Check {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::vector<Check> checks_;
  std::jthread loop_;  // last: stopped and joined first
};

// The start-up reconciliation: reads update.json, settles an install the last
// process started (took: current; did not take: failed, did_not_take, the
// version refused), drops a staged update that is not newer or whose file is
// gone, clears an install-place problem that no longer holds (and the
// throttle with it), saves, and prunes the folder `updates`; an AppImage copy
// first removes the unfinished images an install cut short left beside its
// file (remove_app_image_leftovers). Does nothing when
// updates are not configured. Never fails. Main thread, before any window and
// before Updates is shared with commands.
void update_reconcile_at_start(Updates& updates);

}  // namespace kestu::updates
