/*
 * Turns candidate items into a reviewed plan: checks and measures them in parallel, then sorts,
 * hashes and stores the accepted ones in a single thread. Workers write only to a results list
 * with one slot per candidate, which the calling thread reads after the pool is done. The order of
 * the later steps matters, because the hash covers the plan id, the item order and the
 * fingerprints, walks and risks that the checks filled in. The caller gets display rows, while the
 * full items stay in the plan table under the same id and hash.
 */
#include "apply/plan.h"

#include "apply/precheck.h"
#include "apply/walk.h"
#include "core/hash.h"
#include "core/json_writer.h"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <expected>
#include <utility>
#include <variant>

namespace kestu::apply {

namespace {

// What the checks found for one candidate.
struct Checked {
  Fingerprint fingerprint;
  WalkSummary walk;
};

std::expected<Checked, std::string> check_candidate(const ApplyContext& context, const PlanItem& item,
                                                    const ProcessSnapshot& snapshot, PlanToken& token) {
  auto fingerprint = precheck_item(context, item, snapshot);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  // Runs only after the pre-check has passed, because it needs the device number and the folder
  // flag from the fresh fingerprint.
  auto walk = remeasure_item(item, fingerprint->dev, fingerprint->is_dir, token);
  if (!walk) return std::unexpected(std::move(walk.error()));
  return Checked{*fingerprint, std::move(*walk)};
}

// Every non-command first, then larger first, then by id byte by byte.
bool plan_order(const PlanItem& a, const PlanItem& b) {
  const bool a_command = action_kind(a.action) == ActionKind::Command;
  const bool b_command = action_kind(b.action) == ActionKind::Command;
  // When just one of the two is a command, a comes first exactly if b is the command. Equal kinds
  // fall through to the size.
  if (a_command != b_command) return b_command;
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return a.id < b.id;  // char_traits<char> compares as unsigned bytes
}

PlanRow row_of(const PlanItem& item) {
  return PlanRow{
      .id = item.id,
      .path = item.path,
      .project = item.project,
      .bytes = item.bytes,
      .risk = item.risk,
      .reasons = item.reasons,
      .restore = item.restore,
      .is_dir = item.fingerprint.is_dir,
      .inside = item.fingerprint.is_dir ? item.walk.entries : 0,
  };
}

// The action's debug form, as the hash line holds it; texts quoted and escaped
// as JSON strings are.
std::string action_text(const PlanAction& action) {
  std::string out;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, MoveAction>) {
          out = "Move";
        } else if constexpr (std::is_same_v<A, CommandAction>) {
          out = "Command { argv: [";
          for (std::size_t k = 0; k < a.argv.size(); ++k) {
            if (k > 0) out += ", ";
            core::append_json_string(out, a.argv[k]);
          }
          out += "] }";
        } else {
          // The branch for what is neither a move nor a command; a new alternative in PlanAction
          // would land here too and must have a dest to compile.
          out = "Organize { dest: ";
          core::append_json_string(out, a.dest.native());
          out += " }";
        }
      },
      action);
  return out;
}

}  // namespace

std::string plan_progress_json(const PlanProgress& progress) {
  core::JsonWriter out;
  out.begin_object();
  out.key("checked").number(progress.checked);
  out.key("total").number(progress.total);
  out.key("inside").number(progress.inside);
  out.end_object();
  return std::move(out).text();
}

std::optional<Plan> prepare_plan(ApplyContext& context, std::vector<PlanItem> candidates, PlanToken& token) {
  // Taken once and shared, so every candidate is judged against the same set of running processes.
  const ProcessSnapshot snapshot = process_snapshot();
  // The slots exist before the workers start, and task k writes only slot k, so no lock is needed
  // and the candidate order survives whatever order the tasks finish in.
  std::vector<std::expected<Checked, std::string>> results(candidates.size(), std::unexpected(std::string()));
  plan_pool().run([&] {
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t k) {
      results[k] = check_candidate(context, candidates[k], snapshot, token);
      token.checked.fetch_add(1);
    });
  });
  // Must come before the id is taken and the table is touched, so that a cancelled review leaves
  // no trace in the context.
  if (token.cancelled.load()) return std::nullopt;

  Plan plan;
  std::vector<PlanItem> items;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    PlanItem& item = candidates[k];
    if (!results[k]) {
      plan.blocked.push_back({item.id, item.path, std::move(results[k].error())});
      continue;
    }
    item.fingerprint = results[k]->fingerprint;
    const WalkSummary& walk = results[k]->walk;
    item.walk = walk;
    if (walk.marker) {
      item.reasons.push_back(fmt::format("Has {} inside: {}", walk.marker->name, walk.marker->rel));
      // Raised before the hash and needs_typed are computed below, so both see the new risk.
      item.risk = rules::Risk::Careful;
    }
    items.push_back(std::move(item));
  }
  // The hash lists the items in this order, so sorting has to come first.
  std::stable_sort(items.begin(), items.end(), plan_order);

  plan.id = context.next_plan_id.fetch_add(1);
  plan.hash = plan_hash(plan.id, items);
  for (const auto& item : items) {
    plan.needs_typed = plan.needs_typed || item.risk == rules::Risk::Careful;
    plan.total_bytes += item.bytes;
    plan.items.push_back(row_of(item));
  }
  // The rows are already built, so the items can be moved away; the hash is copied because the
  // returned plan needs it too.
  ReviewedPlan reviewed{plan.hash, std::move(items), plan.needs_typed};
  context.plans_table.with_locked([&](auto& table) { table.insert_or_assign(plan.id, std::move(reviewed)); });
  return plan;
}

std::string plan_hash_text(std::uint64_t plan_id, std::span<const PlanItem> items) {
  std::string text = fmt::format("{}\n", plan_id);
  for (const auto& item : items) {
    const Fingerprint& fp = item.fingerprint;
    const WalkMeasure& walk = item.walk;
    // The order and form of these fields are part of the hash: any change gives other hashes and
    // breaks the snapshot files of the tests. The newest time takes two arguments but counts as
    // one field.
    fmt::format_to(std::back_inserter(text), "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|({}, {})|{}|{}|{}\n", item.id, fp.dev,
                   fp.file_id, fp.mtime_sec, fp.mtime_nsec, fp.ctime_sec, fp.ctime_nsec, 0, item.bytes,
                   action_text(item.action), walk.entries, walk.inside_bytes, walk.newest.sec, walk.newest.nsec,
                   walk.change_sum, 0, rules::risk_debug_name(item.risk));
  }
  return text;
}

std::string plan_hash(std::uint64_t plan_id, std::span<const PlanItem> items) {
  // Padded with zeros to 16 digits, so a small value keeps its length, as in 07f8bc07b4ba5002.
  return fmt::format("{:016x}", core::fnv1a_64(plan_hash_text(plan_id, items)));
}

void drop_reviewed_plans(ApplyContext& context) {
  // next_plan_id is left alone, so a dropped id does not come back for a different plan.
  context.plans_table.with_locked([](auto& table) { table.clear(); });
}

}  // namespace kestu::apply
