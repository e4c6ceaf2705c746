// Test support on a private session bus (testing/run_under_xvfb.sh --bus): a
// connection of its own that plays the desktop (a StatusNotifierWatcher and a
// reader of status items and their menus), and waits that keep the default
// main context running. Header only: the test binaries that include it link GIO.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestu::testing {

// Runs the default main context until `done` holds (true) or `limit` has
// passed (false); rests a millisecond whenever nothing was ready.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One row at the top of a status item's menu, as the desktop reads it.
struct MenuRow {
  int id = 0;
  std::string label;
  bool enabled = true;
  std::string type;  // "separator", or empty for a plain entry
};

// A connection of its own to the session bus, as another program would have.
class Desktop {
 public:
  Desktop() {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      g_clear_error(&error);
      return;
    }
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    g_clear_error(&error);
  }
  ~Desktop() {
    stop_watcher();
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  GDBusConnection* bus() const { return bus_; }

  // Takes the watcher's name and answers RegisterStatusNotifierItem, keeping
  // the names it was given. With `host`, the watcher also tells whether a host
  // has registered with it (IsStatusNotifierHostRegistered, changed by
  // set_host); without, it cannot tell, as some watchers.
  bool start_watcher(std::optional<bool> host = std::nullopt) {
    static constexpr const char* plain = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    static constexpr const char* telling = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <signal name="StatusNotifierHostRegistered"/>
        <signal name="StatusNotifierHostUnregistered"/>
      </interface></node>)xml";
    host_ = host;
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(host ? telling : plain, &error);
    static const GDBusInterfaceVTable vtable = {&Desktop::on_method, &Desktop::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, &error);
    g_clear_error(&error);
    bool owned = false;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
    if (reply != nullptr) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;
      g_variant_unref(reply);
    }
    return object_ != 0 && owned;
  }

  // A host registers with the watcher (true) or goes (false), announced with
  // the watcher's signal. Only for a watcher started with a host answer.
  void set_host(bool present) {
    host_ = present;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  void stop_watcher() {
    if (object_ != 0) {
      g_dbus_connection_unregister_object(bus_, object_);
      object_ = 0;
      GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", "org.kde.StatusNotifierWatcher"));
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (node_ != nullptr) {
      g_dbus_node_info_unref(node_);
      node_ = nullptr;
    }
  }

  // Calls a method and runs the main context until the answer; none on failure.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) {
    struct Wait {
      GVariant* reply = nullptr;
      bool done = false;
    } wait;
    g_dbus_connection_call(
        bus_, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          w->done = true;
        },
        &wait);
    pump_until([&] { return wait.done; });
    return wait.reply;
  }

  // The item's property `name` (org.kde.StatusNotifierItem on
  // /StatusNotifierItem) of the item on bus name `item`, unboxed; none when it
  // did not answer. The caller unrefs it.
  GVariant* item_property(const std::string& item, const char* name) {
    GVariant* reply = call(item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }

  // The rows at the top of the menu (com.canonical.dbusmenu on /MenuBar) of
  // the item on bus name `item`, in order; none when it did not answer.
  std::vector<MenuRow> menu_rows(const std::string& item) {
    std::vector<MenuRow> rows;
    GVariant* reply = call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return rows;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuRow row;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
      rows.push_back(row);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
  }

  // The id of the first top row labelled `label`; none when no row has it.
  std::optional<int> menu_row_id(const std::string& item, std::string_view label) {
    for (const MenuRow& row : menu_rows(item)) {
      if (row.label == label) return row.id;
    }
    return std::nullopt;
  }

  // Picks row `id` of the item's menu as a desktop does (the "clicked"
  // event) and waits for the answer; an item whose program ends on the click
  // may not answer.
  void click_menu_row(const std::string& item, int id) {
    GVariant* reply = call(item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
  }

  // The bus names of the items that asked the watcher to show them, in order.
  std::vector<std::string> registered;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    static_cast<Desktop*>(data)->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer data) {
    return g_variant_new_boolean(static_cast<Desktop*>(data)->host_.value_or(true));
  }

  GDBusConnection* bus_ = nullptr;
  std::optional<bool> host_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
};

}  // namespace kestu::testing
