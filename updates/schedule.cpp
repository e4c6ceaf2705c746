/*
 * Runs update checks and installs on background threads and settles the saved record at start. A
 * loop thread alternates interruptible waits with UpdateLoop::step, a second kind of thread makes
 * one check after a delay, and UpdateThreads owns both kinds. The threads hold Updates weakly
 * while they wait and lock it for a pass, so waiting does not keep it alive.
 * update_reconcile_at_start rewrites the record in several steps and therefore belongs before the
 * threads start.
 */
#include "updates/schedule.h"

#include <condition_variable>
#include <mutex>

#include "core/files.h"
#include "core/trace.h"
#include "updates/version.h"

namespace kestu::updates {

namespace {

// Shorter than the idle wait, so that an install held back by an open window follows soon after
// the window closes.
constexpr seconds kStagedWait{30};
constexpr seconds kIdleWait{900};

// Waits `how_long` or until a stop is asked; false when stopped.
bool wait_for(std::stop_token stop, std::chrono::milliseconds how_long) {
  // Local, since nothing notifies this wait: only the timeout or the stop token ends it, and the
  // false predicate sends spurious wake-ups back to waiting.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  (void)cv.wait_for(lock, stop, how_long, [] { return false; });
  // The wait itself answers false for both a timeout and a stop, so the token has to tell them
  // apart.
  return !stop.stop_requested();
}

}  // namespace

std::optional<seconds> UpdateLoop::step() {
  // Held to the end of the pass, so Updates cannot go away during the check or the install.
  std::shared_ptr<Updates> upd = updates_.lock();
  if (!upd) return std::nullopt;
  (void)upd->update_check_run(mode_);
  mode_ = CheckMode::scheduled;

  const auto& config = upd->config();
  // A host without a window counter counts as having no window.
  const bool no_window = !upd->host().window_count || upd->host().window_count() == 0;
  // Read after the check, so an update staged a moment ago can be installed in the same pass.
  if (upd->configured() && upd->settings().install && upd->update_snapshot().staged && !upd->blocker() && no_window &&
      (config.platform != UpdatePlatform::windows_installer || config.login_start)) {
    core::trace("update: no window open, installing");
    (void)upd->install_and_restart(RestartRequest::login);
  }
  if (!upd->settings().install) return kIdleWait;
  // A fresh snapshot, so the wait follows whatever the install attempt left staged.
  return upd->update_snapshot().staged ? kStagedWait : kIdleWait;
}

std::jthread start_update_loop(std::weak_ptr<Updates> updates, seconds first_delay) {
  return std::jthread([weak = std::move(updates), first_delay](std::stop_token stop) {
    UpdateLoop loop(weak);
    std::chrono::milliseconds wait = first_delay;
    // A stop is noticed only here; a pass already running finishes first.
    while (wait_for(stop, wait)) {
      auto next = loop.step();
      if (!next) return;
      wait = *next;
    }
  });
}

namespace {

// update_check_at_open, setting `ended` (when given) as the thread's last step.
std::jthread check_at_open_thread(const std::shared_ptr<Updates>& updates, std::chrono::milliseconds delay,
                                  std::shared_ptr<std::atomic<bool>> ended) {
  if (!updates || !updates->configured() || !updates->loop_started()) return {};
  return std::jthread([weak = std::weak_ptr<Updates>(updates), delay, ended = std::move(ended)](std::stop_token stop) {
    if (wait_for(stop, delay)) {
      // The strong share ends with this statement, before `ended` is set.
      if (auto upd = weak.lock()) (void)upd->update_check_run(CheckMode::at_open);
    }
    // Also set after a stop or when Updates is gone, so the owner can drop the entry in those
    // cases too.
    if (ended) ended->store(true);
  });
}

}  // namespace

std::jthread update_check_at_open(const std::shared_ptr<Updates>& updates, std::chrono::milliseconds delay) {
  return check_at_open_thread(updates, delay, nullptr);
}

void UpdateThreads::start_loop(std::weak_ptr<Updates> updates, seconds first_delay) {
  std::jthread loop = start_update_loop(std::move(updates), first_delay);
  std::lock_guard lock(mutex_);
  // Assigning over a running jthread asks it to stop and joins it, so replacing a loop blocks,
  // with the mutex held, until its current pass ends.
  loop_ = std::move(loop);
}

bool UpdateThreads::check_at_open(const std::shared_ptr<Updates>& updates, std::chrono::milliseconds delay) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread = check_at_open_thread(updates, delay, ended);
  if (!thread.joinable()) return false;
  std::lock_guard lock(mutex_);
  // Erasing joins the thread. That is brief, because the flag is the last thing the thread sets;
  // without this, finished threads would pile up until destruction.
  std::erase_if(checks_, [](const Check& check) { return check.ended->load(); });
  checks_.push_back(Check{std::move(ended), std::move(thread)});
  return true;
}

