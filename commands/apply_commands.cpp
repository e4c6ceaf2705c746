// plan_apply: applies a reviewed plan, streams its events to the page, counts
// the clean in the report tally and brings the service's kept lists and the
// findings up to date.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "apply/apply.h"
#include "apply/blocked_item.h"
#include "commands/bodies.h"
#include "core/json_writer.h"
#include "core/trace.h"
#include "engines/output.h"
#include "service/batch.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/plan_build.h"
#include "service/report_category.h"
#include "service/scan_engines.h"
#include "service/status.h"

namespace kestu::commands::bodies {

namespace {

// Writes the counts and byte totals of one apply as a JSON object with its members in a fixed
// order. The size_t counts are widened to 64 bits so the writer gets one integer type, and
// "blocked" is written even when nothing was refused, as an empty array.
std::string apply_summary_json(const apply::ApplySummary& s) {
  core::JsonWriter out;
  out.begin_object();
  out.key("applyId").number(s.apply_id);
  out.key("moved").number(std::uint64_t{s.moved});
  out.key("movedBytes").number(s.moved_bytes);
  out.key("ran").number(std::uint64_t{s.ran});
  out.key("freedBytes").number(s.freed_bytes);
  out.key("organized").number(std::uint64_t{s.organized});
  out.key("blocked");
  apply::write_blocked_items(out, s.blocked);
  out.end_object();
  return std::move(out).text();
}

// Drops the moved items from the "system:", "files:" and "apps:" groups (a
// group named by its first item then names the first one left); the changed
// groups as upserts and the emptied ones as removals.
std::pair<std::vector<scanner::ScanItem>, std::vector<std::string>> trim_other_groups(
    service::ScanService& svc, const std::unordered_set<std::string>& moved) {
  // Both results are filled while the list is locked and used after the lock is gone, so they hold
  // copies and not references into the list.
  std::vector<scanner::ScanItem> upserts;
  std::vector<std::string> removals;
  svc.items.with_locked([&](std::vector<scanner::ScanItem>& groups) {
    for (scanner::ScanItem& group : groups) {
      bool apps = group.id.starts_with("apps:");
      if (!apps && !group.id.starts_with("system:") && !group.id.starts_with("files:")) continue;
      // Zero dropped items means the group did not hold any moved item, so it is neither recounted
      // nor sent to the page.
      if (engines::drop_group_items(group, [&](const scanner::ScanSubItem& item) { return moved.contains(item.id); }) ==
          0)
        continue;
      // The size is summed again from the items left, without the protected ones. A group of 4000
      // and 500 that loses the 4000 item ends at 500.
      group.bytes = 0;
      bool all_protected = true;
      for (const auto& item : group.items) {
        if (item.risk == rules::Risk::Protected) continue;
        all_protected = false;
        group.bytes += item.bytes;
      }
      // An "apps:" group goes away as soon as only protected items are left in it, while a
      // "system:" or "files:" group with protected items stays, at 0 bytes, until it is empty.
      if (group.items.empty() || (apps && all_protected)) {
        removals.push_back(group.id);
      } else {
        upserts.push_back(group);
      }
    }
    // Erased after the loop, because erasing inside it would invalidate the loop's iterators.
    std::erase_if(groups, [&](const scanner::ScanItem& g) {
      return std::find(removals.begin(), removals.end(), g.id) != removals.end();
    });
  });
  return {std::move(upserts), std::move(removals)};
}

// Counts the clean in the report tally: the moved items the findings hold, by
// their report category, and the refused items by reason.
void count_clean(service::ScanService& svc, const apply::ApplySummary& summary,
                 const std::unordered_set<std::string>& moved) {
  // Gathered first and added to the tally later, so the locks on the findings and the rule table
  // are released before the report state is locked.
  std::vector<std::pair<std::string, std::uint64_t>> cleaned;
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& groups) {
    svc.report_table.with_locked([&](const std::unordered_map<std::string, std::string>& part_rules) {
      for (const scanner::ScanItem& group : groups) {
        for (const scanner::ScanSubItem& item : group.items) {
          // The size comes from the findings, not from the summary. A moved item that no group
          // holds adds nothing here, so these counts can be lower than the summary's moved count.
          if (!moved.contains(item.id)) continue;
          cleaned.emplace_back(service::report_category_of_item(group, item.id, part_rules), item.bytes);
        }
      }
    });
  });
  svc.reports->state.with_locked([&](service::ReportsState& state) {
    // Counts the apply itself, so a clean whose items were all refused still adds one.
    state.tally.cleans += 1;
    state.tally.organized += summary.organized;
    for (auto& [category, bytes] : cleaned) {
      service::CleanedCount& count = state.tally.cleaned[category];
      count.n += 1;
      count.bytes += bytes;
    }
    // The refusals are added before the save so that they reach the file. The save runs under the
    // state's lock, so no other change gets between the count and the write, and its result is
    // dropped: a failed write does not fail the clean.
    service::count_refusals(state.tally.refused, summary.blocked);
    (void)service::reports_state_save(svc.reports->data_dir, state);
  });
}

// Whether the group holds one of the moved items.
bool holds_moved(const scanner::ScanItem& group, const std::unordered_set<std::string>& moved) {
  return std::ranges::any_of(group.items, [&](const scanner::ScanSubItem& item) { return moved.contains(item.id); });
}

