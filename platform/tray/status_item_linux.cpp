/*
 * Exports one status item and its menu on the session bus and keeps track of whether a desktop
 * shows it. `create` connects, takes a bus name, exports the object, builds the menu and only then
 * watches for the watcher, whose arrival starts two asynchronous calls: one registers the item,
 * the other asks about hosts. Their answers meet in `update_shown`, which reports the combined
 * state through the registration event. Hosts read properties straight from the stored config, so
 * a setter changes the config first and emits a signal after it. Callbacks get a raw pointer to
 * Impl, so its destructor cancels, unsubscribes and disconnects before it frees anything.
 */
#include "platform/tray/status_item.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace kestu::platform::tray {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Serves both as the bus name and as the interface name in the calls, the property reads and the
// signal subscriptions.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The property types here must match the variants that `property` builds, and the interface name
// must match kItemInterface, which `emit` uses. `create` exports the first interface of this node.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Numbers the items of this process, so that two of them ask for different bus names.
std::atomic<int> g_items{0};

// Takes ownership of the error and frees it, so the caller must not use it afterwards. A null
// error, or one without a message, gives the fallback.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// Returns a new reference the caller must release, or null when the sizes are not positive or do
// not fit the data. A 16 x 16 image needs exactly 16 * 16 * 4 = 1024 bytes, with rows 64 bytes
// apart.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  // The bytes are copied here, and the pixbuf keeps its own reference to the copy, so neither the
  // image nor this reference has to outlive the call.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The desktop's session bus. A session without one (no address in the
// environment, no socket in the runtime folder) gets none: GLib would
// otherwise start a bus of its own through dbus-launch, a process start on
// every call, for a bus no desktop shows items from.
GDBusConnection* session_bus(GError** error) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as missing, here and for the runtime folder.
  const bool addressed = address != nullptr && *address != '\0';
  std::error_code ec;
  // The error code overload keeps a missing or unreadable path from throwing; it simply counts as
  // no socket.
  const bool socket =
      runtime != nullptr && *runtime != '\0' && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
  if (!addressed && !socket) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no bus address and no bus in the runtime folder");
    return nullptr;
  }
  // The connection is shared within the process and comes with a reference for the caller, who
  // must unref it and not close it.
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
}

}  // namespace

