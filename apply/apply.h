// Plan application and quarantine: checking the items of a plan, moving them
// into the quarantine without ever replacing a file, running clean-up
// commands, organizing loose files, and the journal that records it all.
//
// apply.h         applying a reviewed plan, its events and summary (this file)
// context.h       ApplyContext: quarantine, journal path, reviewed plans,
//                 history lock, exclusions, volume root
// plan_item.h     PlanItem, PlanAction, Fingerprint, WalkSummary, PlanToken
// walk.h          the plan pool, item fingerprints, the folder walk, re-measuring
// precheck.h      the ordered pre-check of an item, tool and organizer checks,
//                 the process snapshot
// plan.h          plan preparation, the plan hash, the plan table
// tool_command.h  running a clean-up command with streamed output
// organize.h      moving a loose file into its organizer folder
// journal.h       JournalEntry and JournalItem, journal.json, manifest.json,
//                 moves.jsonl
// journal_load.h  loading the history, set-aside and rebuild from the quarantine
// journal_cache.h the parse of journal.json kept between loads
// blocked_item.h  BlockedItem: an item refused or left where it was, with why
// undo.h          putting the items of one clean back
// free.h          freeing one clean's quarantined copies; the stored-path checks
// remove_tree.h   the delete walk that never follows a link or crosses a mount
// auto_free.h     which cleans have waited long enough, and freeing them
//
// Data flows: plan building makes PlanItems; prepare_plan gives each its
// Fingerprint (pre-check) and WalkSummary (walk), sorts and hashes them and
// keeps the reviewed plan in the plan table. apply_plan takes it out and, per
// item, checks it again and moves it with platform/rename.h, runs its command
// or organizes it; the move log, the manifest and the journal record the clean.
// Undo moves items back the same way; free and auto-free delete the copies for
// good. Every change of the history (journal.json, the manifests, the slot
// folders) happens under the history lock.
//
// One apply, in order: the history lock; the journal loaded; the plan taken
// out of the plan table (hash and typed word checked); a new apply id and its
// slot folder <quarantine>/<id>/ with the write-ahead log moves.jsonl; the
// items in plan order, each with one final ApplyEvent (a command also sends
// one per output line); manifest.json and journal.json written; moves.jsonl
// removed (kept, and traced, when manifest.json could not be written: then it
// is the slot's own record). A move's log line reaches the disk before its rename, so a crash at
// any point leaves a quarantine from which load_journal rebuilds the clean.
#pragma once

#include "apply/context.h"
#include "apply/journal_load.h"
#include "apply/plan.h"
#include "apply/tool_command.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// One progress message of an apply: one per item when it is done or refused,
// and one per output line of a tool command.
struct ApplyEvent {
  std::string item_id;                  // JSON "itemId"
  bool moved = false;                   // quarantined, its command succeeded, or organized
  std::optional<std::string> reason{};  // the refusal, when the item was not done
  std::uint32_t done = 0;               // final event: i + 1 for the item at index i; output line: i
  std::uint32_t total = 0;              // items in the plan
  std::optional<std::string> output{};  // one output line of a tool command
  friend bool operator==(const ApplyEvent&, const ApplyEvent&) = default;
};

// The compact JSON of an event, keys in field order, null for absent texts.
// Pure.
std::string apply_event_json(const ApplyEvent& event);

// What one apply did.
struct ApplySummary {
  std::uint64_t apply_id = 0;        // also the journal entry's id and the slot folder's name
  std::uint32_t moved = 0;           // items quarantined
  std::uint64_t moved_bytes = 0;     // their stored bytes
  std::uint32_t ran = 0;             // tool commands that succeeded
  std::uint64_t freed_bytes = 0;     // the bytes those commands gave back
  std::uint32_t organized = 0;       // files the organizer moved
  std::vector<BlockedItem> blocked;  // refused items, in plan order
};

// Receives each event in order, on the applying thread.
using ApplySink = std::function<void(const ApplyEvent&)>;

