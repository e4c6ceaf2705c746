// TrayHost: what the tray asks of the window shell, the status item and the
// rest of the program. The real program's host is in shell_host.h; tests use
// a fake. Every function is called on the main thread unless its comment says
// otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/panel_place.h"

namespace kestu::tray {

enum class FocusLost { No, Yes };
enum class PanelWindowEvent { FocusLost, Other };

enum class MouseButton { Left, Right, Other };
enum class ButtonState { Pressed, Released };
enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Pressed;
  IconRect rect;
};

enum class EntryKind { Text, WithIcon, Separator };
// One menu entry as it is created. `icon` names one of the risk images
// ("safe", "your_call", "careful") for entries with an icon.
struct MenuEntry {
  EntryKind kind = EntryKind::Text;
  std::string id;
  std::string text;
  bool enabled = true;
  std::string icon;
};

enum class ItemIcon { Plain, Notched };

// What the main window should show, as the tray asks for it; the program
// turns it into its open request (intro false).
struct OpenAsk {
  std::string screen;                // "overview", "settings"
  std::optional<std::string> scope;  // "safe", "call", "all"
  bool plan = false;

  bool operator==(const OpenAsk&) const = default;
};

// Whether the window "main" is on the current workspace: unknown counts as
// being there.
enum class Workspace { Current, Other, Unknown };

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // The status item ("kestu"). create: the entries in order, tooltip
  // "Kestu", the plain icon; the shell's text on failure.
  virtual bool item_exists() = 0;
  virtual std::expected<void, std::string> item_create(const std::vector<MenuEntry>& entries) = 0;
  virtual void item_remove() = 0;
  virtual void item_set_text(std::string_view id, std::string_view text) = 0;
  virtual void item_set_enabled(std::string_view id, bool enabled) = 0;
  virtual void item_set_tooltip(std::string_view text) = 0;
  virtual void item_set_icon(ItemIcon icon) = 0;
  // The dot over the icon and the item's accessible label.
  virtual void item_set_dot(bool dot, std::string_view label) = 0;
  // Opens the item's menu where the pointer is.
  virtual void item_popup_menu() = 0;
  // A status-item host has taken the item (it is on screen).
  virtual bool item_shown() = 0;

  // Windows by label. Queries that fail answer false.
  virtual bool window_exists(std::string_view label) = 0;
  virtual bool window_visible(std::string_view label) = 0;
  virtual bool window_focused(std::string_view label) = 0;
  virtual bool window_iconified(std::string_view label) = 0;
  virtual Workspace window_workspace(std::string_view label) = 0;
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   std::string_view payload_json) = 0;
  // Builds the hidden, undecorated, transparent, always-on-top panel window
  // of kPanelWidth x kPanelHeight at (x, y) showing "panel.html" with the
  // start-up script; its page loads and focus changes come back through
  // panel_page_loaded and panel_window_event.
  virtual std::expected<void, std::string> panel_create(int x, int y, const std::string& init_script) = 0;
  virtual void window_show(std::string_view label) = 0;
  virtual void window_focus(std::string_view label) = 0;
  virtual void window_hide(std::string_view label) = 0;
  virtual void window_move(std::string_view label, int x, int y) = 0;
  virtual void window_destroy(std::string_view label) = 0;
  virtual std::vector<Screen> screens() = 0;

  // The program.
  // Runs `task` on the main thread later; false when the event loop has
  // ended. Any thread.
  virtual bool post(std::function<void()> task) = 0;
  // Runs `task` on the main thread after `delay`. Any thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void request_exit(int code) = 0;
  virtual std::expected<void, std::string> open_main_window(const OpenAsk& ask) = 0;
  // The update state's JSON for the panel's start-up script, none when it
  // cannot be written.
  virtual std::optional<std::string> update_json() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::uint64_t wall_ms() = 0;
};

}  // namespace kestu::tray
