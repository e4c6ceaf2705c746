// A TrayHost that records what the tray asks, with windows and an item kept
// in memory and timers and posts run only when the test says so.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tray/host.h"

namespace kestu::tray::test {

struct FakeWindow {
  bool visible = false;
  bool focused = false;
  bool iconified = false;
  Workspace workspace = Workspace::Current;
};

struct FakeEntry {
  std::string text;
  bool enabled = true;
};

class FakeHost : public TrayHost {
 public:
  // The item.
  bool exists = false;
  // Set by the test and answered as it is by item_shown, whatever exists says.
  bool taken = true;             // a status-item host took it
  std::vector<std::string> ids;  // in menu order, separators as ""
  // Keyed by entry id. The setters index with [], so an id that item_create never listed gets a
  // new entry here while ids stays as it was.
  std::map<std::string, FakeEntry> entries;
  std::string tooltip, label;
  ItemIcon icon = ItemIcon::Plain;
  bool dot = false;
  // The five item_set_ functions add one per call, also when the value stays the same. Creating,
  // removing and popping up the menu add nothing.
  int item_calls = 0;  // every change made to the item or its entries
  int popups = 0;

  // Windows, events, the program.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> emitted;  // "label event"
  std::string panel_script;
  int panel_x = 0, panel_y = 0, panels_built = 0;
  // One primary screen of 1440 x 900 at scale 1, with a 25 high bar on top: the work area starts
  // at y 25 and is 875 high.
  std::vector<Screen> monitor_list{Screen{0, 0, 1440, 900, 0, 25, 1440, 875, 1, true}};
  std::vector<std::function<void()>> posts;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::vector<int> exits;
  std::vector<OpenAsk> opened;
  // Both clocks stand still until the test sets mono or wall, so elapsed times come out exact.
  std::chrono::steady_clock::time_point mono{std::chrono::seconds(5000)};
  std::uint64_t wall = 1'700'000'000'000;

  bool item_exists() override { return exists; }
  std::expected<void, std::string> item_create(const std::vector<MenuEntry>& list) override {
    exists = true;
    ids.clear();
    entries.clear();
    for (const MenuEntry& e : list) {
      ids.push_back(e.id);
      // Separators have an empty id. They keep their place in ids but get no entry, since several
      // of them would share one key.
      if (!e.id.empty()) entries[e.id] = {e.text, e.enabled};
    }
    tooltip = "Kestu";
    icon = ItemIcon::Plain;
    return {};
  }
  // ids is kept, so the last menu order can still be read after the removal.
  void item_remove() override {
    exists = false;
    entries.clear();
  }
  void item_set_text(std::string_view id, std::string_view text) override {
    ++item_calls;
    entries[std::string(id)].text = text;
  }
  void item_set_enabled(std::string_view id, bool enabled) override {
    ++item_calls;
    entries[std::string(id)].enabled = enabled;
  }
  void item_set_tooltip(std::string_view text) override {
    ++item_calls;
    tooltip = text;
  }
  void item_set_icon(ItemIcon i) override {
    ++item_calls;
    icon = i;
  }
  void item_set_dot(bool d, std::string_view l) override {
    ++item_calls;
    dot = d;
    label = l;
  }
  void item_popup_menu() override { ++popups; }
  bool item_shown() override { return taken; }

  FakeWindow* find(std::string_view label) {
    // The map's std::less<> lets a string_view be looked up without making a string of it.
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  bool window_exists(std::string_view l) override { return find(l) != nullptr; }
  bool window_visible(std::string_view l) override { return find(l) && find(l)->visible; }
  bool window_focused(std::string_view l) override { return find(l) && find(l)->focused; }
  bool window_iconified(std::string_view l) override { return find(l) && find(l)->iconified; }
  Workspace window_workspace(std::string_view l) override { return find(l) ? find(l)->workspace : Workspace::Unknown; }
  // The payload is dropped: event "e" to window "main" is recorded as "main e". An event to a
  // missing window is an error and leaves emitted as it was.
  std::expected<void, std::string> emit_to(std::string_view l, std::string_view event, std::string_view) override {
    if (!find(l)) return std::unexpected(std::string("No window is labelled ") + std::string(l) + ".");
    emitted.push_back(std::string(l) + " " + std::string(event));
    return {};
  }
  std::expected<void, std::string> panel_create(int x, int y, const std::string& script) override {
    // A panel that is already there is reset to hidden and unfocused, and the build still counts
    // in panels_built.
    windows["panel"] = FakeWindow{};
    panel_x = x;
    panel_y = y;
    panel_script = script;
    ++panels_built;
    return {};
  }
  void window_show(std::string_view l) override {
    if (auto* w = find(l)) w->visible = true;
  }
  void window_focus(std::string_view l) override {
    // Other windows keep their focused flag, so two can be focused at once unless the test clears
    // one.
    if (auto* w = find(l)) w->focused = true;
  }
  void window_hide(std::string_view l) override {
    // A hidden window loses the focus too; showing it again brings back only visible.
    if (auto* w = find(l)) w->visible = w->focused = false;
  }
  // The label is ignored: moving a window of whatever label changes the recorded panel position.
  void window_move(std::string_view, int x, int y) override {
    panel_x = x;
    panel_y = y;
  }
  void window_destroy(std::string_view l) override {
    if (auto it = windows.find(l); it != windows.end()) windows.erase(it);
  }
  std::vector<Screen> screens() override { return monitor_list; }

  // Answers true in every case, as if the event loop never ended.
  bool post(std::function<void()> task) override {
    std::lock_guard lock(post_lock);
    posts.push_back(std::move(task));
    return true;
  }
  // Nothing here runs or removes a timer: the test reads the delay and calls the task itself.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers.emplace_back(delay, std::move(task));
  }
  void request_exit(int code) override { exits.push_back(code); }
  std::expected<void, std::string> open_main_window(const OpenAsk& ask) override {
    opened.push_back(ask);
    return {};
  }
  std::optional<std::string> update_json() override { return std::nullopt; }
  std::chrono::steady_clock::time_point now() override { return mono; }
  std::uint64_t wall_ms() override { return wall; }

  // Runs the tasks posted so far (from any thread), as the main loop would.
  void run_posts() {
    // The list is swapped out under the lock and run without it, because a task that posts again
    // would otherwise wait on a mutex its own thread holds. What it posts stays in posts for the
    // next call.
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(post_lock);
      tasks.swap(posts);
    }
    for (auto& task : tasks) task();
  }
  std::size_t post_count() {
    std::lock_guard lock(post_lock);
    return posts.size();
  }
  // Guards posts within post, run_posts and post_count; the other members are used without it.
  std::mutex post_lock;
};

}  // namespace kestu::tray::test
