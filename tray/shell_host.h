// The TrayHost of the real program: the window shell for windows, events and
// exits, and a StatusItem on the session bus for the item and its menu.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/shell.h"
#include "platform/tray/status_item.h"
#include "tray/host.h"

namespace kestu::tray {

struct Tray;

struct ShellHostOptions {
  // Opens (or shows) the main window with the request; the failure's text.
  std::function<std::expected<void, std::string>(const OpenAsk&)> open_main_window;
  // The update state's JSON for the panel, none when it cannot be written.
  std::function<std::optional<std::string>()> update_json;
  // Where the item's symbolic icons are written for the desktop to read
  // (the data folder's "icons"); empty: the item has its drawn icon only.
  std::filesystem::path icon_folder;
  // Told each time the item starts or stops being shown (taken by a watcher
  // with a host); may be empty. The main thread.
  std::function<void(bool shown)> item_shown_changed;
};

class ShellHost final : public TrayHost {
 public:
  // `shell` must outlive the host. The main thread.
  ShellHost(platform::shell::Shell& shell, ShellHostOptions options);
  ~ShellHost() override;

  // The tray whose handlers get the item's clicks and menu choices and the
  // panel's page loads and focus changes. Set once, right after tray_setup.
  void attach(std::weak_ptr<Tray> tray);

  // What the program's shell handlers pass on (every window's; the host keeps
  // those of the window "panel"). The main thread.
  void on_page_load(std::string_view window, platform::shell::PageLoad load);
  void on_window_event(const platform::shell::WindowEvent& event);

  bool item_exists() override;
  std::expected<void, std::string> item_create(const std::vector<MenuEntry>& entries) override;
  void item_remove() override;
  void item_set_text(std::string_view id, std::string_view text) override;
  void item_set_enabled(std::string_view id, bool enabled) override;
  void item_set_tooltip(std::string_view text) override;
  void item_set_icon(ItemIcon icon) override;
  void item_set_dot(bool dot, std::string_view label) override;
  void item_popup_menu() override;
  bool item_shown() override;

  bool window_exists(std::string_view label) override;
  bool window_visible(std::string_view label) override;
  bool window_focused(std::string_view label) override;
  bool window_iconified(std::string_view label) override;
  Workspace window_workspace(std::string_view label) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override;
  std::expected<void, std::string> panel_create(int x, int y, const std::string& init_script) override;
  void window_show(std::string_view label) override;
  void window_focus(std::string_view label) override;
  void window_hide(std::string_view label) override;
  void window_move(std::string_view label, int x, int y) override;
  void window_destroy(std::string_view label) override;
  std::vector<Screen> screens() override;

  bool post(std::function<void()> task) override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void request_exit(int code) override;
  std::expected<void, std::string> open_main_window(const OpenAsk& ask) override;
  std::optional<std::string> update_json() override;
  std::chrono::steady_clock::time_point now() override;
  std::uint64_t wall_ms() override;

 private:
  void show_icon();

  platform::shell::Shell& shell_;
  ShellHostOptions options_;
  std::weak_ptr<Tray> tray_;
  std::unique_ptr<platform::tray::StatusItem> item_;
  ItemIcon icon_ = ItemIcon::Plain;
  bool dot_ = false;
  bool symbolic_ = false;  // the item names its symbolic icon
};

}  // namespace kestu::tray
