#include "app/run_events.h"

#include "app/main_window.h"
#include "app/tray_seam.h"
#include "app/update_seam.h"
#include "apply/apply.h"
#include "core/trace.h"
#include "platform/app_icons.h"
#include "service/lifecycle.h"

#include <utility>

namespace kestu::app {

namespace {

using platform::shell::ExitAnswer;

void exit_work(App& app) {
  // An icon decoder still at work judged nothing; it does not outlive the
  // program.
  platform::end_icon_decoders();
  service::ScanService& svc = app.service();
  // What ran when the exit began decides whether a staged update may go in:
  // a clean that is stopped below still counts as running.
  const bool busy_at_exit = service::restart_blocker(svc).has_value();
  // A clean stops before its next item; the item in progress and the journal
  // are finished first, so nothing is left half moved.
  const bool cleaning_at_exit = apply::stop_applies_for_exit();
  service::write_quit_records(svc);
  AppUpdates& updates = app.update_service();
  updates.with_restart_request([&](RestartRequest request) {
    if (request != RestartRequest::none) {
      app.host.cleanup_before_exit();
      app.host.release_single_instance();
      updates.relaunch(request == RestartRequest::login ? StartWithLogin::Yes : StartWithLogin::No);
      return;
    }
    if (!busy_at_exit && !cleaning_at_exit && updates.configured() && service::update_settings_provider(svc).install &&
        updates.has_staged_update() && !service::restart_blocker(svc)) {
      updates.install_staged();
    }
  });
}

}  // namespace

ExitAnswer handle_run_event(App& app, const RunEvent& event) {
  if (const auto* asked = std::get_if<run_event::ExitRequested>(&event)) {
    return !asked->code && menu_bar_item_up(app) ? ExitAnswer::Prevent : ExitAnswer::Allow;
  }
  if (const auto* focus = std::get_if<run_event::Focused>(&event)) {
    if (focus->window == kMainWindow && focus->focused) app.tray_item().refresh();
    return ExitAnswer::Allow;
  }
  if (const auto* destroyed = std::get_if<run_event::Destroyed>(&event)) {
    if (destroyed->window != kMainWindow) return ExitAnswer::Allow;
    core::trace("window closed");
    // The channel is released after the lock, so its end reaches nobody under it.
    std::shared_ptr<service::BatchChannel> dropped = app.service().batch_slot.with_locked(
        [](std::shared_ptr<service::BatchChannel>& slot) { return std::exchange(slot, nullptr); });
    dropped.reset();
    if (menu_bar_item_up(app)) (void)app.host.set_activation_policy(ActivationPolicy::MenuBarOnly);
    return ExitAnswer::Allow;
  }
  if (const auto* reopen = std::get_if<run_event::Reopen>(&event)) {
    if (!reopen->has_visible_window) (void)open_main_window(app, open_request_default());
    return ExitAnswer::Allow;
  }
  exit_work(app);
  return ExitAnswer::Allow;
}

}  // namespace kestu::app
