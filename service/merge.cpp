#include "service/merge.h"

#include "engines/apps_util.h"
#include "engines/projects_context.h"
#include "service/apps_big_files.h"
#include "service/batch.h"
#include "service/index_file.h"
#include "service/scan_engines.h"
#include "service/status.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace kestu::service {

namespace {

// Whether a finding is kept as it is by the merge (caches, system, and files
// findings that are not big-file groups).
bool kept_by_merge(const scanner::ScanItem& item) {
  switch (item.engine) {
    case scanner::Engine::projects:
    case scanner::Engine::apps:
      return false;
    case scanner::Engine::files:
      return !item.id.starts_with("files:big-");
    default:
      return true;
  }
}

// Of `paths`, those with nothing at them now: one look at each path's own
// entry (links not followed); a look that fails otherwise counts as there.
engines::PathSet missing_from_disk(const std::vector<fs::path>& paths) {
  engines::PathSet gone;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) gone.insert(path);
  }
  return gone;
}

// Forgets the claimed files and folders of the kept projects that are no
// longer on the disk (moved away or removed where no rescan looked), so that
// they are not offered again with their old sizes. One look per claimed path,
// with no lock held.
void forget_missing_candidates(engines::ProjectsContext& context) {
  const std::vector<fs::path> paths = context.candidates.with_locked([](const auto& table) {
    std::vector<fs::path> out;
    out.reserve(table.size());
    for (const auto& [path, candidate] : table) out.push_back(path);
    return out;
  });
  const engines::PathSet gone = missing_from_disk(paths);
  if (gone.empty()) return;
  context.candidates.with_locked([&](auto& table) {
    for (const auto& path : gone) table.erase(path);
  });
}

// The same for the big-file candidates of the last walk, which the big-file
// step offers from: one look per candidate, with no lock held.
void forget_missing_big_files(ScanService& svc) {
  std::vector<fs::path> paths;
  for (const auto& candidate : svc.big_file_candidates.snapshot()) paths.push_back(candidate.path);
  const engines::PathSet gone = missing_from_disk(paths);
  if (gone.empty()) return;
  svc.big_file_candidates.with_locked([&](std::vector<engines::BigFileCandidate>& list) {
    std::erase_if(list, [&](const engines::BigFileCandidate& c) { return gone.contains(c.path); });
  });
}

}  // namespace

std::vector<scanner::ScanItem> new_or_changed_items(const std::vector<scanner::ScanItem>& items,
                                                    const std::unordered_map<std::string, scanner::ScanItem>& known) {
  std::vector<scanner::ScanItem> out;
  for (const auto& item : items) {
    const auto it = known.find(item.id);
    if (it == known.end() || !(it->second == item)) out.push_back(item);
  }
  return out;
}

void merge_results(const std::shared_ptr<ScanService>& svc_ptr) {
  // What the applications engine frees off the merge's path; waited for at
  // the end, once the merged findings are out.
  engines::LaterFrees frees;
  ScanService& svc = *svc_ptr;
  const auto context = svc.project_cache.snapshot();
  if (!context) return;
  const Settings settings = settings_snapshot(svc);
  context->stale_days.store(settings.thresholds.staleDays);
  forget_missing_candidates(*context);

  std::vector<scanner::ScanItem> merged = svc.seams.engines->inspect_final(*context);
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& items) {
    for (const auto& item : items) {
      if (kept_by_merge(item)) merged.push_back(item);
    }
  });
  if (!svc.roots_override) {
    forget_missing_big_files(svc);
    scanner::ScanToken token;
    apps_and_big_files(svc, merged, token, &frees);
  }
  developer_app_icons(merged);
  drop_excluded_findings(svc, merged);
  std::ranges::stable_sort(merged, [](const auto& a, const auto& b) { return a.bytes > b.bytes; });

  std::vector<scanner::ScanItem> upserts;
  std::vector<std::string> removals;
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& items) {
    std::unordered_map<std::string, scanner::ScanItem> known;
    for (const auto& item : items) known.insert_or_assign(item.id, item);
    upserts = new_or_changed_items(merged, known);
    std::unordered_set<std::string> merged_ids;
    for (const auto& item : merged) merged_ids.insert(item.id);
    for (const auto& item : items) {
      if (!merged_ids.contains(item.id)) removals.push_back(item.id);
    }
  });
  svc.items.set(std::move(merged));

  send_batch(svc, batch_channel(svc), svc.scan_id.load(), std::move(upserts), std::move(removals), kPhaseDone,
             svc.files_scanned.load(), svc.seams.monotonic());
  save_index(svc);
  notify_refresh(svc);
}

}  // namespace kestu::service
