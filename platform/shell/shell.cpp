#include "platform/shell/shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/shell/gl_renderer.h"
#include "platform/shell/navigation.h"
#include "platform/shell/script_text.h"
#include "platform/shell/shell_internal.h"

namespace kestu::platform::shell {

namespace {

// One shell per process: GTK has one main thread and one default context.
Shell::Impl* current = nullptr;

std::string no_window(std::string_view label) { return "No window is labelled " + std::string(label) + "."; }

// Runs `task` from the event loop soon, unless the shell has gone by then.
void queue(Shell::Impl& impl, std::function<void(Shell::Impl&)> task) {
  struct Queued {
    std::weak_ptr<int> alive;
    Shell::Impl* impl;
    std::function<void(Shell::Impl&)> task;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<Queued*>(data);
        if (!q->alive.expired()) q->task(*q->impl);
        return G_SOURCE_REMOVE;
      },
      new Queued{impl.alive, &impl, std::move(task)}, [](gpointer data) { delete static_cast<Queued*>(data); });
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_q) {
    window.shell->request_exit(0);
    return TRUE;
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (window.shell->options.on_window_event)
    window.shell->options.on_window_event({window.label, WindowEventKind::Focused});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (window.shell->options.on_window_event)
    window.shell->options.on_window_event({window.label, WindowEventKind::Unfocused});
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->window_destroyed(window);
}

void apply_background(GtkWidget* widget, const WindowConfig& config) {
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    return;
  }
  if (!config.background) return;
  const Rgba& c = *config.background;
  char css[160];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.red, c.green, c.blue,
                c.alpha / 255.0);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = config.max_width.value_or(G_MAXSHORT);
    geometry.max_height = config.max_height.value_or(G_MAXSHORT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

}  // namespace

// ---- Impl -------------------------------------------------------------------------

Window* Shell::Impl::find(std::string_view label) const {
  for (const auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void Shell::Impl::request_exit(std::optional<int> code) {
  if (exiting) return;
  queue(*this, [code](Impl& impl) { impl.handle_exit_request(code); });
}

void Shell::Impl::handle_exit_request(std::optional<int> code) {
  if (exiting) return;
  if (options.on_exit_requested && options.on_exit_requested(code) == ExitAnswer::Prevent) return;
  exiting = true;
  // The quit runs once: a signal from now on ends the process at once, should
  // the quit itself not end.
  unwatch_quit_signals();
  exit_code = code.value_or(0);
  if (options.on_exit) options.on_exit(exit_code);
  cleanup_before_exit();
  if (loop) g_main_loop_quit(loop);
}

namespace {
// What a logout, a shutdown, a task manager's End and a terminal send.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

void Shell::Impl::watch_quit_signals() {
  if (!quit_signal_sources.empty()) return;
  struct Watch {
    Impl* impl;
    int signal;
  };
  for (const int signal : kQuitSignals) {
    // One the process was started to ignore (nohup, a background job) stays
    // ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    quit_signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer data) -> gboolean {
          const auto* watch = static_cast<const Watch*>(data);
          watch->impl->quit_signal(watch->signal);
          return G_SOURCE_REMOVE;
        },
        new Watch{this, signal}, [](gpointer data) { delete static_cast<Watch*>(data); }));
  }
}

void Shell::Impl::unwatch_quit_signals() {
  // The last source of a signal gone, GLib gives the signal its default
  // action back.
  for (const guint source : std::exchange(quit_signal_sources, {})) g_source_remove(source);
}

void Shell::Impl::quit_signal(int signal) {
  unwatch_quit_signals();
  if (options.on_quit_signal) options.on_quit_signal(signal);
  request_exit(0);
}

void Shell::Impl::cleanup_before_exit() {
  const bool was_exiting = std::exchange(exiting, true);
  drop_prepared();
  while (!windows.empty()) gtk_widget_destroy(windows.back()->window);
  exiting = was_exiting;
}

