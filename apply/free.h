// Freeing the quarantine: the one place where user data is deleted for good.
//
// `free_apply` deletes the quarantined copies of one applied plan, marks their
// journal items `freed`, rewrites the manifest and the journal, and removes
// the slot folder once nothing of the apply is left in it. It deletes only
// copies that lie directly in a slot folder of the apply (or in a volume slot
// folder the journal names), never through a link and never on another disk
// (apply/remove_tree.h). A folder copy is first renamed to "<name>.freeing" in
// its slot and deleted under that name, so a delete that stops half-way never
// leaves a half-deleted folder under the name undo would put back.
//
// The stored-path checks here are shared with undo: every path read back from
// the journal, a manifest or a move log must pass them before it is used.
#pragma once

#include "apply/blocked_item.h"
#include "apply/context.h"
#include "apply/journal.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// True when `path` is a folder itself, not a link to one.
bool is_plain_folder(const fs::path& path);

// The result of one free.
struct FreeSummary {
  std::uint32_t freed_items = 0;    // items marked `freed` by this call
  std::uint64_t freed_bytes = 0;    // their recorded bytes (as at apply, not measured now)
  std::int64_t disk_delta = 0;      // bytes the boot volume gained; filled by the command, 0 here
  std::vector<BlockedItem> failed;  // items left in the quarantine, in item order
  friend bool operator==(const FreeSummary&, const FreeSummary&) = default;
};

// {"freedItems":…,"freedBytes":…,"diskDelta":…,"failed":[{"id","path","reason"}…]},
// compact, `diskDelta` signed. Pure.
std::string free_summary_json(const FreeSummary& summary);

// Whether the free was asked for by the user or by auto-free.
enum class FreeMode : std::uint8_t { Manual, Auto };

// The quarantine folder as it stands on disk.
struct QuarantineRoot {
  fs::path path;         // made canonical
  std::uint64_t device;  // its device number, in full
};

// The context's quarantine folder made canonical, with its device. A
// quarantine folder that is itself a symbolic link is refused before anything
// is resolved. Fails with "Quarantine unavailable: {}" and "is a link" or the
// system's error as "{description} (os error {number})". Blocks on the file
// system. Any thread.
std::expected<QuarantineRoot, std::string> quarantine_root_on_disk(const ApplyContext& context);

// Whether a path read back from the journal, a manifest or a move log may be
// used at all: not empty, absolute, free of NUL bytes, of "." and ".."
// segments (path_shape_ok) and of a trailing "/" (its last component must be a
// name: with a trailing "/" a status call would follow a link there). Pure.
bool stored_path_ok(const fs::path& path);

// Where the stored copy `copy` of apply `apply_id` lies when it lies directly
// in a slot folder of the apply: its parent folder made canonical, which must
// be a folder directly in the quarantine whose name reads as `apply_id` by the
// rule the history is rebuilt with (slot_id_from_name: "7", and also "+7" or
// "007", the names a rebuilt entry may come from), joined with its name. None
// when the path fails stored_path_ok or lies anywhere else. Blocks on the file
// system (resolving the parent). Any thread.
std::optional<fs::path> copy_in_slot(const QuarantineRoot& root, std::uint64_t apply_id, const fs::path& copy);

// The slot folders of an entry, each once and each a plain folder: its own
// (`<root>/<id>` in decimal) and those its items' copies lie in (copy_in_slot),
// such as the "+7" an entry was rebuilt from. Blocks on the file system. Any
// thread.
std::vector<fs::path> entry_slot_folders(const QuarantineRoot& root, const JournalEntry& entry);

// The name a folder copy is deleted under, in its slot: "<name>.freeing",
// with the name cut to its first 247 bytes when the whole would pass the
// system's 255-byte limit (copies' names begin with their unique index, so
// cut names stay apart). Pure.
std::string freeing_name(const std::string& name);

// Frees apply `apply_id`. The caller holds the context's history lock.
//
// Steps: the quarantine folder on disk ("Quarantine unavailable: {}"), the
// history (load_journal's failure text), the entry ("Not in History"); then
// the lost slots are finished as finish_lost_slots does; then each
// `quarantined` item, in order:
//   - the copy must lie directly in the apply's slot folder (copy_in_slot) or
//     in its volume slot folder (in_volume_quarantine), else "Not inside the
//     quarantine" and nothing is touched;
//   - a "<name>.freeing" leftover of an earlier free is deleted first;
//   - a copy that is gone already is freed as it is; a file or link is
//     deleted; a folder is checked whole (nothing on another disk), renamed
//     to its freeing name and deleted under it; a permission error gets one
//     retry after make_deletable;
//   - failures give "Couldn't delete: {}" with the error's text ("another disk
//     is mounted inside" for a mount) and the item stays `quarantined`.
// Freed items become `freed`. With FreeMode::Auto, an entry left with no
// `quarantined` item gets `freedAutoAt` = `now_ms` when it has none yet. In
// each slot folder of the entry (entry_slot_folders), every "<name>.freeing"
// left by an earlier free that no item still in the quarantine owns is
// deleted the same way (failures passed over), and the manifest is rewritten
// (failure ignored); then the journal is written ("Journal not saved: {}" —
// the deletions stand), and remove_apply_folder runs.
//
// Returns the summary with `disk_delta` 0. Blocks on the file system.
// Any thread.
std::expected<FreeSummary, std::string> free_apply(const ApplyContext& context, std::uint64_t apply_id, FreeMode mode,
                                                   std::uint64_t now_ms);

// Finishes the lost slots: every slot folder that no entry of the history
// names and that holds only "<name>.freeing" leftovers besides its own
// manifest and move log (a free stopped half-way, and the journal then lost:
// no item is left to finish it). Only on the slot's own word: each leftover
// must be the freeing name of a copy that the slot's manifest (one that parses
// and names the slot's apply) or a line of its move log that parses places in
// the slot, and no such record may name the leftover as a copy itself. Such a
// slot's leftovers are deleted as free_apply deletes a copy, then its records
// and the folder. A slot with no such record, with a record that cannot be
// read, with anything else in it, or where a delete fails is left as it is.
// Nothing is done when the quarantine folder or the history cannot be had
// (load_journal may set an unreadable journal aside). The caller holds the
// history lock. Blocks on the file system. Any thread.
void finish_lost_slots(const ApplyContext& context);

// Once no item of apply `apply_id` is `quarantined`: deletes manifest.json and
// moves.jsonl in each of its slot folders (entry_slot_folders) and removes the
// folder when it is then empty, and removes its volume slot folders
// (remove_volume_slot). Nothing is done when the history cannot be loaded,
// and no slot folder is touched when the quarantine folder is not a plain
// folder; every failure is passed over. The caller holds the history lock.
// Blocks on the file system. Any thread.
void remove_apply_folder(const ApplyContext& context, std::uint64_t apply_id);

// When the volume slot folder holding `copy` holds nothing but "About this
// folder.txt": deletes that file, removes the slot folder, then the volume's
// quarantine folder when it is empty. Every failure is passed over. Blocks on
// the file system. Any thread.
void remove_volume_slot(const fs::path& copy);

}  // namespace kestu::apply
