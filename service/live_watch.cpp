#include "service/live_watch.h"

#include "core/paths.h"
#include "core/trace.h"
#include "engines/apps_util.h"
#include "engines/projects_context.h"
#include "platform/free_memory.h"
#include "platform/thread_name.h"
#include "scanner/walk_sets.h"
#include "service/apps_big_files.h"
#include "service/batch.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/merge.h"
#include "service/scan_context.h"
#include "service/scan_engines.h"
#include "service/status.h"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace kestu::service {

namespace {

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// The path below `prefix`, or none when it does not lie there.
std::optional<fs::path> below(const fs::path& path, const fs::path& prefix) {
  if (!core::path_starts_with(path, prefix)) return std::nullopt;
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

// The group folder of the nearest known project holding `path`.
std::optional<fs::path> nearest_project(const std::shared_ptr<engines::ProjectsContext>& context,
                                        const fs::path& path) {
  if (!context) return std::nullopt;
  const auto record = engines::enclosing_project(*context, path);
  if (!record) return std::nullopt;
  return record->group_key;
}

// A finding's folder: its shown path with "~" standing for the home folder.
fs::path finding_path(const scanner::ScanItem& item, const fs::path& home) {
  if (item.path == "~") return home;
  if (item.path.starts_with("~/")) return home / item.path.substr(2);
  return item.path;
}

constexpr std::string_view kBigFilePrefix = "files:big-";

void sort_by_bytes(std::vector<scanner::ScanItem>& items) {
  std::ranges::stable_sort(items, [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
}

// Whether `path` is one of the folders or lies inside one.
bool lies_in(const fs::path& path, std::span<const fs::path> folders) {
  return std::ranges::any_of(folders, [&](const fs::path& folder) { return core::path_starts_with(path, folder); });
}

// Whether a change inside one of the folders can change the finding: a place
// it names (its folder, its id or an item's id, where they are paths) lies in
// one of them, or one of them lies in such a place (what it measures grew or
// shrank).
bool touches(const scanner::ScanItem& item, std::span<const fs::path> folders, const fs::path& home) {
  auto near = [&](const fs::path& place) {
    if (!place.is_absolute()) return false;
    return std::ranges::any_of(folders, [&](const fs::path& folder) {
      return core::path_starts_with(place, folder) || core::path_starts_with(folder, place);
    });
  };
  if (near(finding_path(item, home)) || near(fs::path(item.id))) return true;
  return std::ranges::any_of(item.items, [&](const scanner::ScanSubItem& sub) { return near(fs::path(sub.id)); });
}

// Which pass of a scan makes a finding.
enum class Source : std::uint8_t { projects, caches, system, big_files, apps };

Source source_of(const scanner::ScanItem& item) {
  switch (item.engine) {
    case scanner::Engine::projects:
      return Source::projects;
    case scanner::Engine::caches:
      return Source::caches;
    case scanner::Engine::apps:
      return Source::apps;
    case scanner::Engine::files:
      // The system engine's file rules ("Installers in Downloads") are files too.
      return item.id.starts_with(kBigFilePrefix) ? Source::big_files : Source::system;
    case scanner::Engine::system:
      break;
  }
  return Source::system;
}

// What a rescan does to the findings of the engines other than projects.
struct RescanMerge {
  std::unordered_set<std::string> dropped;  // ids that leave the list
  std::vector<scanner::ScanItem> added;     // findings that take the place of those of their ids
};

// The label of a big-file kind id.
std::string big_file_label(std::string_view kind) {
  for (const auto& row : BIG_FILE_KINDS) {
    if (row.kind == kind) return std::string(row.label);
  }
  return std::string(BIG_FILE_KINDS.back().label);
}

// Runs again, in the order of a scan, each engine that has a finding the
// folders touch (caches, system, applications), and big files when the walk of
// the folders met big files or a big file inside them is offered. An engine
// run again replaces its findings that the folders touch, as they were or as
// they are now, and leaves its others as they are; big files inside the
// folders are replaced by those the walk found there, the others stay. The
// service's big-file candidates inside the folders become the walk's.
// `projects` are the project findings the walk gave; what the applications
// engine frees off this path goes to `frees`. Blocks on the engines.
RescanMerge rescan_other_engines(ScanService& svc, const std::vector<fs::path>& folders,
                                 const std::vector<scanner::ScanItem>& projects,
                                 const std::vector<engines::BigFileCandidate>& candidates, engines::LaterFrees& frees) {
  svc.big_file_candidates.with_locked([&](std::vector<engines::BigFileCandidate>& list) {
    std::erase_if(list, [&](const engines::BigFileCandidate& c) { return lies_in(c.path, folders); });
    list.insert(list.end(), candidates.begin(), candidates.end());
  });
  RescanMerge merge;
  // A test's own roots find projects only.
  if (svc.roots_override) return merge;

  ScanEngines& engines = *svc.seams.engines;
  const fs::path& home = svc.home;
  // The findings as the rescan leaves them, engine after engine.
  std::vector<scanner::ScanItem> view = svc.items.snapshot();
  std::erase_if(view, [&](const scanner::ScanItem& item) {
    return item.engine == scanner::Engine::projects && lies_in(finding_path(item, home), folders);
  });
  view.insert(view.end(), projects.begin(), projects.end());

  auto touched = [&](Source source) {
    return std::ranges::any_of(
        view, [&](const scanner::ScanItem& item) { return source_of(item) == source && touches(item, folders, home); });
  };
  // Puts `fresh` in the place of the findings of `source` whose ids it gives
  // (`all`: every finding of `source`; else those that the folders touch).
  auto replace = [&](Source source, std::vector<scanner::ScanItem> fresh, bool all) {
    developer_app_icons(fresh);
    drop_excluded_findings(svc, fresh);
    std::unordered_set<std::string> ids;
    for (const auto& item : view) {
      if (source_of(item) == source && (all || touches(item, folders, home))) ids.insert(item.id);
    }
    for (const auto& item : fresh) {
      if (all || touches(item, folders, home)) ids.insert(item.id);
    }
    std::erase_if(view, [&](const scanner::ScanItem& item) { return ids.contains(item.id); });
    for (auto& item : fresh) {
      if (!ids.contains(item.id)) continue;
      view.push_back(item);
      merge.added.push_back(std::move(item));
    }
    merge.dropped.insert(ids.begin(), ids.end());
  };
  auto add_commands = [&](std::map<std::string, engines::ItemCommand>& commands) {
    if (commands.empty()) return;
    svc.plan_commands.with_locked([&](auto& table) {
      for (auto& [id, command] : commands) table.insert_or_assign(id, std::move(command));
    });
  };

  const Thresholds thresholds = settings_snapshot(svc).thresholds;
  if (touched(Source::caches)) {
    scanner::ScanToken token;
    token.waitedFor = false;  // the background pool
    auto out = run_caches_engine(engines, home, false, token);
    add_commands(out.commands);
    replace(Source::caches, std::move(out.groups), false);
  }
  // Read once for the system engine and the big files: the AppImages that
  // something starts, which neither offers.
  const BigFileRules rules = big_file_rules(svc, thresholds);
  if (touched(Source::system)) {
    scanner::ScanToken token;
    token.waitedFor = false;  // the background pool
    const engines::SystemContext context{.home = home,
                                         .ask_first_included = protected_folders_in_area(svc),
                                         .tool_dirs = engines.tool_dirs(home),
                                         .now = svc.seams.wall_ms() / 1000,
                                         .installed_app_images = rules.installed};
    auto out = engines.system(context, token);
    add_commands(out.commands);
    replace(Source::system, std::move(out.groups), false);
  }

  const bool big_inside = std::ranges::any_of(view, [&](const scanner::ScanItem& item) {
    return source_of(item) == Source::big_files &&
           std::ranges::any_of(item.items,
                               [&](const scanner::ScanSubItem& sub) { return lies_in(fs::path(sub.id), folders); });
  });
  if (big_inside || !candidates.empty()) {
    std::vector<fs::path> offered;
    for (const auto& item : view) {
      if (source_of(item) == Source::big_files || source_of(item) == Source::apps) continue;
      for (const auto& sub : item.items) offered.emplace_back(sub.id);
    }
    engines::BigFileTable table;
    auto add = [&](std::string_view kind, scanner::ScanSubItem file) {
      auto& group = table[std::string(kind)];
      group.label = big_file_label(kind);
      group.files.push_back(std::move(file));
    };
    for (const auto& item : view) {
      if (source_of(item) != Source::big_files) continue;
      const std::string_view kind = std::string_view(item.id).substr(kBigFilePrefix.size());
      for (const auto& sub : item.items) {
        const fs::path file(sub.id);
        if (!lies_in(file, folders) && !engines::under_any_root(offered, file) && !rules.installed.contains(file))
          add(kind, sub);
      }
    }
    auto found =
        big_file_groups(candidates, offered, rules, [&](const fs::path& path) { return engines.last_used_date(path); });
    for (auto& group : found) {
      const std::string_view kind = std::string_view(group.id).substr(kBigFilePrefix.size());
      for (auto& file : group.items) add(kind, std::move(file));
    }
    replace(Source::big_files, big_file_items(std::move(table), rules), true);
  }

  if (touched(Source::apps)) {
    scanner::ScanToken token;
    token.waitedFor = false;  // the background pool
    std::vector<scanner::ScanItem> so_far;
    for (const auto& item : view) {
      if (source_of(item) != Source::apps) so_far.push_back(item);
    }
    auto out = app_groups(svc, so_far, thresholds.unusedAppDays, rules.now, token, &frees);
    svc.quit_first.with_locked([&](auto& table) {
      for (auto& [id, apps] : out.quit_first) table.insert_or_assign(id, std::move(apps));
    });
    replace(Source::apps, std::move(out.groups), false);
  }
  return merge;
}

// Empties the watcher slot when it still holds the watcher of `channel`. The
// watcher is dropped after the lock.
void free_watch_slot(ScanService& svc, const std::shared_ptr<WatchChannel>& channel) {
  auto gone = svc.watcher.with_locked([&](std::shared_ptr<LiveWatcher>& slot) {
    return slot && slot->channel == channel ? std::exchange(slot, nullptr) : nullptr;
  });
}

}  // namespace

void WatchChannel::send(platform::FileEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

WatchChannel::Wait WatchChannel::receive(std::optional<WatchClock::time_point> deadline, platform::FileEvent& out) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return closed_ || !queue_.empty(); };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, ready)) return Wait::timeout;
  } else {
    ready_.wait(lock, ready);
  }
  if (closed_) return Wait::closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Wait::event;
}