void Shell::Impl::window_destroyed(Window* window) {
  g_signal_handlers_disconnect_by_data(window->window, window);
  detach_web_view(*window);
  const std::string label = window->label;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() != window) continue;
    // GTK is still destroying the widgets: free our record from the loop.
    auto* owned = it->release();
    windows.erase(it);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          delete static_cast<Window*>(data);
          return G_SOURCE_REMOVE;
        },
        owned, nullptr);
    break;
  }
  if (options.on_window_event) options.on_window_event({label, WindowEventKind::Destroyed});
  if (windows.empty() && !exiting) request_exit(std::nullopt);
}

std::expected<void, std::string> Shell::Impl::open_outside(std::string_view uri) {
  if (navigation_for(uri) != Navigation::OpenOutside)
    return std::unexpected("Only web, mail and phone addresses are opened outside Kestu.");
  if (options.open_outside) {
    options.open_outside(uri);
    return {};
  }
  const std::string text(uri);
  // The application opened is the user's, not ours: it starts without the
  // switches this process set for itself.
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  for (const std::string& name : own_environment()) g_app_launch_context_unsetenv(launch.get(), name.c_str());
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), launch.get(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected("Couldn't open " + text + ": " + (error ? error->message : "no application answered") + ".");
  }
  return {};
}

// ---- the web processes' environment ----------------------------------------------

// Why full collections only. JavaScriptCore collects in generations: an eden
// collection looks only at what was made since the last collection, and a
// full one comes when the script heap has grown by a share since the last
// full one. Every DOM node the page makes has a script wrapper, and a screen
// keeps its nodes while it is shown, so their wrappers live through an eden
// collection and join the old generation. Once the user leaves the screen
// they are garbage that only a full collection finds; but what they hold
// alive is mostly native memory (the nodes, their style and layout) that the
// script heap does not count, so the heap hardly grows, a full collection
// seldom comes (one against ten eden collections in a session of visits) and
// a page that rebuilds its screens as the user moves between sections keeps
// every screen it left: its web process grew about 2.5 MB a round of the
// sections, Settings and the plan sheet, never given back (+33 % after 30
// rounds). A shorter full-collection timer does not help: it still goes by
// the script heap alone. With full collections only, every collection looks
// at the whole heap and a screen left behind goes at the next one: no climb,
// and the longest list scrolled 30 times ends where it started (+0.2 %
// against +23 %).
//
// Why a smaller heap growth. On a machine of 16 GB or more the engine lets a
// heap grow to about four times what the last collection left before the
// next one, and never collects below 32 MB: the page lives in some 8-10 MB,
// so up to 22 MB of garbage (and the native memory its wrappers hold) waited
// for the next collection, and what the web process held after a round of
// the sections swung by 3-10 % with when that collection last came (one
// Review and Cancel of the plan sheet alone makes some 4 MB). Letting the
// heap grow by half of what is live, and from 8 MB, keeps that garbage to a
// few MB: the same 30 rounds stay within 1-3 % of the size after the first
// visits. The cost, measured in the window in alternating runs, stays
// within the spread of runs: the frame after a section pill 78 and 85 ms in
// the median against 75 and 89 ms, the longest frame 35 and 39 ms against 36
// and 41 ms; the Projects list with 10,055 findings flung at 33-42 fps
// against 33-38 fps.
namespace {
constexpr EnvSetting kPageCollection[] = {
    {"JSC_useGenerationalGC", "0"},
    {"JSC_heapGrowthMaxIncrease", "0.5"},
    {"JSC_largeHeapSize", "8388608"},
};
std::atomic<const std::vector<std::string>*> collection_switches_set{nullptr};
}  // namespace

std::span<const EnvSetting> page_collection_settings() { return kPageCollection; }