std::vector<std::uint8_t> rgba_to_argb_network(std::span<const std::uint8_t> rgba) {
  // Bytes after the last whole pixel are dropped: 10 input bytes give 8 output bytes, and the loop
  // runs for i = 0 and 4 only.
  std::vector<std::uint8_t> out(rgba.size() - rgba.size() % 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // Alpha moves to the front and the colours shift by one: 1, 2, 3, 4 becomes 4, 1, 2, 3.
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

bool status_notifier_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = session_bus(&error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  constexpr int kTimeoutMs = 1000;
  // Asking the bus daemon for an owner does not start the watcher, which a call to the watcher's
  // own name could do. A failed call leaves `has_owner` false.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  gboolean has_owner = FALSE;
  if (owner != nullptr) {
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
  }
  // GLib expects an empty error slot for each call, so it is cleared before the property read
  // reuses it.
  g_clear_error(&error);
  bool present = has_owner != FALSE;
  if (present) {
    // A watcher that cannot tell about hosts counts as showing the items.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      // Only a boolean answer can overrule the presence found above; a failed call or a value of
      // another type leaves it true.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value) != FALSE;
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return present;
}

// Holds the state and the GLib objects of one item. Its address is the user data of the callbacks,
// so it must stay in place while any of them can run. The destructor also copes with an Impl that
// `create` gave up on halfway, which is why it checks each handle first.
struct StatusItem::Impl {
  StatusItemConfig config;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint watch_id = 0;
  GCancellable* cancel = nullptr;
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  GtkWidget* menu = nullptr;
  // Widgets by entry id, borrowed from `menu`, which owns them. The transparent comparison lets
  // the setters look up a string_view without building a string.
  std::map<std::string, GtkWidget*, std::less<>> entries;
  // Shown: the watcher took the item and a host shows what it takes.
  enum class Answer : std::uint8_t { pending, yes, no };
  // `taken` and `host` start again at pending whenever a watcher appears or goes, so answers of an
  // earlier watcher are not combined with those of the next.
  Answer taken = Answer::pending;  // by the watcher
  Answer host = Answer::pending;   // a host shows what the watcher takes
  bool told = false;               // the first registration event was given
  guint host_signals[2] = {0, 0};
  bool registered = false;

  // Returns a floating variant that the caller's container or GDBus takes over. An image without
  // pixels gives an empty list rather than one entry of size zero.
  GVariant* pixmaps(const RgbaImage& image) const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!image.rgba.empty()) {
      std::vector<std::uint8_t> argb = rgba_to_argb_network(image.rgba);
      // Copies the bytes into the variant, so the local vector may go out of scope.
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, data);
    }
    return g_variant_builder_end(&list);
  }

  // Builds the current value from the config on each read, so nothing has to be refreshed after a
  // setter. Names without a case of their own get an empty string, so a new property of another
  // type needs its own line here.
  GVariant* property(const char* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(config.id.c_str());
    if (n == "Title") return g_variant_new_string(config.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(config.icon);
    if (n == "IconName") return g_variant_new_string(config.icon_name.c_str());
    if (n == "IconThemePath") return g_variant_new_string(config.icon_theme_path.c_str());
    if (n == "OverlayIconPixmap") return pixmaps(config.overlay);
    if (n == "AttentionIconPixmap") return pixmaps({});
    if (n == "ToolTip") {
      // The four fields are icon name, icon pixmaps, title and text; the config's tooltip goes in
      // as the title. The @ inserts the ready-made list as it is.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), config.tooltip.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the overlay and attention names: pixmaps only
  }

  // Broadcasts a signal without arguments. The new value is not part of it: a host has to read the
  // property again, so the config must already hold the change.
  void emit(const char* signal) const {
    if (bus != nullptr)
      g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  void set_registered(bool now) {
    // `registered` starts out false, so without `told` a first answer of false would look like no
    // change and would not be reported.
    if (told && registered == now) return;
    told = true;
    registered = now;
    if (config.events.registration) config.events.registration(now);
  }

  // Decided once both answers are in, or either is no.
  void update_shown() {
    // With `taken` yes and `host` still pending neither branch runs and the last report stands; a
    // single no is enough to report false without waiting for the other answer.
    if (taken == Answer::yes && host == Answer::yes) {
      set_registered(true);
    } else if (taken == Answer::no || host == Answer::no) {
      set_registered(false);
    }
  }

  void stop_host_signals() {
    // Zeroing each id makes a second call harmless; both watcher callbacks and the destructor call
    // this.
    for (guint& id : host_signals) {
      if (id != 0 && bus != nullptr) g_dbus_connection_signal_unsubscribe(bus, id);
      id = 0;
    }
  }

  // Asks the watcher whether a host has registered with it; the answer
  // arrives on the main context. A watcher that cannot tell counts as one
  // with a host, as status_notifier_host_present has it.
  void ask_host() {
    // Passes `cancel` so that the destructor can call off the answer.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel, &Impl::on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Must come before any use of `data`: after a cancel the Impl may already be freed when this
    // runs.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the item is gone
    }
    auto* self = static_cast<Impl*>(data);
    // Stays true when the call fails or the value is not a boolean.
    bool present = true;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value) != FALSE;
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    self->host = present ? Answer::yes : Answer::no;
    self->update_shown();
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
    // The signal only prompts a new question. One host leaving does not mean that none is left, so
    // the watcher's own property decides.
    static_cast<Impl*>(data)->ask_host();
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view m = method;
    if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate") {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      // Answers before the event runs, so the calling host does not wait for whatever the handler
      // does. The call also uses up the invocation, so each path may answer just once.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // SecondaryActivate is acknowledged above but raises no event.
      if (m == "Activate" && self->config.events.activate) self->config.events.activate(x, y);
      if (m == "ContextMenu" && self->config.events.context_menu) self->config.events.context_menu(x, y);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    return static_cast<Impl*>(data)->property(name);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // As in on_host_answer, a cancelled call must return before `data` is touched.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the item is gone
    }
    auto* self = static_cast<Impl*>(data);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
    // The pointer is only compared with null here, its reference being gone already. Any reply
    // counts as taken, any error as refused.
    self->taken = reply != nullptr ? Answer::yes : Answer::no;
    self->update_shown();
  }

  // Runs when a watcher is on the bus, whether it was there at the start or came later, so a
  // restarted watcher gets the item registered again.
  static void on_watcher(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A host that comes or goes later changes whether the item is shown.
    self->stop_host_signals();
    // Subscribes before asking, so a host that comes or goes while the question is under way leads
    // to another one. The subscription names the owner found now, which is why the old ones are
    // dropped first.
    const char* members[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    for (int i = 0; i < 2; ++i) {
      self->host_signals[i] =
          g_dbus_connection_signal_subscribe(connection, owner, kWatcherName, members[i], kWatcherPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_host_signal, self, nullptr);
    }
    self->taken = Answer::pending;
    self->host = Answer::pending;
    self->ask_host();
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel, &Impl::on_registered, self);
  }

  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->stop_host_signals();
    // With both answers pending update_shown would report nothing, so false is set directly below.
    self->taken = Answer::pending;
    self->host = Answer::pending;
    // Also the first answer when no watcher is on the bus at all.
    self->set_registered(false);
  }

  // Receives the activation of an entry's GTK item and passes on the id stored with that item. The
  // text belongs to the item, so a handler that wants to keep it must copy it.
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestu-id"));
    if (id != nullptr && self->config.events.menu) self->config.events.menu(id);
  }

  static void on_about_to_show(DbusmenuMenuitem*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->config.events.menu_opened) self->config.events.menu_opened();
  }

  // Builds the GTK menu first and derives the exported one from it, so both come from the same
  // widgets. Runs once, after the bus objects are in place.
  void build_menu() {
    menu = gtk_menu_new();
    // Turns the floating reference into one this Impl owns; the destructor gives it back after
    // destroying the widget.
    g_object_ref_sink(menu);
    for (const Entry& entry : config.entries) {
      GtkWidget* item = nullptr;
      if (entry.kind == EntryKind::Separator) {
        item = gtk_separator_menu_item_new();
      } else if (entry.kind == EntryKind::WithIcon && entry.icon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        item = gtk_image_menu_item_new_with_label(entry.text.c_str());
        // An icon with unusable pixels leaves an entry with its label only. The image holds its
        // own reference, so ours is released below.
        if (GdkPixbuf* pixbuf = pixbuf_of(*entry.icon)) {
          gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(pixbuf));
          // Shows the icon even where the desktop's settings turn images in menus off.
          gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
          g_object_unref(pixbuf);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
      }
      gtk_widget_set_sensitive(item, entry.enabled);
      // An entry without an id can neither report a choice nor be changed later. If two entries
      // share an id, both report it, but emplace keeps the first, so the setters reach only that
      // one.
      if (!entry.id.empty()) {
        // The item owns this copy of the id and frees it with itself.
        g_object_set_data_full(G_OBJECT(item), "kestu-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_activate), this);
        entries.emplace(entry.id, item);
      }
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The parser follows later changes of the widgets, so set_text and set_enabled need to touch
    // only the GTK items.
    root = dbusmenu_gtk_parse_menu_structure(menu);
    server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server, root);
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(&Impl::on_about_to_show), this);
  }

  ~Impl() {
    // Comes first: calls still under way then end as cancelled, and their callbacks return without
    // using this object.
    if (cancel != nullptr) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    stop_host_signals();
    // The handlers carry `this`, and the widgets must still exist to be disconnected, so this
    // happens before the menu is destroyed.
    if (root != nullptr) g_signal_handlers_disconnect_by_data(root, this);
    for (auto& [id, item] : entries) g_signal_handlers_disconnect_by_data(item, this);
    if (server != nullptr) g_object_unref(server);
    if (root != nullptr) g_object_unref(root);
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (bus != nullptr) {
      // The connection is shared and may outlive this item, so the object and the name are given
      // back explicitly instead of being left to the connection's end.
      if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
      // Empty when `create` never got as far as a name or found it taken; there is nothing to
      // release then.
      if (!bus_name.empty()) {
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               -1, nullptr, nullptr, nullptr);
      }
      // The release above waits for no reply, so this makes sure that it has been written out
      // before our reference goes.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
  }
};

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusItem::~StatusItem() = default;

