#include "service/scan_run.h"

#include "core/fatal.h"
#include "core/paths.h"
#include "core/trace.h"
#include "engines/apps_util.h"
#include "engines/output.h"
#include "engines/projects_context.h"
#include "platform/free_memory.h"
#include "platform/system_facts.h"
#include "service/apps_big_files.h"
#include "service/batch.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/sample_rows.h"
#include "service/scan_context.h"
#include "service/scan_engines.h"
#include "service/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace kestu::service {

namespace {

using Clock = std::chrono::steady_clock;
using scanner::ScanItem;

constexpr auto kWalkWait = std::chrono::milliseconds(50);
constexpr unsigned kRefreshEveryRounds = 10;
constexpr std::uint8_t kPhaseSize = 1;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Lowers the run's `running` count exactly once: when the findings are
// published, or else when the scan thread leaves.
class RunningCount {
 public:
  explicit RunningCount(std::shared_ptr<std::atomic<std::uint64_t>> running) : running_(std::move(running)) {}
  ~RunningCount() { lower(); }
  RunningCount(const RunningCount&) = delete;
  RunningCount& operator=(const RunningCount&) = delete;
  void lower() {
    if (running_) running_->fetch_sub(1);
    running_.reset();
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> running_;
};

// Opens each protected folder once, as a folder and without following a link,
// on one thread per folder, so the system asks its access questions now.
// Returns the whole milliseconds the questions took.
std::uint64_t ask_protected_folders(ScanService& svc) {
  std::vector<fs::path> folders;
  for (const auto& name : protected_folders_in_area(svc)) folders.push_back(svc.home / name);
  if (folders.empty()) return 0;
  const auto begin = svc.seams.monotonic();
  {
    std::vector<std::jthread> probes;
    for (const auto& folder : folders) {
      try {
        probes.emplace_back([&folder] {
          const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        });
      } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
      }
    }
  }
  const auto elapsed = svc.seams.monotonic() - begin;
  if (elapsed > std::chrono::milliseconds(100)) {
    core::tracef("macOS asked about {} folders first: {:.1f} s, not counted", folders.size(), seconds(elapsed));
  }
  return whole_ms(elapsed);
}

struct RunFacts {
  std::optional<std::uint64_t> uptimeS;
  std::optional<double> load1m;
  std::optional<std::uint64_t> diskFreeBytes;
};

RunFacts read_run_facts(std::uint64_t now_ms, const DiskInfo& disk) {
  RunFacts facts;
  const auto now_secs = static_cast<std::int64_t>(now_ms / 1000);
  if (const auto boot = platform::boot_time_secs(); boot && *boot >= 1 && now_secs > 0) {
    facts.uptimeS = now_secs > *boot ? static_cast<std::uint64_t>(now_secs - *boot) : 0;
  }
  if (const auto load = platform::load_average_1m(); load && std::isfinite(*load) && *load >= 0) {
    facts.load1m = std::round(*load * 100) / 100;
  }
  if (disk.totalBytes > 0)
    facts.diskFreeBytes = disk.usedBytes > disk.totalBytes ? 0 : disk.totalBytes - disk.usedBytes;
  return facts;
}

// An engine's output with the time the engine took; no output when it failed.
struct TimedOutput {
  std::optional<engines::EngineOutput> output;
  Clock::duration elapsed{0};
};

std::uint64_t group_bytes(const engines::EngineOutput& out) {
  std::uint64_t bytes = 0;
  for (const auto& group : out.groups) bytes = engines::add_bytes(bytes, group.bytes);
  return bytes;
}

std::vector<std::string> error_messages(const scanner::WalkResult& walk) {
  std::vector<std::string> messages;
  messages.reserve(walk.errors.size());
  for (const auto& error : walk.errors) messages.push_back(error.message);
  return messages;
}

// Projects are counted as the window counts them: the checkouts of one git
// repository (its main checkout and linked worktrees) make one project.
RunSummary summarise(const std::vector<ScanItem>& results) {
  RunSummary summary;
  std::set<fs::path> repos;
  for (const auto& item : results) {
    if (item.engine != scanner::Engine::projects) continue;
    const bool in_repo = item.checkout && !item.checkout->repo.empty();
    if (!in_repo || repos.insert(item.checkout->repo).second) summary.projects += 1;
    summary.items += item.items.size();
    summary.canGoBytes = engines::add_bytes(summary.canGoBytes, item.bytes);
  }
  return summary;
}

// One run on the scan thread; the members are the run's own state.
class Run {
 public:
  Run(std::shared_ptr<ScanService> svc, ScanRun in)
      : svc_(std::move(svc)), in_(std::move(in)), running_(in_.running), engines_(svc_->seams.engines) {}

