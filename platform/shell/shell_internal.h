// Internal to platform/shell: the state behind Shell and its windows. Every
// member is touched on the main thread only, except where a comment says so.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/shell/gobject.h"
#include "platform/shell/shell.h"

namespace kestu::platform::shell {

// What outlives a window for the channels and replies that still point at it.
// Shared with other threads only as an opaque reference; its fields are read
// and written on the main thread.
struct ViewSlot {
  std::string label;
  WebKitWebView* view = nullptr;  // null once the window is gone
  std::uint64_t generation = 0;   // pages committed so far; channels belong to one page
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;  // event name -> handler ids
};

struct Window {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;    // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;  // child of `window`
  GObjectPtr<WebKitUserContentManager> content;
  std::shared_ptr<ViewSlot> slot;
};

struct Shell::Impl {
  ShellOptions options;
  GObjectPtr<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  std::vector<std::unique_ptr<Window>> windows;  // in order of creation
  std::unique_ptr<Window> prepared;              // made ready by prepare_window, not yet created
  WindowConfig prepared_config;
  bool exiting = false;
  int exit_code = 0;
  std::shared_ptr<int> alive = std::make_shared<int>(0);  // expires with the shell, for queued work
  std::vector<guint> quit_signal_sources;                 // while the quit signals are watched

  // The quit signals (SIGTERM, SIGINT, SIGHUP) are watched on the main
  // loop from run() until an exit begins; then, and once unwatched, each
  // takes its default action again: it ends the process at once.
  void watch_quit_signals();
  void unwatch_quit_signals();
  void quit_signal(int signal);

  Window* find(std::string_view label) const;
  void request_exit(std::optional<int> code);
  void handle_exit_request(std::optional<int> code);
  void cleanup_before_exit();
  void drop_prepared();
  void window_destroyed(Window* window);
  std::expected<void, std::string> open_outside(std::string_view uri);
  std::expected<void, std::string> deliver_event(ViewSlot& slot, std::string_view event, const std::string& payload);
};

// Builds the window's web view with its own content manager (bridge, IPC
// handler) and connects its signals (web_view.cpp).
void attach_web_view(Window& window, const WindowConfig& config);
// Adds the start-up script, run after the bridge and before the page's own
// scripts on every load of a bundle page that starts after this call.
void add_start_script(Window& window, const std::string& init_script);
// Starts the view's web process now rather than at its first load.
void start_web_process(Window& window);
// Disconnects everything attach_web_view connected (the window is going).
void detach_web_view(Window& window);
// Registers the bundle scheme and automation on the shell's context.
void prepare_context(Shell::Impl& impl);

}  // namespace kestu::platform::shell