std::expected<std::unique_ptr<StatusItem>, std::string> StatusItem::create(StatusItemConfig config) {
  // Each early return below drops this pointer, and the Impl destructor undoes the steps taken so
  // far.
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  GError* error = nullptr;
  impl->bus = session_bus(&error);
  if (impl->bus == nullptr) return std::unexpected("no session bus: " + error_text(error, "unknown error"));

  // Process 4242 asks for "org.kde.StatusNotifierItem-4242-1" for its first item and ends in -2
  // for the next.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_items);
  GVariant* reply =
      g_dbus_connection_call_sync(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", impl->bus_name.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return std::unexpected("the bus name was refused: " + error_text(error, "unknown error"));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1 /* primary owner */) {
    // Keeps the destructor from asking to release a name this item does not own.
    impl->bus_name.clear();
    return std::unexpected(std::string("the bus name is taken"));
  }

  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (impl->node == nullptr) return std::unexpected(error_text(error, "bad interface description"));
  static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_get, nullptr, {}};
  impl->object_id = g_dbus_connection_register_object(impl->bus, kItemPath, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &error);
  if (impl->object_id == 0) return std::unexpected("the item was not exported: " + error_text(error, "unknown error"));

  impl->build_menu();
  // Must exist before the watch starts, since on_watcher hands it to both of its calls.
  impl->cancel = g_cancellable_new();
  // Comes last, so that a watcher hears of the item only when its object and menu can be read. The
  // callbacks arrive through the main context, so the first registration event comes after
  // `create` has returned.
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Impl::on_watcher, &Impl::on_watcher_gone, impl.get(), nullptr);
  // Moving the unique_ptr leaves the Impl at the same address, so the pointers handed out above
  // stay valid.
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(impl)));
}