const std::vector<std::string>& collect_page_garbage() {
  static const std::vector<std::string> set = set_unless_present(kPageCollection);
  collection_switches_set.store(&set, std::memory_order_release);
  return set;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> names = gl_switches_set();
  if (const auto* collection = collection_switches_set.load(std::memory_order_acquire))
    names.insert(names.end(), collection->begin(), collection->end());
  return names;
}

// ---- Shell ------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Shell::~Shell() {
  impl_->unwatch_quit_signals();
  impl_->cleanup_before_exit();
  impl_->alive.reset();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  current = nullptr;
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
  if (current) return std::unexpected("A window shell exists already in this process.");
  // Before GTK and WebKit look for a GL display they would not use, and
  // before the web context starts a web process.
  (void)keep_gl_out_of_process();
  (void)collect_page_garbage();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("Couldn't open a display for the window shell.");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->context.reset(webkit_web_context_new_ephemeral());
  // Not the document viewer model yet: it turns WebKit's memory cache off, so
  // every file a page preloads would be fetched a second time when used. The
  // first call from a page turns it off (web_view.cpp).
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The web process keeps WebKit's own memory-pressure settings. A lower limit
  // or a shorter poll costs frames: each poll reads /proc/self/smaps on the
  // page's thread (some 20 ms here), and past the strict threshold every poll
  // drops all compiled script.
  prepare_context(*impl);
  current = impl.get();
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

int Shell::run(const std::function<std::expected<void, std::string>(Shell&)>& setup) {
  // A quit signal during the setup is taken once the loop runs.
  if (!impl_->exiting) impl_->watch_quit_signals();
  if (setup) {
    if (auto ready = setup(*this); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      return 101;
    }
  }
  if (!impl_->exiting) {
    if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl_->loop);
  }
  return impl_->exit_code;
}

void Shell::request_exit(std::optional<int> code) { impl_->request_exit(code); }

void Shell::cleanup_before_exit() { impl_->cleanup_before_exit(); }

void Shell::set_default_icon(std::span<const std::uint8_t> rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf.get());
}

namespace {

// The toplevel and its web view as the record describes them; nothing is
// connected to the toplevel, loaded or shown yet.
std::unique_ptr<Window> build_window(Shell::Impl& impl, const WindowConfig& config) {
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.shell = &impl;
  window.label = config.label;
  window.slot = std::make_shared<ViewSlot>();
  window.slot->label = config.label;

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  apply_size_limits(gtk_window, config);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar);
  if (config.sticky) gtk_window_stick(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, config.focus);
  if (config.x && config.y) {
    gtk_window_move(gtk_window, *config.x, *config.y);
  } else if (config.center) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  apply_background(window.window, config);

  attach_web_view(window, config);
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  return owned;
}

// Why create_window would refuse the record, if it would.
std::optional<std::string> unusable(const WindowConfig& config) {
  if (config.label.empty()) return "A window needs a label.";
  if (config.url.find(':') != std::string::npos || navigation_for(bundle_url(config.url)) != Navigation::Stay)
    return "A window can only show a page of Kestu's own bundle.";
  return std::nullopt;
}

}  // namespace

void Shell::Impl::drop_prepared() {
  if (!prepared) return;
  detach_web_view(*prepared);
  gtk_widget_destroy(prepared->window);
  prepared.reset();
}

void Shell::prepare_window(const WindowConfig& config) {
  if (impl_->prepared || unusable(config) || impl_->find(config.label)) return;
  impl_->prepared = build_window(*impl_, config);
  impl_->prepared_config = config;
  start_web_process(*impl_->prepared);
}