  void go() {
    try {
      body();
    } catch (const std::exception& e) {
      core::tracef("scan {} failed: {}", in_.scanId, e.what());
      end_early(ScanOutcome::failed, RecordMs{.total = whole_ms(svc_->seams.monotonic() - started_)}, {});
    }
  }

 private:
  ScanService& svc() { return *svc_; }
  bool superseded() { return svc().scan_id.load() != in_.scanId; }

  void end_early(ScanOutcome outcome, RecordMs ms, std::span<const std::string> errors) {
    finish_scan(svc_, in_.scanId, outcome, ms, *in_.token, errors, RunSummary{});
    notify_refresh(svc());
  }

  // Whether a newer scan or scan_cancel stopped the run (its token is then
  // cancelled, so what the engines gave since may be cut short). When it did,
  // the run ends here as stopped: the findings, the index and the watcher stay
  // as they were and no final batch goes.
  bool stopped(RecordMs ms, std::span<const std::string> errors) {
    if (!superseded() && !in_.token->cancelled.load()) return false;
    in_.token->cancelled.store(true);
    ms.total = whole_ms(svc().seams.monotonic() - started_);
    end_early(ScanOutcome::stopped, ms, errors);
    return true;
  }

  void body() {
    ScanService& s = svc();
    const bool overridden = s.roots_override.has_value();
    const bool sample = in_.rows && *in_.rows > 0;

    // 1. The access questions, before any time counts.
    const std::uint64_t asked_ms = ask_protected_folders(s);

    // 2, 3. The counted time starts; the run's context.
    started_ = s.seams.monotonic();
    const std::uint64_t started_at = s.seams.wall_ms();
    const std::uint64_t generation = s.settings_generation.load();
    const auto roots = scan_roots(s);
    auto context = build_project_context(s, roots);
    const Settings snapshot = settings_snapshot(s);
    const RunFacts facts = read_run_facts(started_at, s.seams.disk_info());

    // 4. Registration.
    RunningScan entry{.uptimeS = facts.uptimeS,
                      .load1m = facts.load1m,
                      .diskFreeBytes = facts.diskFreeBytes,
                      .startedAt = started_at,
                      .askedMs = asked_ms,
                      .toStartMs = in_.toStartMs,
                      .roots = static_cast<std::uint32_t>(roots.size()),
                      .excluded = static_cast<std::uint32_t>(snapshot.exclude.size()),
                      .rulesOff = static_cast<std::uint32_t>(snapshot.rulesOff.size()),
                      .waitedFor = in_.startedBy != Trigger::login,
                      .firstOfRun = in_.firstOfRun,
                      .customArea = snapshot.scan.mode == ScanMode::custom,
                      .windowAttached = in_.channel != nullptr,
                      .startedBy = in_.startedBy,
                      .started = started_,
                      .token = in_.token};
    s.running_scans.with_locked([&](auto& table) { table.insert_or_assign(in_.scanId, entry); });

    // 5. The workers.
    auto walk_future = start_walk(context, roots);
    auto caches_future = start_caches(overridden);
    auto system_future = start_system(overridden, protected_folders_in_area(s));

    // 6. While the walk runs.
    std::optional<scanner::WalkResult> walk;
    for (unsigned round = 1;; ++round) {
      if (walk_future.wait_for(kWalkWait) == std::future_status::ready) {
        try {
          walk = walk_future.get();
        } catch (const std::future_error&) {
          end_early(ScanOutcome::failed, RecordMs{.total = whole_ms(s.seams.monotonic() - started_)}, {});
          return;
        }
        break;
      }
      if (stopped(RecordMs{}, {})) return;
      if (channel_) stream_provisional(*context);
      if (round % kRefreshEveryRounds == 0) {
        s.files_scanned.store(in_.token->files.load());
        notify_refresh(s);
      }
    }
    const std::vector<std::string> errors = error_messages(*walk);
    RecordMs ms{.walk = whole_ms(walk->elapsed)};

    // 7. A newer scan after the walk.
    if (stopped(ms, errors)) return;

    // 8. Projects.
    auto phase = s.seams.monotonic();
    std::vector<ScanItem> results = engines_->inspect_final(*context);
    ms.git = whole_ms(s.seams.monotonic() - phase);

    // 9. Caches.
    TimedOutput caches = caches_future.get();
    if (stopped(ms, errors)) return;
    if (caches.output) {
      ms.caches = whole_ms(caches.elapsed);
      if (!overridden) {
        core::tracef("caches: {} found, {:.1f} GB, {} commands", caches.output->groups.size(),
                     static_cast<double>(group_bytes(*caches.output)) / 1e9, caches.output->commands.size());
        s.plan_commands.set({caches.output->commands.begin(), caches.output->commands.end()});
        for (auto& group : caches.output->groups) results.push_back(std::move(group));
      }
    }

    // 10. System.
    auto commands = s.plan_commands.snapshot();
    TimedOutput system = system_future.get();
    if (stopped(ms, errors)) return;
    ms.system = whole_ms(system.elapsed);
    if (system.output) {
      core::tracef("system: {} found, {:.1f} GB, {} commands", system.output->groups.size(),
                   static_cast<double>(group_bytes(*system.output)) / 1e9, system.output->commands.size());
      for (auto& [id, command] : system.output->commands) commands.insert_or_assign(id, std::move(command));
      for (auto& group : system.output->groups) results.push_back(std::move(group));
    }
    s.plan_commands.set(std::move(commands));

    // 11. The walk's big-file candidates.
    s.big_file_candidates.set(context->big_files.snapshot());

    // 12, 13. Big files and applications; icons; exclusions.
    if (!overridden) {
      phase = s.seams.monotonic();
      apps_and_big_files(s, results, *in_.token, &frees_);
      ms.apps = whole_ms(s.seams.monotonic() - phase);
      if (stopped(ms, errors)) return;
    }
    developer_app_icons(results);
    drop_excluded_findings(s, results);

    // 14. Protected folders the system refused.
    if (!overridden) {
      auto refused = unreadable_folders(s);
      if (!refused.empty()) core::tracef("not readable: {}", debug_list(refused));
      s.unreadable.set(std::move(refused));
    }

    // 15. Summary traces.
    core::tracef("scan {}: {} projects, {:.1f} GB can go, {} files, {} unreadable, walk {:.2f} s, total {:.2f} s",
                 in_.scanId, results.size(), gigabytes(results), in_.token->files.load(), errors.size(),
                 seconds(walk->elapsed), seconds(s.seams.monotonic() - started_));
    core::tracef("scan {} phases: walk {} ms, git {} ms, caches {} ms, system {} ms, apps {} ms (waited for: {})",
                 in_.scanId, ms.walk, ms.git, ms.caches, ms.system, ms.apps, in_.token->waitedFor);

    // 16. The final batches, unless the run was stopped meanwhile.
    if (stopped(ms, errors)) return;
    const auto streamed =
        s.sent_ids.with_locked([](std::unordered_set<std::string>& ids) { return std::exchange(ids, {}); });
    std::unordered_set<std::string> result_ids;
    for (const auto& item : results) result_ids.insert(item.id);
    std::vector<std::string> removals = s.items.with_locked([&](const std::vector<ScanItem>& items) {
      std::vector<std::string> gone;
      for (const auto& item : items) {
        if (!result_ids.contains(item.id)) gone.push_back(item.id);
      }
      return gone;
    });
    // The last pieces point into the findings instead of copying them, and
    // what was streamed is not needed after this comparison.
    std::vector<const ScanItem*> upserts = unsent_refs(results, sent_);
    sent_ = {};
    std::vector<ScanItem> samples;
    if (sample) {
      samples = sample_rows(*in_.rows);
      for (const auto& row : samples) upserts.push_back(&row);
    }
    const std::uint64_t files = in_.token->files.load();
    s.files_scanned.store(files);
    send_final(std::move(upserts), std::move(removals), files, samples);

    // 17. Publish.
    const RunSummary summary = summarise(results);
    const std::uint64_t end_ms = s.seams.wall_ms();
    s.items.with_locked([&](std::vector<ScanItem>& items) {
      items = std::move(results);
      s.finished_generation.store(generation);
      s.last_scan_end_ms.store(end_ms);
    });
    std::unordered_map<std::string, std::string> parts;
    for (const auto& found : engines::list_found_items(*context)) {
      parts.insert_or_assign(core::path_text(found.path), std::string(found.rule_id));
    }
    s.report_table.set(std::move(parts));
    s.project_cache.set(context);
    running_.lower();

    // 18. The index and the watcher.
    if (!sample) save_index(s);
    // What the walk used on its many threads is free now: give it back before
    // the watch adds its table, so the two do not add up.
    platform::return_free_memory();
    start_live_watch(s, roots);
    notify_refresh(s);

    // 19. The record and the report.
    ms.total = whole_ms(s.seams.monotonic() - started_);
    finish_scan(svc_, in_.scanId, ScanOutcome::finished, ms, *in_.token, errors, summary);
    if (sample) return;
    const Settings now = settings_snapshot(s);
    auto last = std::make_shared<ScanFacts>(ScanFacts{
        .ended = "finished",
        .startedBy = in_.startedBy,
        .waitedFor = entry.waitedFor,
        .askedMs = asked_ms,
        .toStartMs = in_.toStartMs,
        .firstOfRun = in_.firstOfRun,
        .uptimeS = facts.uptimeS,
        .loadX100 = load_hundredths(facts.load1m),
        .items = summary.items,
        .errors = errors,
        .ms = ms,
        .folders = in_.token->folders.load(),
        .files = in_.token->files.load(),
        .roots = entry.roots,
        .excluded = static_cast<std::uint32_t>(now.exclude.size()),
        .rulesOff = static_cast<std::uint32_t>(now.rulesOff.size()),
        .windowAttached = entry.windowAttached,
        .customArea = entry.customArea,
    });
    s.last_scan_facts.set(std::move(last));
    if (reports_enabled(s)) spawn_report_after_scan(svc_);
  }