void StatusItem::set_text(std::string_view id, std::string_view text) {
  auto it = impl_->entries.find(id);
  if (it == impl_->entries.end()) return;
  const std::string label(text);
  // An unchanged label is left alone, which spares the exported menu a needless update.
  if (label != gtk_menu_item_get_label(GTK_MENU_ITEM(it->second))) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
  }
}

void StatusItem::set_enabled(std::string_view id, bool enabled) {
  auto it = impl_->entries.find(id);
  if (it != impl_->entries.end() && gtk_widget_get_sensitive(it->second) != enabled) {
    gtk_widget_set_sensitive(it->second, enabled);
  }
}

void StatusItem::set_tooltip(std::string_view text) {
  if (impl_->config.tooltip == text) return;
  impl_->config.tooltip = text;
  impl_->emit("NewToolTip");
}

void StatusItem::set_title(std::string_view text) {
  if (impl_->config.title == text) return;
  impl_->config.title = text;
  impl_->emit("NewTitle");
}

// Stores and announces the icon without comparing, so a repeated call with the same pixels sends
// the signal again.
void StatusItem::set_icon(const RgbaImage& icon) {
  impl_->config.icon = icon;
  impl_->emit("NewIcon");
}

void StatusItem::set_icon_name(std::string_view name) {
  if (impl_->config.icon_name == name) return;
  impl_->config.icon_name = name;
  // Shares NewIcon with set_icon, as name and pixmap describe the same icon. The theme folder
  // stays the one given to `create`.
  impl_->emit("NewIcon");
}

void StatusItem::set_overlay(const RgbaImage& overlay) {
  // The width is compared too because equal bytes can form different shapes: 8 bytes are a 2 x 1
  // or a 1 x 2 image. With the same bytes and width, the height follows.
  if (impl_->config.overlay.rgba == overlay.rgba && impl_->config.overlay.width == overlay.width) return;
  impl_->config.overlay = overlay;
  impl_->emit("NewOverlayIcon");
}

// The state last reported, which is false until the first answers are in.
bool StatusItem::registered() const { return impl_->registered; }

// Without an event of its own to pass, GTK falls back on the event it is currently handling.
void StatusItem::popup_menu() { gtk_menu_popup_at_pointer(GTK_MENU(impl_->menu), nullptr); }

const std::string& StatusItem::bus_name() const { return impl_->bus_name; }

}  // namespace kestu::platform::tray