LiveWatcher::~LiveWatcher() {
  source.reset();  // no event arrives after this
  if (channel) channel->close();
}

std::optional<fs::path> watch_target_path(const WatchFilter& filter, const fs::path& changed) {
  if (core::path_starts_with(changed, filter.data_dir)) return std::nullopt;
  std::optional<fs::path> path;
  const fs::path* root = nullptr;
  for (const auto& [canonical, given] : filter.roots) {
    if (auto rest = below(changed, canonical)) {
      path = rest->empty() ? given : given / *rest;
      root = &given;
      break;
    }
  }
  if (!path || core::path_equal(*path, *root)) return std::nullopt;
  if (auto rest = below(*path, filter.home); rest && !rest->empty()) {
    const std::string first = rest->begin()->string();
    if (first.starts_with('.') || first == "Library") return std::nullopt;
  }
  if (scanner::is_excluded(*path)) return std::nullopt;
  const auto svc = filter.service.lock();
  if (!svc) return std::nullopt;
  if (auto project = nearest_project(svc->project_cache.snapshot(), *path)) return project;
  const fs::path parent = path->parent_path();
  if (parent.empty() || parent == *path) return std::nullopt;
  if (core::path_equal(parent, *root)) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
    return path;
  }
  return parent;
}

std::optional<std::vector<fs::path>> WatchDebounce::step(WatchClock::time_point now,
                                                         const platform::FileEvent* arrived) {
  if (arrived) {
    if (!first_) first_ = now;
    last_ = now;
    if (arrived->kind == platform::FileEvent::Kind::rescan_root) {
      // Events were lost: the whole root, in the form the scan roots give it.
      for (const auto& [canonical, given] : filter_.roots) {
        if (core::path_equal(canonical, arrived->path)) folders_.insert(given);
      }
    } else if (auto folder = watch_target_path(filter_, arrived->path)) {
      folders_.insert(std::move(*folder));
    }
  }
  if (!first_) return std::nullopt;
  if (now - last_ < kWatchQuiet && now - *first_ < kWatchLongest) return std::nullopt;
  first_.reset();
  std::vector<fs::path> done(folders_.begin(), folders_.end());
  folders_.clear();
  return done;
}