  // 6.5: evaluates the project groups changed since the last round and sends
  // what is new or changed, with the progress.
  void stream_provisional(engines::ProjectsContext& context) {
    ScanService& s = svc();
    std::vector<ScanItem> kept;
    auto groups = engines::take_changed_groups(context);
    if (!groups.empty()) kept = keep_unsent(engines_->inspect_provisional(context, groups), sent_);
    if (!kept.empty()) {
      s.sent_ids.with_locked([&](std::unordered_set<std::string>& ids) {
        for (const auto& item : kept) ids.insert(item.id);
      });
    }
    if (!send(std::move(kept), {}, kPhaseSize, in_.token->files.load())) channel_.reset();
  }

  // Sends one batch of the run on its channel (send_batch, or send_batch_refs
  // for upserts given by reference); the first one delivered with findings is
  // traced with its time since the start.
  template <class Upserts>
  bool send(Upserts upserts, std::vector<std::string> removals, std::uint8_t phase, std::uint64_t files) {
    const std::size_t count = upserts.size();
    bool sent = false;
    if constexpr (std::is_same_v<Upserts, std::vector<ScanItem>>) {
      sent = send_batch(svc(), channel_, in_.scanId, std::move(upserts), std::move(removals), phase, files, started_);
    } else {
      sent = send_batch_refs(svc(), channel_, in_.scanId, upserts, std::move(removals), phase, files, started_);
    }
    if (sent && channel_ && count > 0 && !findings_sent_) {
      findings_sent_ = true;
      core::tracef("scan {}: first findings sent to the window after {} ms ({} findings)", in_.scanId,
                   whole_ms(svc().seams.monotonic() - started_), count);
    }
    return sent;
  }

