// The menu-bar (tray) item: its state, its menu, its refresh loop, the panel
// under it and what its entries and clicks do.
//
// Files:
//   tray.h / tray.cpp          Tray, tray_setup, menu_bar_item_update, the
//                              refresh loop, tray_refresh, the panel's show,
//                              reveal, close and destroy, tray_run_action,
//                              tray_menu_event, tray_icon_event
//   host.h                     TrayHost: what the tray asks of the window
//                              shell, the status item and the program
//   shell_host.h / .cpp        the TrayHost of the real program (window shell
//                              and a StatusItem on the session bus)
//   summary.h / summary.cpp    sizes, counts, ages, the item's texts, the dot
//   actions.h / actions.cpp    the nine tray actions and their words
//   panel_place.h / .cpp       where the panel goes for an icon rectangle
//   images.h / images.cpp      the item's icons, drawn at start
//   desktop/                   tests on a private bus and display
//
// Flow: the scan service's refresh hook pokes the refresh loop; the loop waits
// 200 ms for the burst to end and posts menu_bar_item_update to the main
// thread, which takes the status snapshot, moves the dot's mark, builds the
// texts and touches the item only when something shown changed, then sends the
// summary to an existing panel. Clicks and menu entries arrive on the main
// thread from the status item and end in tray_icon_event / tray_run_action.
//
// Threads: everything here runs on the main thread unless its comment says
// otherwise. No lock is held across a call into the host.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/guarded.h"
#include "service/service.h"
#include "tray/actions.h"
#include "tray/host.h"
#include "tray/summary.h"

namespace kestu::tray {

using Instant = std::chrono::steady_clock::time_point;

// What the item shows now; two values are equal when every member is.
struct MenuTexts {
  std::string tooltip;
  std::string heading;
  std::vector<std::string> rows;
  std::string disk;
  std::string when;
  bool review_enabled = false;
  bool scanning = false;
  bool dot = false;

  bool operator==(const MenuTexts&) const = default;
};

// The dot's memory with the path of its file (empty: never saved).
struct DotRecord {
  MenuDot dot;
  fs::path path;
};

// The entries that change after creation, by id.
struct TrayItems {
  std::vector<std::string> rows;  // the three risk entries, in menu order
  std::string heading, disk, when, review, scan;
};

// A click on the icon between press and release.
struct PanelClick {
  std::optional<Instant> closed_at;  // the last close by focus loss
  bool close_only = false;           // the current press found the panel open or just closed
};

// The shared state of the menu bar, for the life of the process.
struct Tray : std::enable_shared_from_this<Tray> {
  Tray(std::shared_ptr<TrayHost> host, std::weak_ptr<service::ScanService> svc);

  core::Guarded<std::optional<Instant>> clicked_at;
  core::Guarded<std::optional<TrayItems>> items;
  core::Guarded<std::optional<MenuTexts>> shown;
  core::Guarded<DotRecord> dot;
  std::atomic<std::uint64_t> panel_generation{0};
  core::Guarded<PanelClick> click;
  std::atomic<bool> relaunch_off{false};

  const std::shared_ptr<TrayHost> host;
  const std::weak_ptr<service::ScanService> svc;
};

// The refresh channel: any number of pokes from any thread, one reader.
// Poking never blocks.
class RefreshChannel {
 public:
  // A sender: while one exists the channel is open; when the last one goes
  // (the scan service dropped the hook) the reader sees the end.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<RefreshChannel> channel);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void poke() const;

   private:
    std::shared_ptr<RefreshChannel> channel_;
  };

  enum class Got { Message, Timeout, Closed, Stopped };

  // Waits up to `timeout` for a poke (taking it), the end of the senders or a
  // stop request. Blocks; the reader's thread.
  Got wait(std::chrono::milliseconds timeout, const std::stop_token& stop);
  // Takes every poke that has arrived, without waiting; how many. Any thread.
  std::size_t drain();

 private:
  friend class Sender;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t pending_ = 0;
  std::size_t senders_ = 0;
  bool had_sender_ = false;
};