std::expected<void, std::string> Shell::create_window(const WindowConfig& config, std::string init_script) {
  if (config.label.empty()) return std::unexpected("A window needs a label.");
  if (impl_->find(config.label)) return std::unexpected("A window labelled " + config.label + " exists already.");
  if (auto refused = unusable(config)) return std::unexpected(*refused);
  if (!is_valid_utf8(init_script)) return std::unexpected("The start-up script of a window must be UTF-8 text.");

  std::unique_ptr<Window> owned;
  if (impl_->prepared && impl_->prepared->label == config.label) {
    if (impl_->prepared_config == config) {
      owned = std::move(impl_->prepared);
    } else {
      impl_->drop_prepared();
    }
  }
  if (!owned) owned = build_window(*impl_, config);
  Window& window = *owned;
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  add_start_script(window, init_script);
  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key_press), &window);
  g_signal_connect(window.window, "focus-in-event", G_CALLBACK(on_focus_in), &window);
  g_signal_connect(window.window, "focus-out-event", G_CALLBACK(on_focus_out), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), &window);
  impl_->windows.push_back(std::move(owned));

  webkit_web_view_load_uri(window.view, bundle_url(config.url).c_str());
  gtk_widget_show(GTK_WIDGET(window.view));
  if (config.visible) {
    gtk_widget_show(window.window);
    if (config.focus) gtk_window_present(gtk_window);
  }
  return {};
}

bool Shell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : impl_->windows) labels.push_back(w->label);
  return labels;
}

bool Shell::is_visible(std::string_view label) const {
  const Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool Shell::is_iconified(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

bool Shell::has_focus(std::string_view label) const {
  const Window* w = impl_->find(label);
  return w && gtk_window_has_toplevel_focus(GTK_WINDOW(w->window));
}

std::optional<bool> Shell::on_current_workspace(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  const char* wm_property = "_NET_CURRENT_DESKTOP";
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(wm_property))) return std::nullopt;
  const guint32 desktop = gdk_x11_window_get_desktop(gdk_window);
  if (desktop == 0xFFFFFFFFu) return true;  // on every workspace
  return desktop == gdk_x11_screen_get_current_desktop(screen);
}

std::optional<WindowGeometry> Shell::geometry(std::string_view label) const {
  const Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  WindowGeometry g;
  gtk_window_get_position(GTK_WINDOW(w->window), &g.x, &g.y);
  gtk_window_get_size(GTK_WINDOW(w->window), &g.width, &g.height);
  return g;
}

std::expected<void, std::string> Shell::unminimize(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, std::string> Shell::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_widget_show(w->window);
  return {};
}

std::expected<void, std::string> Shell::hide(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_widget_hide(w->window);
  return {};
}

std::expected<void, std::string> Shell::focus(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, std::string> Shell::move(std::string_view label, int x, int y) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

std::expected<void, std::string> Shell::close(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

std::vector<Monitor> Shell::monitors() const {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    list.push_back({area.x, area.y, area.width, area.height, work.x, work.y, work.width, work.height,
                    gdk_monitor_get_scale_factor(monitor), gdk_monitor_is_primary(monitor) != FALSE});
  }
  return list;
}

std::expected<void, std::string> Shell::emit(std::string_view event, std::string_view payload_json) {
  auto payload = script_string(payload_json);
  if (!payload) return std::unexpected(payload.error());
  for (const auto& w : impl_->windows) {
    if (auto sent = impl_->deliver_event(*w->slot, event, *payload); !sent) return sent;
  }
  return {};
}

std::expected<void, std::string> Shell::emit_to(std::string_view label, std::string_view event,
                                                std::string_view payload_json) {
  Window* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label));
  auto payload = script_string(payload_json);
  if (!payload) return std::unexpected(payload.error());
  return impl_->deliver_event(*w->slot, event, *payload);
}

void Shell::pick_folder(std::string_view parent, std::string title,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
  Window* w = impl_->find(parent);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), w ? GTK_WINDOW(w->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  using Done = std::function<void(std::optional<std::filesystem::path>)>;
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
          if (path) chosen = std::filesystem::path(path.get());
        }
        (*static_cast<Done*>(data))(std::move(chosen));
        g_object_unref(dialog);
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::expected<void, std::string> Shell::open_outside(std::string_view uri) { return impl_->open_outside(uri); }

}  // namespace kestu::platform::shell