  // 16.6: pieces of kBatchPiece from the end of the list, then the "done"
  // batch with the rest, the removals and the disk facts; a failed delivery
  // ends the sending. `samples` holds the sample rows at the end of the list;
  // each is released once its piece has gone.
  void send_final(std::vector<const ScanItem*> upserts, std::vector<std::string> removals, std::uint64_t files,
                  std::vector<ScanItem>& samples) {
    if (!channel_) return;
    const std::size_t real = upserts.size() - samples.size();
    while (upserts.size() > kBatchPiece) {
      const std::size_t rest = upserts.size() - kBatchPiece;
      if (!send(std::span<const ScanItem* const>(upserts).subspan(rest), {}, kPhaseSize, files)) return;
      upserts.resize(rest);
      if (rest < real + samples.size()) samples.resize(std::max(rest, real) - real);
    }
    send(std::span<const ScanItem* const>(upserts), std::move(removals), kPhaseDone, files);
  }

  std::future<scanner::WalkResult> start_walk(std::shared_ptr<engines::ProjectsContext> context,
                                              std::vector<fs::path> roots) {
    std::promise<scanner::WalkResult> promise;
    auto future = promise.get_future();
    spawn_detached([promise = std::move(promise), engines = engines_, context = std::move(context),
                    roots = std::move(roots), token = in_.token, id = in_.scanId]() mutable {
      try {
        promise.set_value(engines->walk(*context, roots, *token));
      } catch (const std::exception& e) {
        core::tracef("scan {}: the walk failed: {}", id, e.what());
      }
    });
    return future;
  }