std::optional<WatchClock::time_point> WatchDebounce::deadline() const {
  if (!first_) return std::nullopt;
  return std::min(last_ + kWatchQuiet, *first_ + kWatchLongest);
}

std::vector<fs::path> folders_past_cool_down(ScanService& svc, const std::vector<fs::path>& folders,
                                             WatchClock::time_point now) {
  if (svc.running->load() > 0) return {};
  const auto context = svc.project_cache.snapshot();
  std::vector<std::pair<fs::path, WatchClock::duration>> cool_downs;
  for (const auto& folder : folders) {
    const auto project = nearest_project(context, folder);
    const bool own = project && core::path_equal(*project, folder);
    cool_downs.emplace_back(folder, own ? WatchClock::duration(kProjectCoolDown) : kFolderCoolDown);
  }
  std::vector<fs::path> kept;
  svc.last_watch_rescan.with_locked([&](auto& last) {
    for (auto& [folder, cool_down] : cool_downs) {
      if (const auto it = last.find(folder);
          it != last.end() && std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < cool_down) {
        continue;
      }
      last.insert_or_assign(folder, now);
      kept.push_back(std::move(folder));
    }
  });
  return kept;
}

void watch_debounce_loop(const WatchFilter& filter, WatchChannel& channel, const WatchRescan& rescan) {
  WatchDebounce debounce(filter);
  for (;;) {
    platform::FileEvent event;
    const auto wait = channel.receive(debounce.deadline(), event);
    if (wait == WatchChannel::Wait::closed) return;
    auto folders = debounce.step(WatchClock::now(), wait == WatchChannel::Wait::event ? &event : nullptr);
    if (!folders || folders->empty()) continue;
    const auto svc = filter.service.lock();
    if (!svc) continue;
    auto kept = folders_past_cool_down(*svc, *folders, svc->seams.monotonic());
    if (!kept.empty()) rescan(*svc, std::move(kept));
  }
}

