// Run events: what the program does when an exit is requested, when the main
// window gains focus or is destroyed, when the desktop asks it to reopen, and
// when it ends.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/app.h"
#include "platform/shell/shell.h"

namespace kestu::app {

namespace run_event {
// An exit was asked for; no code: the shell's own request (last window closed).
struct ExitRequested {
  std::optional<int> code;
};
// A window gained (true) or lost (false) focus.
struct Focused {
  std::string window;
  bool focused = true;
};
struct Destroyed {
  std::string window;
};
// The desktop asked the running program to show itself (no source on Linux
// yet); whether any of its windows is visible now.
struct Reopen {
  bool has_visible_window = false;
};
// The event loop is ending; the process ends after this.
struct Exit {};
}  // namespace run_event

using RunEvent = std::variant<run_event::ExitRequested, run_event::Focused, run_event::Destroyed, run_event::Reopen,
                              run_event::Exit>;

// Handles one run event; answers whether an exit request goes ahead (Allow for
// every other event).
//   - ExitRequested: Prevent when there is no code and the menu-bar item is up.
//   - Focused "main" (gained): the menu-bar item is refreshed.
//   - Destroyed "main": traces "window closed", drops the batch channel, and
//     with the menu-bar item up the policy becomes menu bar only.
//   - Reopen without a visible window: the main window opens (failure ignored).
//   - Exit: the icon decoders running are ended (platform::end_icon_decoders),
//     applies stop between items and the one running is waited for,
//     every scan still running is written down as quit, then, under the
//     restart-request lock, the program starts again when an installed update
//     asked for it, or a staged update is installed when the settings allow it
//     and nothing blocked a restart when the exit began (a clean stopped by the
//     exit still counts) nor blocks one now.
// Main thread only.
platform::shell::ExitAnswer handle_run_event(App& app, const RunEvent& event);

}  // namespace kestu::app
