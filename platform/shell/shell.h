// The window shell: our own small shell on GTK 3 and WebKitGTK 4.1.
//
// Files:
//   shell.h / shell.cpp        Shell: the event loop and exit requests, windows made
//                              from a window record and found by label, monitors,
//                              events to pages, dialogs, opening outside addresses
//   web_view.cpp               one window's web view: the bundle scheme, the
//                              navigation lock, the IPC message handler, channels,
//                              event listeners, script dialogs (internal)
//   bridge.h / bridge.cpp      the page-side bridge script (`__KESTU_IPC__`)
//   ipc.h / ipc.cpp            Call, Reply, Channel: what the dispatcher sees
//   access.h / access.cpp      the per-window permission table and its check
//   navigation.h / .cpp        bundle addresses and where a window may go
//   script_text.h / .cpp       JSON and strings made safe to inline into scripts
//   main_thread.h / .cpp       post_to_main: how other threads reach GTK
//   single_instance.h /        one running instance per user: a private Unix
//     single_instance_linux.cpp  socket that takes over the start of a second process
//   gobject.h                  owners for GLib objects (internal)
//
// Flow of one call: the page calls `__KESTU_IPC__.invoke(cmd, args)`; the
// window's script message handler (main thread) checks that the view shows a
// bundle page, asks the PermissionCheck with the window's label, handles the
// shell's own three operations (event listen/unlisten, window dragging) or
// hands a Call to the Dispatcher; the Reply, answered from any thread, is posted
// back to the main thread and resolves or rejects the page's promise. Channel
// messages and events travel the other way through evaluated scripts.
//
// Threads: every function of Shell must be called on the main thread (the one
// that created the Shell and runs `run`), unless its comment says otherwise.
// Other threads reach it through post_to_main; Channel and Reply may be used
// from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/access.h"
#include "platform/shell/gl_renderer.h"
#include "platform/shell/ipc.h"
#include "platform/shell/main_thread.h"

namespace kestu::platform::shell {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

// A window record: everything the shell needs to build one window. The shell
// never creates a window by itself; the program asks with create_window.
struct WindowConfig {
  std::string label;              // the name the window is found and addressed by
  std::string url;                // a page of the bundle, relative to its root ("index.html")
  std::string title;              // the window title
  int width = 800, height = 600;  // initial content size in logical pixels
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;  // fixed position; none lets `center` or the system decide
  bool center = false;      // centred on the screen when first shown
  bool resizable = true;
  bool decorations = true;  // system frame and window buttons
  bool visible = true;      // shown when created
  bool focus = true;        // takes focus when shown
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;       // also kept out of pagers and window switchers
  bool sticky = false;             // shown on every workspace
  std::optional<Rgba> background;  // window and web view colour before the page paints
  bool operator==(const WindowConfig&) const = default;
};

// One file of the page bundle as the scheme handler serves it. `bytes` must
// stay valid for the life of the shell (the bundle is never written).
struct Asset {
  std::string_view bytes;
  std::string_view content_type;  // sent as is: "text/html", "text/javascript", "font/woff2", ...
};

// The page bundle, served under "kestu://localhost/". The shell maps the
// request path ("/" becomes "/index.html") and asks `find`; a path it does
// not know gets a 404 answer. Every "text/html" answer carries
// `content_security_policy` (when not empty) as its Content-Security-Policy
// header. `find` is called on the main thread.
struct PageBundle {
  std::function<std::optional<Asset>(std::string_view path)> find;
  std::string content_security_policy;
};

enum class PageLoad { Started, Finished };

enum class WindowEventKind { Focused, Unfocused, Destroyed };
struct WindowEvent {
  std::string window;  // label
  WindowEventKind kind;
};

enum class ExitAnswer { Allow, Prevent };

// WebDriver automation: only for test runs that opt in. When allowed, every
// web view is built as controlled by automation, and a WebDriver session that
// asks for a new browsing context gets the view of `automation_window`.
enum class Automation { Off, Allowed };

struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;                      // geometry in logical pixels
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels and docks
  int scale = 1;                                                // device pixels per logical pixel
  bool primary = false;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // position of the frame, size of the content
};

struct ShellOptions {
  PageBundle bundle;
  // Asked for every call before anything runs; a call it refuses is answered
  // with its text. Without one, every call is refused.
  PermissionCheck permit;
  // Gets every call the shell does not handle itself.
  Dispatcher dispatch;
  // Every page load of every window: started, then finished.
  std::function<void(std::string_view window, std::string_view uri, PageLoad)> on_page_load;
  // An exit was requested (code absent: the shell's own request, as when the
  // last window closed). Without a handler every exit goes ahead.
  std::function<ExitAnswer(std::optional<int> code)> on_exit_requested;
  // The loop is ending with `code`; windows still exist. Runs once.
  std::function<void(int code)> on_exit;
  // Focus changes and destruction of every window.
  std::function<void(const WindowEvent&)> on_window_event;
  // SIGTERM, SIGINT or SIGHUP arrived while `run` runs and no exit has begun:
  // called with the signal on the main thread, right before the shell
  // requests an exit with code 0 (see Shell::run).
  std::function<void(int signal)> on_quit_signal;
  // Opens an outside address (http, https, mailto, tel) with the user's
  // default application; without one, g_app_info_launch_default_for_uri.
  std::function<void(std::string_view uri)> open_outside;
  Automation automation = Automation::Off;
  std::string automation_window = "main";
};

