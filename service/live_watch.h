// The live watcher: keeps the findings current between scans.
//
// One watcher over the scan roots feeds changed paths to the "kestu-watch"
// thread, which collects them (0.5 s of quiet, 5 s at most), maps each to the
// project folder or folder it belongs to, holds each folder back by its
// cool-down (15 s for a known project's folder, 30 s for others) and walks the
// kept folders again (rescan_changed_paths), sending the difference as one
// batch. Nothing is collected while a scan runs: the scan sees the changes.
#pragma once

#include "platform/file_events.h"
#include "service/service.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kestu::service {

using WatchClock = std::chrono::steady_clock;

inline constexpr auto kWatchQuiet = std::chrono::milliseconds(500);
inline constexpr auto kWatchLongest = std::chrono::seconds(5);
inline constexpr auto kProjectCoolDown = std::chrono::seconds(15);
inline constexpr auto kFolderCoolDown = std::chrono::seconds(30);

// What the "kestu-watch" thread maps changed paths with.
struct WatchFilter {
  fs::path data_dir;                                 // canonical
  std::vector<std::pair<fs::path, fs::path>> roots;  // (canonical, as given), in scan-root order
  fs::path home;
  std::weak_ptr<ScanService> service;
};

// Changed paths from the event thread to the "kestu-watch" thread. Any thread.
class WatchChannel {
 public:
  enum class Wait : std::uint8_t { event, timeout, closed };

  // Queues the event; dropped once the channel is closed.
  void send(platform::FileEvent event);
  // Closes the channel: the receiver's next wait answers closed.
  void close();
  // Waits for the next event until `deadline` (none: no limit).
  Wait receive(std::optional<WatchClock::time_point> deadline, platform::FileEvent& out);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<platform::FileEvent> queue_;
  bool closed_ = false;
};

// What the service's `watcher` slot holds. Dropping it stops the event source
// and closes the channel, which ends the "kestu-watch" thread.
struct LiveWatcher {
  std::shared_ptr<WatchChannel> channel;
  std::unique_ptr<platform::FileEventSource> source;
  ~LiveWatcher();
};

// The folder to walk again for a changed path, or none: inside the data
// folder, outside every root, a root itself, under a hidden folder or
// "Library" directly below home, inside an excluded folder, the service gone.
// Otherwise the nearest known project's folder, else the parent folder (none
// when that is the root and the path is a regular file; the path itself when
// it is a folder or gone). Reads the file system for the last case. Any thread.
std::optional<fs::path> watch_target_path(const WatchFilter& filter, const fs::path& changed);

// The collecting half of the watch loop, on the caller's clock.
class WatchDebounce {
 public:
  explicit WatchDebounce(const WatchFilter& filter) : filter_(filter) {}

  // One look at the time `now` with the event that arrived, or none when the
  // wait ran out. Returns the collected folders (possibly empty) when the
  // collection ends: 0.5 s without a new path, or 5 s after its first path.
  std::optional<std::vector<fs::path>> step(WatchClock::time_point now, const platform::FileEvent* arrived);

  // When step() is due without an event; none while nothing is collected.
  std::optional<WatchClock::time_point> deadline() const;

 private:
  const WatchFilter& filter_;
  std::set<fs::path, core::PathLess> folders_;
  std::optional<WatchClock::time_point> first_;
  WatchClock::time_point last_{};
};

// Of the collected folders, those to walk now: none when a scan runs; a folder
// walked again less than its cool-down ago is dropped, the others get `now`
// recorded. Any thread.
std::vector<fs::path> folders_past_cool_down(ScanService& svc, const std::vector<fs::path>& folders,
                                             WatchClock::time_point now);

// What the loop does with the folders it kept (rescan_changed_paths with the
// attached channel in the program; a recorder in tests).
using WatchRescan = std::function<void(ScanService&, std::vector<fs::path>)>;

// The body of the "kestu-watch" thread: runs until the channel closes.
void watch_debounce_loop(const WatchFilter& filter, WatchChannel& channel, const WatchRescan& rescan);

// Sets up the watcher over `roots` when live watching is on, the list is not
// empty and no watcher exists: the slot holds it at once, and the "kestu-watch"
// thread adds the roots' trees to the event source, hands the source to the
// slot (or drops it when the watch was turned off meanwhile) and runs the
// debounce loop. Traces "watch failed: {}" when the source or the thread cannot
// start, and leaves the slot empty, so that the next scan's end tries again.
// Returns without waiting for the trees to be watched. Any thread.
void start_live_watch(ScanService& svc, const std::vector<fs::path>& roots);

// Turns live watching on (a watcher over the current scan roots) or off (the
// watcher dropped). Returns `on`. Any thread.
bool set_live_watch(ScanService& svc, bool on);

// Walks `folders` again and replaces the findings that a change inside them
// can change, keeping every other: the project findings inside them by the
// projects found there; big files inside them by those the walk met there;
// and, for the caches, system and applications engines, each run again when
// one of its findings lies in or around a folder, its findings there (as they
// were or as they are now) by the engine's new ones. The projects the last
// scan kept (`project_cache`, which a results merge evaluates again) become,
// inside the folders, those found there. Sends the difference as
// one batch on `channel`, saves the index and refreshes the tray. Blocks for
// the walk (background pool) and the engines. Any thread but the scan thread.
void rescan_changed_paths(ScanService& svc, const std::vector<fs::path>& folders,
                          const std::shared_ptr<BatchChannel>& channel);

}  // namespace kestu::service