// The refresh loop's body, one turn at a time. `pause` waits the coalescing
// delay (interruptible by the stop token); tests pass one that returns at once.
class RefreshLoop {
 public:
  using Pause = std::function<void(std::chrono::milliseconds, const std::stop_token&)>;
  RefreshLoop(std::weak_ptr<Tray> tray, std::shared_ptr<RefreshChannel> channel, Pause pause = {});

  enum class Turn { Again, End };
  // One turn: wait up to 60 s for a poke; after one, pause 200 ms and drain
  // the burst; then post menu_bar_item_update to the main thread. End when the
  // post fails, the senders are gone, the tray is gone or a stop was asked.
  // Blocks; the loop's thread.
  Turn step(const std::stop_token& stop);

 private:
  std::weak_ptr<Tray> tray_;
  std::shared_ptr<RefreshChannel> channel_;
  Pause pause_;
};

// Creates the Tray: loads "menu-dot.json" from the service's data folder,
// installs the refresh hook (a poke on the refresh channel), runs the first
// menu_bar_item_update and starts the refresh loop on its own thread, which
// ends with the hook, the event loop or the returned handle. The main thread.
struct TraySetup {
  std::shared_ptr<Tray> tray;
  std::jthread loop;  // stopping and joining it ends the loop
};
TraySetup tray_setup(std::shared_ptr<TrayHost> host, const std::shared_ptr<service::ScanService>& svc);

// Creates, refreshes or removes the item to match the settings and the
// findings. Removing it with no window "main" left asks the program to exit
// with code 0. The main thread.
void menu_bar_item_update(Tray& tray);

// The user looked: the dot's mark becomes what is there now, then the item
// refreshes. Nothing when the service is gone or the menu bar is off. The
// main thread.
void tray_refresh(Tray& tray);

// The dot's rule under the `dot` lock; a changed record is saved after the lock
// is released ("menu bar dot: not saved: {}" on failure). Answers whether the
// dot shows. The main thread.
bool menu_dot_update(Tray& tray, const TraySummary& summary, bool looked);

// Whether the item is on screen now: it exists and a status-item host took it.
// Where nothing shows status items, the program behaves as if the menu bar
// were off when the main window closes. The main thread.
bool menu_bar_item_shown(const Tray& tray);

// Sends "tray://summary" with the summary's JSON to the window "panel" only.
std::expected<void, std::string> emit_tray_summary(TrayHost& host, const TraySummary& summary);

// The panel's start-up script: the four globals, values that cannot be
// written becoming null. Pure.
std::string panel_init_script(std::string_view platform_word, const std::optional<std::string>& tray_json,
                              const std::optional<std::string>& settings_json,
                              const std::optional<std::string>& update_json);

// The panel: placed for the icon and shown (built on first use, revealed when
// its page has loaded); hidden; destroyed; asked about. The main thread.
void panel_show(Tray& tray, const IconRect& icon);
void panel_reveal(Tray& tray);
void panel_close(Tray& tray, FocusLost focus_lost);
void panel_destroy(Tray& tray);
bool panel_is_visible(Tray& tray);
// The panel's page-load and window events, as the host delivers them.
void panel_page_loaded(Tray& tray);
void panel_window_event(Tray& tray, PanelWindowEvent event);

// Runs a tray action. The main thread.
void tray_run_action(Tray& tray, TrayAction action);
// Hands the action to the main thread (the command `tray_action` arrives on
// another); fails when the tray is gone or the event loop has ended. Any
// thread; never blocks.
std::expected<void, std::string> tray_post_action(const std::weak_ptr<Tray>& tray, TrayAction action);
// A menu entry was chosen: its action, if any. The main thread.
void tray_menu_event(Tray& tray, std::string_view id);
// A click on the icon. The main thread.
void tray_icon_event(Tray& tray, const IconEvent& event);

// Whether findings are stale enough for a scan when the menu opens: no scan
// runs, and the last scan of this run ended more than 30 minutes ago (never:
// always) or the findings are not fresh. Pure.
bool findings_stale(const service::ScanStateFlags& flags, std::uint64_t last_end_ms, std::uint64_t now_ms);

}  // namespace kestu::tray
