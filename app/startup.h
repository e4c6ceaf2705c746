// The setup step: turns the environment into the program's long-lived objects
// and starts the run, as a normal start with the main window or as a login
// start in the menu bar only.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/update_seam.h"

namespace kestu::app {

// The scan-roots override from the value of KESTU_ROOTS (already passed
// through the test-override rule): none without a value; otherwise the value
// split at ":" keeping, in order, each entry that is an existing folder (the
// list may be empty and is still an override). Reads the file system.
std::optional<std::vector<fs::path>> roots_override_from(const std::optional<std::string>& value);

// The two questions the update service asks, holding the scan service:
// update_settings_provider answers (updateCheck, updateInstall) from the
// current settings; restart_blocker the sentence that forbids a restart now.
// Any thread.
std::function<service::UpdateChoices()> update_settings_provider(std::shared_ptr<service::ScanService> svc);
std::function<std::optional<std::string>()> restart_blocker(std::shared_ptr<service::ScanService> svc);

// The public key of the updater settings with surrounding white space
// removed; empty when there is none. Pure.
std::string updater_public_key(const AppContext& context);

// The setup step, in order: trace "setup"; the data folder (the KESTU_DATA_DIR
// test override, else $XDG_DATA_HOME/<identifier>; not created) and the home
// folder, each failing the step with "unknown path: ..." when it cannot be
// determined; the roots override; the login-item backend (none in a test
// run); the scan service and its saved findings; the update service; with
// updates configured, its record reconciled; the report senders installed. Then, at a login start: an
// update staged earlier installed (ending this run), the login item brought
// in line, the policy menu bar only, the menu-bar item, "started at login:
// menu bar only", the delayed login scan (60 s) and, when the menu-bar item is
// not up, the exit check (30 s). At a normal start: the staged update, the
// login item, the menu-bar item and the main window (its failure fails the
// step). Both: the auto-free loop (10 s, or 60 s at login) and, with updates
// configured, the update loop (5 s, or 60 s at login). The reports part is installed
// (the scan service's report senders); the scan service, the update service
// and the reports server are handed to the dispatcher with the hooks. Main
// thread, once, before any window exists; blocks on the state files.
// When an update staged earlier is installed (either start), the new version
// has been started and the process ends with status 0 through
// AppSeams::end_process, without an exit request: the run-event handler never
// sees this run's end.
std::expected<void, std::string> setup_app(App& app, LoginStart login);

}  // namespace kestu::app