// The folders of the project groups that lost items, sorted, each once.
std::vector<std::filesystem::path> changed_projects(service::ScanService& svc,
                                                    const std::unordered_set<std::string>& moved) {
  std::vector<std::string> ids;
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& groups) {
    for (const scanner::ScanItem& group : groups) {
      // The id of a project group is its folder, which is why the ids can be returned as paths
      // below.
      if (group.engine == scanner::Engine::projects && holds_moved(group, moved)) ids.push_back(group.id);
    }
  });
  // Sorting comes first because unique only drops equal neighbours.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return {ids.begin(), ids.end()};
}

// Runs the caches engine again when a cache group lost items, and puts its
// groups in place of the old ones.
void rerun_caches(service::ScanService& svc, const std::unordered_set<std::string>& moved,
                  const std::shared_ptr<service::BatchChannel>& channel) {
  auto is_cache = [](const scanner::ScanItem& group) { return group.id.starts_with("cache:"); };
  // Only the answer leaves the lock, so the engine below runs without holding the findings.
  const bool touched = svc.items.with_locked([&](const std::vector<scanner::ScanItem>& groups) {
    return std::ranges::any_of(groups, [&](const auto& group) { return is_cache(group) && holds_moved(group, moved); });
  });
  if (!touched) return;

  const auto started = svc.seams.monotonic();
  scanner::ScanToken token;
  engines::EngineOutput out =
      service::run_caches_engine(*svc.seams.engines, svc.home, svc.roots_override.has_value(), token);
  // The system engine's commands stay: only the caches engine ran again.
  svc.plan_commands.with_locked([&](auto& table) {
    // Replaces a command with the same id and adds new ones; nothing is erased from the table.
    for (auto& [id, command] : out.commands) table.insert_or_assign(id, std::move(command));
  });

  // The old cache groups that the new run no longer gives become removals. With "cache:npm" before
  // and "cache:yarn" after, the page is told to remove "cache:npm" and receives "cache:yarn".
  std::unordered_set<std::string> fresh;
  for (const auto& group : out.groups) fresh.insert(group.id);
  std::vector<std::string> removals;
  svc.items.with_locked([&](std::vector<scanner::ScanItem>& groups) {
    for (const auto& group : groups) {
      if (is_cache(group) && !fresh.contains(group.id)) removals.push_back(group.id);
    }
    // All old cache groups go before the new ones are added, so a group found both times is not
    // listed twice.
    std::erase_if(groups, is_cache);
    groups.insert(groups.end(), out.groups.begin(), out.groups.end());
    // Largest first. The sort is stable, so groups of equal size keep their order.
    std::ranges::stable_sort(groups, [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  });
  // The groups are moved out only here; the findings took their copies above.
  service::send_batch(svc, channel, svc.scan_id.load(), std::move(out.groups), std::move(removals), service::kPhaseDone,
                      svc.files_scanned.load(), started);
  service::save_index(svc);
  service::notify_refresh(svc);
}

}  // namespace

// Decodes the whole request before it touches anything, then applies the plan and refreshes the
// findings in three steps: project folders, caches, other groups. An error from decoding or from
// apply_plan is answered before the tally, the kept lists or the findings change.
Answer plan_apply(Invocation& call) {
  auto plan_id = call.required("planId", core::json_int<std::uint64_t>);
  if (!plan_id) return std::unexpected(plan_id.error());
  auto plan_hash = call.required("planHash", core::json_string);
  if (!plan_hash) return std::unexpected(plan_hash.error());
  auto typed = call.optional("typed", core::json_string);
  if (!typed) return std::unexpected(typed.error());
  auto events = call.channel("onEvent");
  if (!events) return std::unexpected(events.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;

  // Marks the service busy until the function returns, on the error paths as well.
  service::BusyOperation busy;
  std::unordered_set<std::string> moved;
  // The summary gives only counts, so the ids of the moved items are collected from the events as
  // they pass. The result of the send is dropped: a page that no longer listens does not stop the
  // apply.
  auto sink = [&](const apply::ApplyEvent& event) {
    if (event.moved) moved.insert(event.item_id);
    (void)events->send(apply::apply_event_json(event));
  };
  std::optional<std::string_view> typed_view;
  // A view into `typed`, which stays alive until the function returns. A missing or null "typed"
  // leaves it empty.
  if (*typed) typed_view = **typed;
  auto summary = apply::apply_plan(svc.apply, *plan_id, *plan_hash, typed_view, sink);
  if (!summary) return std::unexpected(summary.error());
  core::tracef("apply {}: moved {} items ({:.1f} MB) to quarantine, {} refused", summary->apply_id, summary->moved,
               static_cast<double>(summary->moved_bytes) / 1e6, summary->blocked.size());

  // Has to run before the refresh steps below: it looks up the moved items in the findings, and
  // those steps take them out.
  if (service::reports_enabled(svc)) count_clean(svc, *summary, moved);
  // What the service keeps from the last walk forgets what is gone; the
  // findings follow below.
  const std::vector<std::filesystem::path> moved_paths(moved.begin(), moved.end());
  service::forget_moved_paths(svc, moved_paths);

  auto channel = service::batch_channel(svc);
  if (auto projects = changed_projects(svc, moved); !projects.empty()) {
    service::rescan_changed_paths(svc, projects, channel);
  }
  rerun_caches(svc, moved, channel);
  auto [upserts, removals] = trim_other_groups(svc, moved);
  // With no group changed there is no batch to send and no new index to save.
  if (!upserts.empty() || !removals.empty()) {
    service::send_batch(svc, channel, svc.scan_id.load(), std::move(upserts), std::move(removals), service::kPhaseDone,
                        svc.files_scanned.load(), svc.seams.monotonic());
    service::save_index(svc);
    service::notify_refresh(svc);
  }
  return apply_summary_json(*summary);
}

}  // namespace kestu::commands::bodies