  // Runs `engine` on a worker thread of its own and hands back its output
  // with its time; no output when it failed.
  template <class Body>
  std::future<TimedOutput> start_worker(std::string_view name, Body engine) {
    std::promise<TimedOutput> promise;
    auto future = promise.get_future();
    spawn_detached([promise = std::move(promise), engine = std::move(engine), clock = svc().seams.monotonic,
                    name = std::string(name), id = in_.scanId]() mutable {
      const auto begin = clock();
      TimedOutput timed;
      try {
        timed.output = engine();
        timed.elapsed = clock() - begin;
      } catch (const std::exception& e) {
        core::tracef("scan {}: the {} engine failed: {}", id, name, e.what());
        timed.output.reset();
      }
      promise.set_value(std::move(timed));
    });
    return future;
  }

  std::future<TimedOutput> start_caches(bool overridden) {
    return start_worker("caches", [engines = engines_, token = in_.token, home = svc().home, overridden]() {
      return run_caches_engine(*engines, home, overridden, *token);
    });
  }

  std::future<TimedOutput> start_system(bool overridden, std::vector<std::string> protected_names) {
    if (overridden) {
      std::promise<TimedOutput> none;
      none.set_value(TimedOutput{});
      return none.get_future();
    }
    return start_worker("system",
                        [engines = engines_, token = in_.token, home = svc().home, names = std::move(protected_names),
                         wall = svc().seams.wall_ms, places = desktop_places(svc())]() {
                          engines::SystemContext context{.home = home,
                                                         .ask_first_included = names,
                                                         .tool_dirs = engines->tool_dirs(home),
                                                         .now = wall() / 1000,
                                                         .installed_app_images = engines::installed_app_images(places)};
                          return engines->system(context, *token);
                        });
  }

  // What the applications engine frees off the scan's path; waited for last,
  // once the run is over and written down.
  engines::LaterFrees frees_;
  std::shared_ptr<ScanService> svc_;
  ScanRun in_;
  RunningCount running_;
  std::shared_ptr<ScanEngines> engines_;
  std::shared_ptr<BatchChannel> channel_ = in_.channel;
  std::unordered_map<std::string, ScanItem> sent_;
  bool findings_sent_ = false;
  Clock::time_point started_ = svc_->seams.monotonic();
};

}  // namespace

std::vector<ScanItem> keep_unsent(std::vector<ScanItem> items, std::unordered_map<std::string, ScanItem>& sent) {
  std::vector<ScanItem> kept;
  for (auto& item : items) {
    const auto found = sent.find(item.id);
    if (found != sent.end() && found->second == item) continue;
    sent.insert_or_assign(item.id, item);
    kept.push_back(std::move(item));
  }
  return kept;
}

std::vector<const ScanItem*> unsent_refs(const std::vector<ScanItem>& items,
                                         const std::unordered_map<std::string, ScanItem>& sent) {
  std::vector<const ScanItem*> kept;
  std::unordered_map<std::string_view, const ScanItem*> kept_by_id;  // what keep_unsent would have stored
  for (const auto& item : items) {
    const ScanItem* before = nullptr;
    if (const auto now = kept_by_id.find(item.id); now != kept_by_id.end()) {
      before = now->second;
    } else if (const auto found = sent.find(item.id); found != sent.end()) {
      before = &found->second;
    }
    if (before != nullptr && *before == item) continue;
    kept_by_id.insert_or_assign(item.id, &item);
    kept.push_back(&item);
  }
  return kept;
}

void run_scan(std::shared_ptr<ScanService> svc, ScanRun run) { Run(std::move(svc), std::move(run)).go(); }

}  // namespace kestu::service
