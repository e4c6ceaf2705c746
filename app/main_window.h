// The main window: what it is asked to show, the state of the run handed to a
// new one, its start-up script, and the one way to open it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/json_writer.h"
#include "service/status.h"

namespace kestu::app {

// The label of the main window and the event an existing one receives.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOpenEvent = "kestu://open";

// What the main window should show.
struct OpenRequest {
  std::string screen = "overview";   // a screen word of the page
  std::optional<std::string> scope;  // "safe", "call" or "all"
  bool plan = false;                 // open the plan sheet for the selection
  bool intro = true;                 // the page may show its intro

  bool operator==(const OpenRequest&) const = default;
};

// The overview, no scope, no plan, intro shown. Pure.
OpenRequest open_request_default();
// The given screen, scope and plan, intro not shown. Pure.
OpenRequest open_request_new(std::string screen, std::optional<std::string> scope, bool plan);

// {"screen":..,"scope":.. or null,"plan":..,"intro":..}, compact. Pure.
void write_open_request(const OpenRequest& request, core::JsonWriter& out);
std::string open_request_json(const OpenRequest& request);

// The run as a new main window sees it: {"fresh":..,"scanning":..,
// "filesScanned":..,"open":{OpenRequest}}, compact. Pure.
std::string run_info_json(const service::ScanStateFlags& flags, const OpenRequest& request);

// The five JSON texts of the start-up globals.
struct StartupGlobals {
  std::string platform;  // a JSON string
  std::string snapshot;  // index_load's answer
  std::string settings;  // the settings' page form
  std::string run;       // run_info_json
  std::string update;    // the update state
};

// The start-up script: "window.__KESTU_PLATFORM__=...;window.__KESTU_SNAPSHOT__=
// '...';window.__KESTU_SETTINGS__=...;window.__KESTU_RUN__=...;
// window.__KESTU_UPDATE__=...;" with each text made safe to stand in a script
// (U+2028 and U+2029 escaped); the saved findings, megabytes, go as the
// shell's JSON text global, which the page parses when it takes them. Fails
// with the shell's text when one is not valid UTF-8. Pure.
std::expected<std::string, std::string> main_window_script(StartupGlobals globals);

// Shows the main window with `request`. An existing one is unminimized, shown
// and focused (failures ignored) and its page gets "kestu://open" with the
// request (a failure to send is the answer). Otherwise the policy becomes
// regular, the start-up script is built from the saved findings (for the
// first window of a normal start, those the setup step read, unless a scan
// finished since), the run flags, the settings and the update state, the window is created from the
// configured record "main" and focused, "window created" is traced, and the
// update check after an opening is started. Answers the shell's failure or a
// JSON text's. Main thread only; blocks for reading index.bin.
std::expected<void, std::string> open_main_window(App& app, const OpenRequest& request);

// The update check after a window opening: only once the update loop has
// started, a thread of the update service that waits the delay (5 s) and runs
// one check of the mode WindowOpen; the service's end stops and joins it.
// Returns at once. Any thread.
void update_check_at_open(App& app);

}  // namespace kestu::app
