// Test support on a private session bus: a second connection that plays the
// desktop (a StatusNotifierWatcher of its own and a reader of the item), and
// calls that keep the main context running while they wait.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestu::platform::tray::test {

// Runs the default main context until `done` holds or 10 s have passed.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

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
  // the names it was given.
  bool start_watcher() {
    static constexpr const char* xml = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(xml, &error);
    static const GDBusInterfaceVTable vtable = {&Desktop::on_method, nullptr, nullptr, {}};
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

  std::vector<std::string> registered;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    static_cast<Desktop*>(data)->registered.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
};

}  // namespace kestu::platform::tray::test