void update_reconcile_at_start(Updates& upd) {
  if (!upd.configured()) return;
  const auto& config = upd.config();
  if (config.platform == UpdatePlatform::app_image && config.app_image) remove_app_image_leftovers(*config.app_image);
  // 1: anything unreadable is the empty record.
  UpdateRecord record;
  if (auto text = core::read_regular_file(config.data_folder / "update.json", 1024 * 1024)) {
    record = update_record_parse(*text).value_or(UpdateRecord{});
  }
  upd.replace_record(record);
  // 2: whether this copy's place still has a problem.
  const bool place_problem = upd.update_precheck("").has_value();

  // 3: settle the last install, drop what no longer holds.
  upd.replace_record([&] {
    // `record` is moved from here and must not be read below.
    UpdateRecord r = std::move(record);
    // Taken out and cleared in one step, so an install is settled once and not again at the next
    // start.
    if (auto installing = std::exchange(r.installing, std::nullopt)) {
      r.staged.reset();
      auto a = version_parse(*installing);
      auto b = version_parse(config.version);
      // Parsed versions are compared, not texts: "v0.3.3" matches a running 0.3.3. If only one of
      // the two parses, the install did not take.
      if ((!a && !b) || (a && b && *a == *b)) {
        r.last_result = UpdateResult::current;
        r.problem.reset();
      } else {
        r.last_result = UpdateResult::failed;
        r.problem = problem_did_not_take(*installing);
        r.refused = *installing;
      }
    }
    if (r.staged && !version_is_newer(r.staged->version, config.version)) r.staged.reset();
    if (r.problem && !place_problem && is_install_place_kind(r.problem->kind)) {
      r.problem.reset();
      // Zero lifts the throttle, so the earlier attempt does not delay the next check now that the
      // place is fine.
      r.last_attempt_ms = 0;
    }
    return r;
  }());
  upd.save_update_record(update_record_serialize(upd.update_snapshot()));

  // 4: a staged update whose file is gone.
  UpdateRecord now = upd.update_snapshot();
  if (now.staged) {
    std::error_code ec;
    // symlink_status does not follow links, so a link in the file's place is not a regular file
    // and the staged update is dropped.
    const auto status = fs::symlink_status(config.data_folder / "updates" / now.staged->file, ec);
    if (ec || !fs::is_regular_file(status)) now.staged.reset();
  }
  // Covers a staged update dropped in step 3 as well as one whose file is gone.
  if (!now.staged && now.last_result == UpdateResult::ready) now.last_result = UpdateResult::never;
  upd.replace_record(now);
  // Saved before pruning, so update.json has stopped naming a file by the time that file is
  // deleted.
  upd.save_update_record(update_record_serialize(now));

  // 5: keep only the staged file.
  updates_dir_prune(config.data_folder, now.staged ? std::optional<std::string>(now.staged->file) : std::nullopt);
}

}  // namespace kestu::updates
