// Plan preparation: candidate plan items checked and measured in parallel,
// refused ones set apart with their reasons, the rest sorted, hashed and kept
// in the plan table under a new plan id until an apply takes them.
#pragma once

#include "apply/blocked_item.h"
#include "apply/context.h"
#include "apply/plan_item.h"
#include "rules/risk.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestu::apply {

// The view of one plan item that the page receives.
struct PlanRow {
  std::string id;
  std::string path;
  std::string project;
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;
  std::vector<std::string> reasons;
  std::optional<std::string> restore;
  bool is_dir = false;       // JSON "isDir"
  std::uint64_t inside = 0;  // entries below a folder; 0 for anything else
  friend bool operator==(const PlanRow&, const PlanRow&) = default;
};

// The answer of a review.
struct Plan {
  std::uint64_t id = 0;
  std::string hash;                  // 16 lower-case hexadecimal digits
  std::vector<PlanRow> items;        // in plan order
  std::vector<BlockedItem> blocked;  // in candidate order
  std::uint64_t total_bytes = 0;     // the items' bytes summed
  bool needs_typed = false;          // some item is careful
};

// One progress message of a review.
struct PlanProgress {
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  std::uint64_t inside = 0;
};

// {"checked":..,"total":..,"inside":..}, compact. Pure.
std::string plan_progress_json(const PlanProgress& progress);

// Reviews the candidates (fingerprint and walk not yet filled): takes one
// process snapshot, then on the plan pool, for all candidates at once, runs the
// pre-check and, when it passes, measures the item (remeasure_item); either
// refusal blocks the candidate; `token.checked` rises by one per candidate. A
// folder holding a protected marker becomes careful with the reason
// "Has {name} inside: {relative path}". Passed items are sorted stably: every
// non-command before the commands, then larger `bytes` first, then `id` byte by
// byte. Takes the next plan id, hashes the plan (plan_hash) and stores it in
// the plan table, replacing any entry with that id.
//
// Returns the plan (blocked items in candidate order), or none when
// `token.cancelled` is set once the checks are done: then nothing is stored and
// no plan id is taken. Blocks until every candidate is done; call it from a
// thread that is not a worker of the plan pool. Holds the plan table's lock
// only for the insert.
std::optional<Plan> prepare_plan(ApplyContext& context, std::vector<PlanItem> candidates, PlanToken& token);

// The plan's hash: the plan id in decimal and a line feed, then one line per
// item, in plan order, of sixteen fields joined by "|":
//   id | dev | file_id | mtime_sec | mtime_nsec | ctime_sec | ctime_nsec | 0 |
//   bytes | action | entries | inside_bytes | (newest sec, newest nsec) |
//   change_sum | 0 | risk's variant name
// where the action is written `Move`, `Command { argv: ["a", "b"] }` or
// `Organize { dest: "/x" }` (quoted texts JSON-escaped); FNV-1a 64 of those
// bytes as 16 lower-case hexadecimal digits. Pure.
std::string plan_hash(std::uint64_t plan_id, std::span<const PlanItem> items);

// The text that plan_hash hashes. Pure.
std::string plan_hash_text(std::uint64_t plan_id, std::span<const PlanItem> items);

// Empties the plan table; a later apply of an earlier plan finds no plan. Any
// thread; holds the table's lock only.
void drop_reviewed_plans(ApplyContext& context);

}  // namespace kestu::apply