void start_live_watch(ScanService& svc, const std::vector<fs::path>& roots) {
  if (!svc.live.load() || roots.empty()) return;
  std::shared_ptr<WatchChannel> channel;
  svc.watcher.with_locked([&](std::shared_ptr<LiveWatcher>& slot) {
    if (slot) return;
    slot = std::make_shared<LiveWatcher>();
    slot->channel = std::make_shared<WatchChannel>();
    channel = slot->channel;
  });
  if (!channel) return;  // already watching

  auto filter = std::make_shared<WatchFilter>();
  filter->data_dir = canonical_or_same(svc.data_dir);
  for (const auto& root : roots) filter->roots.emplace_back(canonical_or_same(root), root);
  filter->home = svc.home;
  filter->service = svc.self_ref.snapshot();

  auto open_source = svc.seams.file_events ? svc.seams.file_events : platform::open_file_event_source;
  // Watching every folder of a large home takes seconds: it is done on the
  // watch thread, so the scan that asks for the watch never waits for it.
  auto watch = [filter, channel, open_source = std::move(open_source)] {
    platform::set_current_thread_name("kestu-watch");
    // A watch that could not start leaves the slot free, so that the next
    // scan's end tries again.
    auto failed = [&](const std::string& why) {
      core::tracef("watch failed: {}", why);
      if (auto svc = filter->service.lock()) free_watch_slot(*svc, channel);
    };
    auto source = open_source([channel](const platform::FileEvent& e) { channel->send(e); },
                              [](std::string_view note) { core::tracef("watch: {}", note); });
    if (!source) {
      failed(source.error());
      return;
    }
    for (const auto& [canonical, given] : filter->roots) {
      std::error_code ec;
      if (!fs::is_directory(given, ec)) continue;
      if (auto added = (*source)->add_root(canonical); !added) core::tracef("watch: {}", added.error());
    }
    platform::return_free_memory();  // what listing the folders used
    if (auto started = (*source)->start(); !started) {
      failed(started.error());
      return;
    }
    // The slot owns the source from here on, unless the watch was turned off
    // (or the service went) while the folders were being added.
    bool kept = false;
    if (auto svc = filter->service.lock()) {
      svc->watcher.with_locked([&](std::shared_ptr<LiveWatcher>& slot) {
        if (slot && slot->channel == channel) {
          slot->source = std::move(*source);
          kept = true;
        }
      });
    }
    if (!kept) return;
    core::tracef("watching {} folders", filter->roots.size());
    watch_debounce_loop(*filter, *channel, [](ScanService& s, std::vector<fs::path> folders) {
      rescan_changed_paths(s, folders, batch_channel(s));
    });
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error& e) {
    core::tracef("watch failed: {}", e.what());
    free_watch_slot(svc, channel);
  }
}

