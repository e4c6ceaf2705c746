// The seam between the application and the self-update service (updates/).
//
// The application asks the update service for what is listed in AppUpdates;
// the commands (update_get, update_check, update_install) take the
// updates::Updates that `for_commands` answers. `make_wired_updates` builds the
// real one over the window shell; `UpdatesNotWired` stands in where a test
// wants none: never configured, nothing staged, no restart ever requested.
//
// Contract for an implementation:
//   - `with_restart_request` holds the restart-request lock for the whole of
//     `step`; `relaunch`, `install_staged`, `has_staged_update` and
//     `configured` are called inside it and must never take that lock again.
//   - Before starting a new process (`relaunch`, and an install at start that
//     starts the program again) call AppHost::release_single_instance, or the
//     new process hands itself to this one and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/lifecycle.h"
#include "updates/updates.h"

namespace kestu::app {

namespace fs = std::filesystem;

class AppHost;

using updates::RestartRequest;

// Whether the program starts again as a login start.
enum class StartWithLogin { No, Yes };

// What installing an update staged by an earlier run did at start.
enum class InstalledAtStart { nothing, restarted };

// The values the setup step hands to the update service.
struct UpdatesSetup {
  std::string server_base;                   // the maker's server
  std::string public_key;                    // trimmed; empty: updates are not configured
  fs::path data_dir;                         // the scan service's data folder
  fs::path executable;                       // this copy's executable; empty when unknown
  std::optional<fs::path> app_image;         // the AppImage this copy runs from (core::started_app_image)
  std::vector<std::string> own_environment;  // variables this process set for itself
  std::string version;                       // "0.3.3"
  bool login_start = false;
  // The two questions the update service asks the rest of the program.
  std::function<service::UpdateChoices()> settings_provider;
  std::function<std::optional<std::string>()> restart_blocker;
};

class AppUpdates {
 public:
  virtual ~AppUpdates() = default;
  // The update state; and one check (blocks for it; never the main thread).
  virtual updates::UpdateInfo update_info() = 0;
  virtual updates::UpdateInfo update_check_run(updates::CheckMode mode) = 0;
  // The object the commands take as "upd".
  virtual std::shared_ptr<updates::Updates> for_commands() = 0;
  // True when a public key was given. Any thread.
  virtual bool configured() const = 0;
  // Brings the update record in line with what is installed and prunes the
  // download folder. Only when configured. Blocks on the file system.
  virtual void reconcile() = 0;
  // Installs an update an earlier run staged. `restarted`: the new version
  // was started (as a login start when `again` says so); the setup step then
  // ends the process with status 0 and does nothing more. Main thread, during
  // setup.
  virtual InstalledAtStart install_at_start(AppHost& host, StartWithLogin again) = 0;
  // The flag the update check after a window opening waits for. Any thread.
  virtual void set_loop_started() = 0;
  virtual bool loop_started() const = 0;
  // Starts the update loop on a thread of its own, first check after
  // `first_delay`. Only when configured.
  virtual void start_update_loop(AppHost& host, std::chrono::seconds first_delay) = 0;
  // After a main window was created: one at_open check on a thread of its own
  // after `delay`, when configured and the loop has started. Any thread.
  virtual void check_at_open(std::chrono::seconds delay) = 0;
  // Takes the restart request (leaving none in its place) under its lock and
  // runs `step` with it while still holding the lock. Main thread, at exit.
  virtual void with_restart_request(const std::function<void(RestartRequest)>& step) = 0;
  // Whether an update is downloaded, verified and waiting.
  virtual bool has_staged_update() = 0;
  // Installs the staged update in place, without starting it; failures are
  // the update service's own.
  virtual void install_staged() = 0;
  // Starts the program again (the relaunch target, "--login" when asked); a
  // failure is written as "[kestu] update: could not start again: {}".
  virtual void relaunch(StartWithLogin login) = 0;
};

// The real update service over the window shell: the state event goes to the
// main window and the panel, the window count comes from the shell (asked on
// the main thread), an exit is requested through the shell, and before a new
// process starts the windows are destroyed and the single instance released.
// `host` must outlive the object: the object's end stops and joins the loop
// and the checks it started, so none of them reaches the host afterwards.
std::shared_ptr<AppUpdates> make_wired_updates(AppHost& host, UpdatesSetup setup);

// The stand-in: not configured, nothing staged, no restart requested.
class UpdatesNotWired final : public AppUpdates {
 public:
  UpdatesNotWired();
  updates::UpdateInfo update_info() override { return none_->update_info(); }
  updates::UpdateInfo update_check_run(updates::CheckMode mode) override { return none_->update_check_run(mode); }
  std::shared_ptr<updates::Updates> for_commands() override { return none_; }
  bool configured() const override { return false; }
  void reconcile() override {}
  InstalledAtStart install_at_start(AppHost&, StartWithLogin) override { return InstalledAtStart::nothing; }
  void set_loop_started() override {}
  bool loop_started() const override { return false; }
  void start_update_loop(AppHost&, std::chrono::seconds) override {}
  void check_at_open(std::chrono::seconds) override {}
  void with_restart_request(const std::function<void(RestartRequest)>& step) override { step(RestartRequest::none); }
  bool has_staged_update() override { return false; }
  void install_staged() override {}
  void relaunch(StartWithLogin) override {}

 private:
  std::shared_ptr<updates::Updates> none_;
};

}  // namespace kestu::app