// Carries out the reviewed plan `plan_id`. Holds the context's history lock
// for the whole call and the plan table's lock only while the plan is looked
// up and taken out.
//
// Fails, touching no item and sending no event, with:
//   the failure of load_journal;
//   "This plan expired or Settings changed. Review again." (no such plan);
//   "This plan changed. Review again." (`plan_hash` differs; the plan stays);
//   "Type clean to include Careful items." when the plan holds careful items
//     and `typed`, trimmed of white space, is not "clean" with ASCII case
//     folded (the plan stays);
//   "Quarantine unavailable: {error}" when no apply id is free or the slot
//     folder, its moves.jsonl or the quarantine's device cannot be had.
// After the items it fails only with "Journal not saved: {error}"; the items
// then stay where they went, and moves.jsonl (and manifest.json, when
// something was quarantined) let the next load_journal rebuild the entry.
//
// Each item is checked again with what it was reviewed with; a refusal is a
// BlockedItem and a final event with the reason ("Changed since you reviewed
// it", "The tool changed since you reviewed it", "Quarantine slot already
// used", "Couldn't record the move: {}", "Couldn't move: {}", the pre-check's,
// the walk's, the command's and the organizer's refusals) and never stops the
// others. Once request_apply_stop was called, the apply stops before its
// next item and records what it did as usual.
//
// Returns the summary. Blocks for the whole apply (a tool command may run up
// to 15 minutes). Any thread but a worker of the plan pool.
std::expected<ApplySummary, std::string> apply_plan(ApplyContext& context, std::uint64_t plan_id,
                                                    std::string_view plan_hash, std::optional<std::string_view> typed,
                                                    const ApplySink& sink);

// The folder apply `apply_id` quarantines items of the device `dev` in when
// they lie on the context's volume root: <volume root>/.kestu-quarantine/<id>,
// each level made when missing (no parents; a new slot folder receives "About
// this folder.txt"). Returns its path, or volume_quarantine_dir's refusal,
// "Quarantine unavailable on that disk: {error}", or "Quarantine folder on
// that disk is not a plain folder" when either folder is not a plain folder on
// `dev`. Blocks on the file system. The applying thread.
std::expected<fs::path, std::string> volume_slot_dir(const ApplyContext& context, std::uint64_t dev,
                                                     std::uint64_t apply_id);

// The name of the item at `index` of a plan inside a slot folder: the index in
// decimal with at least four digits, "-", and the last component of the item's
// real path as text ("item" when it has none): "0003-target". Pure.
std::string slot_entry_name(std::size_t index, const fs::path& real_path);

// The note left in a new volume slot folder (146 bytes, CRLF line ends).
inline constexpr std::string_view kVolumeSlotNoteName = "About this folder.txt";
inline constexpr std::string_view kVolumeSlotNote =
    "Kestu moved the folders in here out of your projects on this disk when you cleaned.\r\n"
    "Open Kestu, History, to put them back or to free the space.\r\n";

// For the program's exit, in one call: request_apply_stop, then
// wait_until_no_apply_runs. Answers whether an apply was running when it was
// called (one that was stopped between its items counts). Any thread but an
// applying one.
bool stop_applies_for_exit();

// From now on every apply stops before its next item, records what it has done
// (manifest and journal) and answers; applies started later stop before their
// first item. Does not wait. Any thread.
void request_apply_stop();

// Whether a stop was asked for (and not cleared since). Any thread.
bool apply_stop_requested();

// Blocks until no apply runs, a tool command in progress included. Any thread
// but an applying one.
void wait_until_no_apply_runs();

// What tests change in an apply. Unset members keep their defaults.
struct ApplyTestHooks {
  NowMs now_ms{};  // the clock for atMs and the apply id
  std::optional<CommandTimes> command_times{};
  std::function<void(std::size_t index)> before_rename{};  // after a move's log line, before its rename
  std::function<void(std::size_t index)> after_item{};     // after the item's final event
};

// Test hook: with a value, applies use these hooks; none goes back to the
// defaults. Also clears a stop request. Not for use while an apply runs.
void set_apply_hooks_for_testing(std::optional<ApplyTestHooks> hooks);

}  // namespace kestu::apply
