/*
 * Fills the dispatcher's table with the page's commands, pairing each name with its body and with
 * the place where that body runs. It has to finish before the first dispatch, because the table
 * has no lock.
 */
#include "commands/commands.h"

#include "commands/bodies.h"

namespace kestu::commands {

// A repeated name would silently replace the earlier entry. A new name is open to the main window
// unless window_may_call lists it as a tray command.
void register_commands(Dispatcher& d) {
  using namespace bodies;
  // Sync bodies run inside dispatch() on the caller's thread, so a slow one would hold up that
  // caller.
  d.add("ui_ready", Runs::Sync, ui_ready);
  d.add("index_load", Runs::Sync, index_load);
  d.add("scan_start", Runs::Sync, scan_start);
  d.add("scan_attach", Runs::Sync, scan_attach);
  d.add("scan_cancel", Runs::Sync, scan_cancel);
  d.add("scan_history", Runs::Sync, scan_history);
  d.add("tray_summary", Runs::Sync, tray_summary);
  d.add("rules_list", Runs::Sync, rules_list);
  d.add("auto_free_preview", Runs::Sync, auto_free_preview);
  d.add("reports_info", Runs::Sync, reports_info);
  d.add("feedback_context", Runs::Sync, feedback_context);
  d.add("update_get", Runs::Sync, update_get);
  // Async and Blocking both become pool tasks; dispatch() only tells Sync from the rest.
  d.add("update_check", Runs::Async, update_check);
  d.add("update_install", Runs::Blocking, update_install);
  d.add("tray_action", Runs::Async, tray_action);
  d.add("folder_pick", Runs::Async, folder_pick);
  d.add("feedback_send", Runs::Blocking, feedback_send);
  d.add("reports_delete", Runs::Blocking, reports_delete);
  d.add("reports_shown", Runs::Blocking, reports_shown);
  d.add("plan_build", Runs::Blocking, plan_build);
  d.add("plan_apply", Runs::Async, plan_apply);
  d.add("organizer_preview", Runs::Async, organizer_preview);
  d.add("organizer_plan", Runs::Blocking, organizer_plan);
  d.add("history_list", Runs::Blocking, history_list);
  d.add("history_notice", Runs::Blocking, history_notice);
  d.add("undo", Runs::Async, undo);
  d.add("quarantine_free", Runs::Async, quarantine_free);
  d.add("settings_get", Runs::Blocking, settings_get);
  d.add("settings_set", Runs::Blocking, settings_set);
  d.add("icons_get", Runs::Async, icons_get);
}

}  // namespace kestu::commands
