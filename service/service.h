// The scan service: the one long-lived object behind the window. It owns the
// findings, the settings, the scan token and batch channel, the table of
// running scans, the apply context, the report state and the login-item status.
//
// service.h        ScanService, its seams, construction, the settings accessors
// lifecycle.h      starting, cancelling and finishing scans, the delayed login
//                  scan, the report hooks, BUSY_OPERATIONS, the exit step
// scan_run.h       the scan thread: workers, streamed batches, publishing
// scan_engines.h   the engines behind one interface (real or a test's)
// scan_context.h   scan roots, protected folders, the projects context
// apps_big_files.h big files and applications in a scan, icons, exclusions
// sample_rows.h    generated findings for exercising the page (test runs)
// live_watch.h     the live watcher: events, collecting, cool-downs, rescans
// merge.h          the results merge after a thresholds change
// plan_build.h     plan reviews: candidates, ticker, refusal categories
// settings_change.h changing settings, the login item kept in line
// settings.h       the Settings record, its reader, both JSON forms, the file
// item_json.h      the JSON of a finding
// batch.h          the batch channel, ScanBatch JSON and sending
// status.h         status snapshot (the tray summary), run-state flags, the
//                  refresh hook, the rule list, error classes
// index_file.h     index.bin: the catalogue hash, save and load
// history.h        the scan history: records, appending, reading
// reports_state.h  the per-install report state in reports.json
// report_category.h the report category of a finding's part (report, tally)
// login_item.h     the login-item backend interface and the test backend
// disk_info.h      the boot volume's facts
// auto_free_loop.h the background loop that frees cleans whose waiting time is over
//
// Data flows: load_scan_service reads settings.json and reports.json and
// publishes the exclusions and rules turned off; load_index fills the findings
// from index.bin; start_scan starts a scan thread that walks the scan roots
// while the caches and system engines run beside it, streams batches, then
// replaces the findings, saves the index, appends a history line (finish_scan)
// and hands the report to the report hooks; the tray reads status_snapshot
// through its hook.
//
// Locks: each field has its own and they are taken one at a time, except that
// `items` may be held while taking the settings lock or `report_table` (never
// the other way round).
//
// Kept lists: besides the findings, the service keeps from one operation to
// the next what the last walk and engines found at places on the disk (the
// big-file candidates, the projects of `project_cache`, `report_table`,
// `quit_first`). What the program itself takes away leaves all of them at once
// (forget_moved_paths), and a results merge looks again at the disk for what
// it offers from them.
#pragma once

#include "apply/context.h"
#include "apply/plan_item.h"
#include "core/guarded.h"
#include "engines/output.h"
#include "engines/projects_context.h"
#include "platform/file_events.h"
#include "scanner/items.h"
#include "scanner/token.h"
#include "service/disk_info.h"
#include "service/history.h"
#include "service/login_item.h"
#include "service/reports_state.h"
#include "service/settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestu::service {

namespace fs = std::filesystem;

// A one-way stream of text messages to a page, with the id the window shell
// gave it; two channels are the same when their ids are equal.
class BatchChannel {
 public:
  virtual ~BatchChannel() = default;
  virtual std::uint32_t id() const = 0;
  // Delivers one message; false when the page is gone. Any thread; messages
  // sent from one thread arrive in order.
  virtual bool send(std::string message) = 0;
};

// Installed by the tray; called without arguments after the findings or the
// run state changed.
using RefreshHook = std::function<void()>;

class ScanEngines;

// What the service reads from the world, replaceable in tests.
struct ServiceSeams {
  std::function<std::uint64_t()> wall_ms;                            // Unix ms
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // for durations
  std::function<DiskInfo()> disk_info;                               // the boot volume now
  std::chrono::steady_clock::time_point program_start;               // on the monotonic clock
  std::shared_ptr<ScanEngines> engines;                              // what scan runs drive
  // Opens the live watch's file-event source; unset: the system's
  // (platform::open_file_event_source).
  std::function<std::expected<std::unique_ptr<platform::FileEventSource>, std::string>(platform::FileEventHandler,
                                                                                       platform::FileEventNote)>
      file_events{};

  // The real clocks, read_disk_info and the real engines.
  static ServiceSeams system();
};

// Types owned by the parts that fill them (live watch, organizer, scan run).
struct LiveWatcher;
struct RememberedPreview;
struct ScanFacts;

struct ScanService {
  ScanService(const fs::path& data_dir, fs::path home, std::optional<std::vector<fs::path>> roots_override,
              Settings settings, std::shared_ptr<ReportsStateHolder> reports,
              std::shared_ptr<LoginItemBackend> login_items, ServiceSeams seams);
  ScanService(const ScanService&) = delete;
  ScanService& operator=(const ScanService&) = delete;