// How the web processes the shell starts run JavaScriptCore's collector: full
// collections only, and a heap that grows by half of what is live, from
// 8 MB, before the next one (why: shell.cpp).
std::span<const EnvSetting> page_collection_settings();

// The web processes inherit this process's environment: this sets each of
// page_collection_settings() in it unless the environment holds that
// variable already (a value the user set stands), and answers the names it
// set. Call first in main, before any other thread starts (setenv is not
// thread-safe); Shell::create calls it too. Later calls set nothing and
// answer the same names. Main thread.
const std::vector<std::string>& collect_page_garbage();

// The names this process set in its own environment for itself and its web
// processes (the GL switches of gl_renderer.h and the collection settings
// above), so that programs it starts for the user start without them. Sets
// nothing. Any thread.
std::vector<std::string> own_environment();

class Shell {
 public:
  // Initialises GTK and the shell's web context (ephemeral: nothing is written
  // to the user's cache or data folders). Where the views will draw in
  // software, the process first keeps the GL driver out (gl_renderer.h); its
  // web processes collect page garbage in full and soon (collect_page_garbage).
  // Fails when there is no display or a shell exists already in this process.
  // The calling thread becomes the main thread.
  static std::expected<std::unique_ptr<Shell>, std::string> create(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs `setup` once, then the event loop until an exit goes ahead; answers the
  // exit code. A failing setup writes "Failed to setup app: " and its text to
  // standard error and answers 101 without running the loop. Blocks.
  // From its start until an exit begins, SIGTERM, SIGINT and SIGHUP are taken
  // on the loop (one arriving during `setup` once the loop runs): the first
  // requests an exit with code 0, as a quit does; once an exit has begun,
  // however it began, each of them ends the process at once (its default
  // action). A signal the process was started to ignore stays ignored. Child
  // processes start with the default actions all the same.
  int run(const std::function<std::expected<void, std::string>(Shell&)>& setup);

  // Requests the end of the loop, with an exit code or without one (absent
  // means 0 if the exit goes ahead). The request is handled from the loop
  // soon after this returns: on_exit_requested may prevent it; otherwise
  // on_exit runs, then cleanup_before_exit, and `run` returns. Ctrl+Q in any
  // window requests an exit with code 0; closing the last window requests one
  // without a code.
  void request_exit(std::optional<int> code = std::nullopt);

  // Destroys every window (without further exit requests). Safe to call again.
  void cleanup_before_exit();

  // The default icon of every window: `rgba` holds width × height pixels of
  // 8-bit red, green, blue, alpha. Ignored when the sizes do not match.
  void set_default_icon(std::span<const std::uint8_t> rgba, int width, int height);

  // Builds the window from its record, with `init_script` run before the
  // page's own scripts on every load of a bundle page (also after a reload).
  // Fails when the label is taken or the record's url is not a bundle page.
  // When a window with the same record was prepared (prepare_window), that
  // one is taken over: its start-up script is added before its page loads.
  std::expected<void, std::string> create_window(const WindowConfig& config, std::string init_script);

  // Makes ready, unseen, the window a later create_window with the same
  // record will create: the toplevel, its web view and the web process
  // behind it, whose start takes longest. Nothing is shown or loaded, and
  // no window exists until create_window (has_window answers false); the
  // program may do its own work meanwhile while the web process starts.
  // One window at a time: a record that create_window could not use, or
  // a second preparation while one waits, is ignored. A create_window for
  // the same label with another record drops the prepared window.
  void prepare_window(const WindowConfig& config);

  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in order of creation
  // False for a window that does not exist.
  bool is_visible(std::string_view label) const;
  bool is_iconified(std::string_view label) const;
  // Whether the window has the keyboard focus (its toplevel is active).
  bool has_focus(std::string_view label) const;
  // Whether the window is on the current workspace: true or false where the
  // window manager says (X11 with EWMH; a window on every workspace is on the
  // current one), none where it cannot be told (another display system, no
  // window manager, no such window).
  std::optional<bool> on_current_workspace(std::string_view label) const;
  std::optional<WindowGeometry> geometry(std::string_view label) const;

  // Window actions; each fails with "No window is labelled {label}." when
  // there is none.
  std::expected<void, std::string> unminimize(std::string_view label);
  std::expected<void, std::string> show(std::string_view label);
  std::expected<void, std::string> hide(std::string_view label);
  std::expected<void, std::string> focus(std::string_view label);
  std::expected<void, std::string> move(std::string_view label, int x, int y);
  // As if the user closed it: the window is destroyed.
  std::expected<void, std::string> close(std::string_view label);

  std::vector<Monitor> monitors() const;

  // Sends an event to the listeners of every window, or of one window. The
  // payload is JSON text; fails when it is not valid UTF-8 (nothing is sent),
  // or for emit_to when there is no such window. Windows without a listener
  // for `event` get nothing.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json);
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json);

  // Shows the native choose-a-folder dialog over the window `parent` (or none)
  // and answers the chosen folder's absolute path, or none when cancelled.
  // Returns at once; `done` runs later on the main thread.
  void pick_folder(std::string_view parent, std::string title,
                   std::function<void(std::optional<std::filesystem::path>)> done);

  // Opens an http, https, mailto or tel address with the default application
  // (through ShellOptions::open_outside); other addresses are refused.
  std::expected<void, std::string> open_outside(std::string_view uri);

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestu::platform::shell