bool set_live_watch(ScanService& svc, bool on) {
  svc.live.store(on);
  if (on) {
    start_live_watch(svc, scan_roots(svc));
  } else {
    auto gone = svc.watcher.with_locked([](auto& slot) { return std::exchange(slot, nullptr); });
  }
  return on;
}

void rescan_changed_paths(ScanService& svc, const std::vector<fs::path>& folders,
                          const std::shared_ptr<BatchChannel>& channel) {
  // What the applications engine frees off the rescan's path; waited for at
  // the end, once the batch is out.
  engines::LaterFrees frees;
  const auto roots = scan_roots(svc);
  const auto started = svc.seams.monotonic();
  svc.last_watch_rescan.with_locked([&](auto& last) {
    for (const auto& folder : folders) last.insert_or_assign(folder, started);
  });

  auto context = build_project_context(svc, roots);
  scanner::ScanToken token;
  token.waitedFor = false;  // the background pool
  const scanner::WalkResult walk = svc.seams.engines->walk(*context, folders, token);
  std::vector<scanner::ScanItem> found = svc.seams.engines->inspect_final(*context);
  // The projects the last scan kept are, in these folders, those found now:
  // a results merge evaluates them again.
  if (const auto kept = svc.project_cache.snapshot()) engines::replace_facts_below(*kept, *context, folders);

  svc.report_table.with_locked([&](auto& table) {
    for (const auto& item : engines::list_found_items(*context)) {
      table.insert_or_assign(core::path_text(item.path), std::string(item.rule_id));
    }
  });

  // The other engines' findings that the folders can change.
  RescanMerge merge = rescan_other_engines(svc, folders, found, context->big_files.snapshot(), frees);
  std::vector<scanner::ScanItem> others = std::move(merge.added);

  auto leaves = [&](const scanner::ScanItem& item) {
    if (merge.dropped.contains(item.id)) return true;
    return item.engine == scanner::Engine::projects && lies_in(finding_path(item, svc.home), folders);
  };
  std::unordered_set<std::string> kept_ids;
  for (const auto& item : found) kept_ids.insert(item.id);
  for (const auto& item : others) kept_ids.insert(item.id);
  std::vector<std::string> removals;
  std::vector<scanner::ScanItem> upserts = found;
  svc.items.with_locked([&](std::vector<scanner::ScanItem>& items) {
    std::unordered_map<std::string, scanner::ScanItem> before;
    for (const auto& item : items) {
      const bool leaving = leaves(item);
      if (leaving && !kept_ids.contains(item.id)) removals.push_back(item.id);
      if (leaving || kept_ids.contains(item.id)) before.insert_or_assign(item.id, item);
    }
    std::erase_if(items, [&](const scanner::ScanItem& item) { return leaves(item) || kept_ids.contains(item.id); });
    for (auto& item : new_or_changed_items(others, before)) upserts.push_back(std::move(item));
    items.insert(items.end(), found.begin(), found.end());
    items.insert(items.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    sort_by_bytes(items);
  });

  if (core::trace_on()) {
    std::vector<std::string> texts;
    for (const auto& f : folders) texts.push_back(core::path_text(f));
    core::tracef("watch: rescanned {} in {:.2f} s ({} unreadable)", debug_list(texts),
                 std::chrono::duration<double>(svc.seams.monotonic() - started).count(), walk.errors.size());
  }
  send_batch(svc, channel, svc.scan_id.load(), std::move(upserts), std::move(removals), kPhaseDone,
             svc.files_scanned.load(), started);
  save_index(svc);
  notify_refresh(svc);
}

}  // namespace kestu::service
