// Undo: putting the items of one applied plan back where they were, by
// renames that never replace anything. Quarantined copies go back from their
// slot folder, organized files from their category folders; a path that is
// taken again, or a copy that is not where the journal says, leaves the item
// where it is with the reason.
#pragma once

#include "apply/blocked_item.h"
#include "apply/context.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply {

// The result of one undo.
struct UndoSummary {
  std::uint32_t restored = 0;        // items put back by this call
  std::uint64_t restored_bytes = 0;  // their recorded bytes
  // Items not put back: the "Already freed" ones first, then the others in
  // item order.
  std::vector<BlockedItem> skipped;
  friend bool operator==(const UndoSummary&, const UndoSummary&) = default;
};

// {"restored":…,"restoredBytes":…,"skipped":[{"id","path","reason"}…]},
// compact. Pure.
std::string undo_summary_json(const UndoSummary& summary);

// Puts back the items of apply `apply_id`: all of them, or with `chosen` only
// those whose ids it lists. Takes the context's history lock for the whole
// call.
//
// Fails with load_journal's text, "Not in History", or "Journal not saved: {}"
// (the items moved back stay back; created folders and the slot folder stay).
//
// With `chosen`, a chosen `freed` item is skipped as "Already freed"; items
// that are `restored`, `freed` or `ran`, or not chosen, are passed over
// silently. Each `quarantined` or `moved` item is put back unless, in order:
//   - a stored path fails stored_path_ok: "Missing from the quarantine"
//     ("Not where the organizer put it" for a `moved` item);
//   - something is at its original path: "Already rebuilt: the new one is kept";
//   - the original's folder is not a plain folder: "Its folder is gone";
//   - a `quarantined` copy lies neither directly in the apply's slot folder
//     (copy_in_slot) nor in its volume slot folder, or is not there: "Missing
//     from the quarantine"; a `moved` file that is not there: "Not where the
//     organizer put it";
//   - the rename fails: "Couldn't move back: {}".
// Put-back items become `restored`. Then the manifest is rewritten when the
// slot folder is a plain folder, the journal is written, the folders the
// organizer made for the put-back items are removed when empty (last made
// first) and remove_apply_folder runs.
//
// Blocks on the file system. Any thread.
std::expected<UndoSummary, std::string> undo_apply(ApplyContext& context, std::uint64_t apply_id,
                                                   const std::optional<std::vector<std::string>>& chosen);

}  // namespace kestu::apply
