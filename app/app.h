// The application: the program entry, the setup step, the main window, second
// starts and run events, wired over the window shell and the services below.
//
// Files:
//   app.h                 App, what the handlers share; AppHost, the window shell
//                         as they use it; the seams (delays, threads, the
//                         update service and the menu-bar item)
//   shell_host.h / .cpp   ShellHost: AppHost over platform::shell::Shell
//   entry.h / .cpp        the login flag, the context thread, the shell's
//                         options and run_program, the whole of `main`
//   main.cpp              the `kestu` executable (not in the library)
//   startup.h / .cpp      setup_app, the roots override, the update questions
//   main_window.h / .cpp  OpenRequest, RunInfo, the start-up script,
//                         open_main_window, the update check after an opening
//   second_start.h / .cpp on_second_instance, the login-start exit check
//   run_events.h / .cpp   RunEvent and handle_run_event, exit included
//   update_seam.h / .cpp  what the application asks of the self-update
//                         service, and the stand-in used until it is wired
//   tray_seam.h / .cpp    what the application asks of the menu-bar item, and
//                         the stand-in used without a shell
//   tray_wired.h / .cpp   WiredTray: the menu-bar item of tray/ over the shell
//   config.h, permissions.h, login_item.h: the compiled-in configuration, the
//                         command permissions, the login-item backends
//
// Flow: run_program decides the login flag and the test run, builds the
// context on a thread of its own, acquires the single instance (outside test
// runs), builds the shell and runs it. The shell calls setup_app once; it
// builds the scan service, the update service and the menu-bar item, hands
// them to the command dispatcher and opens the main window (normal start) or
// stays hidden (login start), then starts the background loops. From then on
// the shell's events arrive at handle_run_event and second starts at
// on_second_instance, all on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "commands/dispatcher.h"
#include "service/index_file.h"
#include "service/service.h"
#include "service/settings_change.h"

namespace kestu::app {

namespace fs = std::filesystem;

class AppUpdates;
class AppTray;
struct UpdatesSetup;

// Whether the login item started this process ("--login").
enum class LoginStart { No, Yes };

// What the program is to the desktop: a regular application with its window,
// or one that lives in the menu bar only. Linux has no such switch; the value
// is kept and traced so that the behaviour can be followed and tested.
enum class ActivationPolicy { Regular, MenuBarOnly };

// "regular" or "menu bar only". Pure.
std::string_view activation_policy_word(ActivationPolicy policy);

// The window shell as the application's handlers use it. Every function runs
// on the main thread only, but `post`, which any thread may call.
class AppHost {
 public:
  virtual ~AppHost() = default;

  virtual bool has_window(std::string_view label) const = 0;
  // Each fails with the shell's text when there is no such window.
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
  // Sends the event (JSON payload) to the window's listeners only.
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   std::string_view payload_json) = 0;
  // Creates the window from its record with the start-up script run before
  // the page's own scripts on every load. The shell's text on failure.
  virtual std::expected<void, std::string> create_window(const platform::shell::WindowConfig& config,
                                                         std::string init_script) = 0;
  virtual std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) = 0;
  // The policy last set; none before the first.
  virtual std::optional<ActivationPolicy> activation_policy() const = 0;
  // Asks the event loop to end, with an exit code or without one (the run-event
  // handler decides). Handled from the loop after this returns.
  virtual void request_exit(std::optional<int> code) = 0;
  // Destroys every window, before the program starts itself again.
  virtual void cleanup_before_exit() = 0;
  // Stops being the running instance, so that a process started now becomes
  // it. Nothing when there is no single instance (test runs). Safe to repeat.
  virtual void release_single_instance() = 0;
  // Runs `task` on the main thread, later. Any thread; never blocks.
  virtual void post(std::function<void()> task) = 0;
};

// Waits the given time on the calling thread; the real one sleeps.
using Sleep = std::function<void(std::chrono::seconds)>;

