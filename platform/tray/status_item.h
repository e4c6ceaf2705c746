// The menu-bar item on Linux desktops: a StatusNotifierItem exported on the
// session bus with GDBus, its menu exported with libdbusmenu (built as a GTK
// menu, so the same menu can also pop up at the pointer).
//
// Files:
//   status_item.h / status_item_linux.cpp   StatusItem, pixmap conversion
//
// The item registers with the desktop's StatusNotifierWatcher when one is on
// the bus (now or later); while none is, nothing shows it and `registered`
// answers false. A left click arrives as the item's Activate(x, y) call with
// the pointer's screen position, a right click as ContextMenu(x, y) or as the
// host opening the exported menu.
//
// Threads: create, every member and every callback run on the main thread
// (the one running the default GLib main context, after gtk_init).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform::tray {

// width x height pixels of 8-bit red, green, blue, alpha.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The same pixels as StatusNotifierItem pixmaps carry them: ARGB32 in network
// byte order (alpha, red, green, blue per pixel). Pure.
std::vector<std::uint8_t> rgba_to_argb_network(std::span<const std::uint8_t> rgba);

enum class EntryKind { Text, WithIcon, Separator };
struct Entry {
  EntryKind kind = EntryKind::Text;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<RgbaImage> icon;
};

struct StatusItemEvents {
  std::function<void(std::string_view id)> menu;   // an entry was chosen
  std::function<void(int x, int y)> activate;      // left click, screen pixels
  std::function<void(int x, int y)> context_menu;  // right click
  std::function<void()> menu_opened;               // the host is about to show the menu
  // The item is shown (true): a watcher took it and a host shows what the
  // watcher takes (a watcher that cannot tell about hosts counts as having
  // one); or it is not (false): no watcher, the watcher went, or it has no
  // host (also the first answer when the bus has no watcher). Each change once.
  std::function<void(bool registered)> registration;
};

struct StatusItemConfig {
  std::string id;       // "kestu"
  std::string title;    // the accessible label
  std::string tooltip;  // the tooltip's title
  RgbaImage icon;
  // A themed icon the desktop prefers to `icon` where it finds it: its name
  // (a "-symbolic" name is recoloured for the panel) and the folder holding
  // "<name>.svg". Empty: `icon` only.
  std::string icon_name;
  std::string icon_theme_path;
  // Drawn over the icon in its own colours; empty: nothing.
  RgbaImage overlay;
  std::vector<Entry> entries;
  StatusItemEvents events;
};

// Whether the desktop shows status items: a StatusNotifierWatcher owns its
// name on the session bus and, where it tells, a host has registered with it
// (IsStatusNotifierHostRegistered). False without a session bus or watcher.
// Starts no service. Blocks for at most a second per bus call; any thread.
bool status_notifier_host_present();

class StatusItem {
 public:
  // Connects to the session bus, takes the name
  // "org.kde.StatusNotifierItem-{pid}-{n}", exports the item at
  // "/StatusNotifierItem" and its menu at "/MenuBar", and starts watching for
  // the watcher. Fails with the bus's text when there is no session bus or
  // the name or an object cannot be taken. Blocks briefly on the bus.
  static std::expected<std::unique_ptr<StatusItem>, std::string> create(StatusItemConfig config);
  // Unexports both objects and gives the name back.
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Entry changes; unknown ids are ignored.
  void set_text(std::string_view id, std::string_view text);
  void set_enabled(std::string_view id, bool enabled);
  // Item changes, each announced with its New* signal when it changes.
  void set_tooltip(std::string_view text);
  void set_title(std::string_view text);
  void set_icon(const RgbaImage& icon);
  void set_icon_name(std::string_view name);
  void set_overlay(const RgbaImage& overlay);

  // A watcher has taken the item and a host shows it (see `registration`).
  bool registered() const;
  // Shows the menu at the pointer.
  void popup_menu();

  const std::string& bus_name() const;

  struct Impl;

 private:
  explicit StatusItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestu::platform::tray
