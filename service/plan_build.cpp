#include "service/plan_build.h"

#include "core/paths.h"
#include "core/trace.h"
#include "service/scan_context.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kestu::service {

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);

const std::string kStillScanning =
    "Still scanning. The list is from the last time Kestu ran until this scan finishes, so there is no plan to "
    "review yet. Try again when the scan is done.";

struct Candidates {
  std::vector<apply::PlanItem> items;
  std::vector<apply::BlockedItem> blocked;
};

apply::PlanItem candidate_from(const scanner::ScanSubItem& sub, const scanner::ScanItem& group) {
  apply::PlanItem item;
  item.id = sub.id;
  item.path = sub.path;
  item.reasons = sub.reasons;
  item.restore = sub.restore;
  item.bytes = sub.bytes;
  item.risk = sub.risk;
  item.project = group.name;
  return item;
}

Candidates build_candidates(ScanService& svc, const std::vector<std::string>& ids) {
  const auto commands = svc.plan_commands.snapshot();
  const auto quit_first = svc.quit_first.snapshot();
  Candidates out;
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& items) {
    const auto roots = scan_roots(svc);  // the settings' lock inside the findings' lock
    std::unordered_map<std::string_view, std::pair<const scanner::ScanSubItem*, const scanner::ScanItem*>> index;
    for (const auto& group : items) {
      for (const auto& sub : group.items) index.insert_or_assign(sub.id, std::pair{&sub, &group});
    }
    for (const auto& id : ids) {
      const auto it = index.find(id);
      if (it == index.end()) {
        out.blocked.push_back({id, id, "Not found in the last scan"});
        continue;
      }
      const auto& [sub, group] = it->second;
      apply::PlanItem item = candidate_from(*sub, *group);
      if (group->engine != scanner::Engine::projects) {
        if (const auto command = commands.find(id); command != commands.end()) {
          item.action = apply::CommandAction{command->second.argv};
          item.real_path = command->second.path;
        } else if (id.starts_with("cmd:")) {
          out.blocked.push_back({id, sub->path, "Not found in the last scan"});
          continue;
        } else {
          item.action = apply::MoveAction{};
          item.real_path = fs::path(id);
        }
        const fs::path parent = item.real_path.parent_path();
        item.project_dir = parent.empty() || parent == item.real_path ? svc.home : parent;
        const bool command = apply::action_kind(item.action) == apply::ActionKind::Command;
        item.code_folder = command || core::path_starts_with(item.real_path, svc.home) ? svc.home : fs::path("/");
        if (const auto quit = quit_first.find(id); quit != quit_first.end()) item.quit_apps = quit->second;
        item.of_an_app = group->engine == scanner::Engine::apps;
      } else {
        const fs::path project(group->id);
        const fs::path* root = nullptr;
        for (const auto& r : roots) {
          if (core::path_starts_with(project, r)) {
            root = &r;
            break;
          }
        }
        if (!root) {
          out.blocked.push_back({id, sub->path, "Outside your code folders"});
          continue;
        }
        item.action = apply::MoveAction{};
        item.real_path = fs::path(id);
        item.project_dir = project;
        item.code_folder = *root;
        if (group->stack) item.never_touched = group->stack->neverTouched;
        for (const auto marker : apply::MARKER_NAMES) {
          if (std::ranges::find(item.never_touched, marker) == item.never_touched.end()) {
            item.never_touched.emplace_back(marker);
          }
        }
      }
      out.items.push_back(std::move(item));
    }
  });
  return out;
}

// Sends the token's progress every 50 ms until stopped.
class Ticker {
 public:
  Ticker(const apply::PlanToken& token, std::uint32_t total, const ProgressSink& sink)
      : thread_([this, &token, total, &sink] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
            lock.unlock();
            sink(apply::plan_progress_json(progress(token, total)));
            lock.lock();
          }
        }) {}
  ~Ticker() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  static apply::PlanProgress progress(const apply::PlanToken& token, std::uint32_t total) {
    return {static_cast<std::uint32_t>(token.checked.load()), total, token.inside.load()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

std::string_view refusal_category(std::string_view reason) {
  for (const auto& [prefix, category] : REFUSAL_CATEGORIES) {
    if (reason.starts_with(prefix)) return category;
  }
  if (reason.find(" is running in this project") != std::string_view::npos) return "in_use";
  if (reason.find(" is running") != std::string_view::npos) return "in_use";
  if (reason.find(" exited with code ") != std::string_view::npos) return "command_failed";
  return "other";
}

void count_refusals(std::map<std::string, std::uint64_t>& refused, std::span<const apply::BlockedItem> blocked) {
  for (const auto& item : blocked) ++refused[std::string(refusal_category(item.reason))];
}

std::expected<apply::Plan, std::string> plan_build_body(const std::shared_ptr<ScanService>& svc_ptr,
                                                        const std::vector<std::string>& ids,
                                                        std::optional<std::uint64_t> replaces,
                                                        const ProgressSink& progress) {
  ScanService& svc = *svc_ptr;
  if (replaces) svc.apply.plans_table.with_locked([&](auto& plans) { plans.erase(*replaces); });
  if (svc.finished_generation.load() != svc.settings_generation.load()) return std::unexpected(kStillScanning);
  const auto started = std::chrono::steady_clock::now();

  Candidates candidates = build_candidates(svc, ids);

  auto token = std::make_shared<apply::PlanToken>();
  if (auto older = svc.plan_review.with_locked([&](auto& slot) { return std::exchange(slot, token); })) {
    older->cancelled.store(true);
  }
  const auto total = static_cast<std::uint32_t>(candidates.items.size());
  std::optional<apply::Plan> plan;
  {
    Ticker ticker(*token, total, progress);
    plan = apply::prepare_plan(svc.apply, std::move(candidates.items), *token);
    ticker.stop();
  }
  svc.plan_review.with_locked([&](auto& slot) {
    if (slot == token) slot.reset();
  });
  if (!plan) return std::unexpected(std::string("A newer review replaced this one. Review again."));
  progress(apply::plan_progress_json(Ticker::progress(*token, total)));

  for (auto& blocked : candidates.blocked) plan->blocked.push_back(std::move(blocked));

  if (reports_enabled(svc)) {
    ReportsStateHolder& holder = *svc.reports;
    holder.state.with_locked([&](ReportsState& state) {
      ++state.tally.plans;
      count_refusals(state.tally.refused, plan->blocked);
      (void)reports_state_save(holder.data_dir, state);
    });
  }
  core::tracef("plan {}: {} items, {:.1f} MB, {} refused, {} files and folders inside read, {:.0f} ms", plan->id,
               plan->items.size(), static_cast<double>(plan->total_bytes) / 1e6, plan->blocked.size(),
               token->inside.load(),
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  return std::move(*plan);
}

}  // namespace kestu::service