// Every wait the application starts. Tests shorten or record them.
struct Delays {
  std::chrono::seconds auto_free_first{10};
  std::chrono::seconds auto_free_first_at_login{60};
  std::chrono::seconds update_loop_first{5};
  std::chrono::seconds update_loop_first_at_login{60};
  std::chrono::seconds login_scan{60};
  std::chrono::seconds login_exit_check{30};
  std::chrono::seconds update_check_after_open{5};
};

// How the application starts its background threads; tests record the
// starts and run the bodies themselves with a fake Sleep.
struct Background {
  Sleep sleep;
  // Runs `body` on an ordinary, unnamed, detached thread.
  std::function<void(std::function<void()> body)> spawn;
  // service::start_auto_free.
  std::function<void(const std::shared_ptr<service::ScanService>&, std::chrono::seconds first_delay)> auto_free;
  // A thread running service::delayed_scan.
  std::function<void(std::weak_ptr<service::ScanService>, std::chrono::seconds delay)> login_scan;

  // Real threads and real sleeps.
  static Background system();
};

// Everything the setup step builds that tests replace.
struct AppSeams {
  Delays delays;
  Background background;
  // Builds the update service from the values the setup step gathered; by
  // default the real one over the shell (make_wired_updates), configured only
  // when the build carries the updater's public key.
  std::function<std::shared_ptr<AppUpdates>(AppHost&, UpdatesSetup)> make_updates;
  // Builds the menu-bar item; by default the stand-in of tray_seam.h (no item).
  std::function<std::shared_ptr<AppTray>()> make_tray;
  // Where this copy lives, for the login item.
  service::ProgramPlace place;
  // The settings reactions handed to the commands.
  std::shared_ptr<const service::SettingsReactions> settings_reactions;
  // Installs the report senders on the scan service and answers the server
  // side of the feedback and report commands (reports::install).
  std::function<std::shared_ptr<commands::ReportsServer>(service::ScanService&)> install_reports;
  // Ends the process at once with the status, past the event loop and its
  // exit handler: what the setup step does once an update installed at start
  // has started the new version.
  std::function<void(int status)> end_process;

  // The stand-ins, real threads, /proc/self/exe, settings_reactions(), the
  // reports part, the program's own end (end_process of entry.h).
  static AppSeams system();
};

// What the handlers share: the host, the compiled-in context, the seams, and
// what the setup step builds. Lives as long as the event loop. The members
// the setup step fills are set once, on the main thread, before any thread
// that reads them starts.
struct App {
  App(AppHost& host, const AppContext& context, AppSeams seams);

  AppHost& host;
  const AppContext& context;
  AppSeams seams;
  // The dispatcher that gets the shared state and the hooks; none in tests
  // that do not dispatch.
  commands::Dispatcher* dispatcher = nullptr;
  // The folder chooser the command folder_pick uses; none: it answers null.
  std::shared_ptr<commands::FolderPicker> folders;

  // Filled by setup_app.
  LoginStart login = LoginStart::No;
  std::shared_ptr<service::ScanService> svc;
  std::shared_ptr<AppUpdates> updates;
  std::shared_ptr<AppTray> tray;
  std::shared_ptr<commands::ReportsServer> reports;
  // The saved findings the setup step read at a normal start, as the JSON the
  // start-up script carries, handed to the first main window so that
  // index.bin is decoded once; taken by it.
  std::optional<std::string> saved_findings;

  // The scan service; its absence before setup is a broken invariant that
  // stops the program.
  service::ScanService& service() const;
  AppUpdates& update_service() const;
  AppTray& tray_item() const;
};

// Whether the menu-bar item is there for the user: the `menuBar` setting is on
// and the item is shown. Where no item can be shown (no tray built yet, no
// status-item host on the desktop) the program behaves as with the setting
// off, so that closing its window never leaves it running unseen. Any thread.
bool menu_bar_item_up(const App& app);

}  // namespace kestu::app