  const fs::path index_path;
  const fs::path settings_path;
  const fs::path data_dir;
  const fs::path home;
  const std::optional<std::vector<fs::path>> roots_override;
  core::Guarded<Settings> settings;
  core::Guarded<std::vector<std::string>> unreadable;  // "~/Desktop", ...
  core::Guarded<std::vector<engines::BigFileCandidate>> big_file_candidates;
  core::Guarded<std::unordered_map<std::string, std::optional<std::string>>> icon_cache;
  core::Guarded<std::shared_ptr<scanner::ScanToken>> scan_token;
  core::Guarded<std::shared_ptr<BatchChannel>> batch_slot;
  core::Guarded<std::vector<scanner::ScanItem>> items;
  core::Guarded<std::unordered_set<std::string>> sent_ids;
  core::Guarded<std::shared_ptr<engines::ProjectsContext>> project_cache;
  core::Guarded<std::map<fs::path, std::chrono::steady_clock::time_point, core::PathLess>> last_watch_rescan;
  core::Guarded<std::shared_ptr<LiveWatcher>> watcher;
  const std::shared_ptr<std::atomic<std::uint64_t>> running;  // scan runs started and not ended
  apply::ApplyContext apply;
  core::Guarded<std::shared_ptr<apply::PlanToken>> plan_review;
  core::Guarded<std::weak_ptr<ScanService>> self_ref;
  core::Guarded<std::unordered_map<std::string, engines::ItemCommand>> plan_commands;
  core::Guarded<std::unordered_map<std::string, std::vector<fs::path>>> quit_first;
  core::Guarded<std::unordered_map<std::string, std::shared_ptr<const RememberedPreview>>> organizer_previews;
  core::Guarded<std::shared_ptr<const RefreshHook>> refresh_hook;
  const std::shared_ptr<LoginItemBackend> login_items;  // null: no backend
  core::Guarded<LoginItemInfo> login_item;
  // Whether the desktop shows tray icons now (a status-notifier host takes
  // them); unset: it does. Set by the setup step; may block on the session
  // bus, so it is asked only off the main thread's busy paths.
  core::Guarded<std::function<bool()>> desktop_shows_tray;
  const std::shared_ptr<ReportsStateHolder> reports;
  core::Guarded<std::shared_ptr<const ScanFacts>> last_scan_facts;
  // The parts the last finished scan's walk found inside projects (their
  // paths as text), each with the id of the rule that claimed it: what the
  // report files each project part under.
  core::Guarded<std::unordered_map<std::string, std::string>> report_table;
  HistoryLog history;
  core::Guarded<std::unordered_map<std::uint64_t, RunningScan>> running_scans;

  std::atomic<std::uint64_t> scan_id{0};
  std::atomic<std::uint64_t> files_scanned{0};
  std::atomic<std::uint64_t> settings_generation{1};
  std::atomic<std::uint64_t> finished_generation{0};
  std::atomic<std::uint64_t> last_scan_end_ms{0};
  std::atomic<std::uint64_t> index_updated_at_ms{0};
  std::atomic<bool> live;
  std::atomic<bool> started_this_run{false};

  const ServiceSeams seams;
  // Makes index saves one at a time, so a reader only ever meets a whole file.
  std::mutex index_save_lock;
};

// Builds the service for the data folder: loads the settings (recovering a bad
// file and setting autoFreeSince, see load_settings), takes `live` from them,
// reads the report state from "reports.json" (sending allowed unless
// `roots_override` is given), forms the file paths and the apply context,
// stores the weak self reference and publishes the settings; with tracing on,
// writes the scan roots ("roots: [...]"). Never fails.
// Blocks on the file system; called once by the setup step.
std::shared_ptr<ScanService> load_scan_service(const fs::path& data_dir, std::shared_ptr<LoginItemBackend> login_items,
                                               const fs::path& home,
                                               std::optional<std::vector<fs::path>> roots_override,
                                               ServiceSeams seams = ServiceSeams::system());

// The data folder: the KESTU_DATA_DIR test override (honoured only while
// KESTU_TEST is "1"), else this system's application data folder named after
// the application identifier; none without a home folder. Not created here.
// Reads the environment; any thread.
std::optional<fs::path> resolve_data_folder();

// A copy of the settings, taken under their lock. Any thread.
Settings settings_snapshot(const ScanService& svc);

// Whether reports are on; whether the menu-bar item is shown. Any thread.
bool reports_enabled(const ScanService& svc);
bool menu_bar_enabled(const ScanService& svc);

// Hands the excluded folders and the rules turned off to the scanner, the rule
// matcher and the apply context, each replaced whole under its own write lock,
// one after the other. Any thread.
void publish_settings(ScanService& svc);

// Forgets `moved` (the paths a clean or an organizer move took away, each with
// everything below it) in every list the service keeps across operations that
// names places on the disk: the big-file candidates; the facts of the projects
// the last scan kept, as a walk that found nothing there leaves them (claimed
// files and folders, big files, projects, git evidence); the report table; the
// quit-first table. The findings are the caller's to bring up to date. Left as
// they are: the icon cache (one image per icon path, handed out only for icons
// the findings name) and the organizer previews (what the page shows; each
// move is checked on the disk when a plan is made from it). Paths that are not
// absolute (tool-command ids) are passed over. Takes each list's lock alone and
// reads nothing from the disk; what a later walk finds there comes back with
// it. Any thread.
void forget_moved_paths(ScanService& svc, std::span<const fs::path> moved);

}  // namespace kestu::service
