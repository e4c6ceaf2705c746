/*
 * Moves the items of one journal entry from their stored place back to their original paths and
 * records the outcome. undo_apply holds the history lock from loading the journal to the last
 * clean-up, so the entries it edits in memory are the ones it writes back. put_back decides for
 * one item and does the rename: a returned text becomes a skipped item, none lets the caller mark
 * the item restored. The renames come first, then the manifest and the journal, and folders are
 * removed only once the journal is saved.
 */
#include "apply/undo.h"

#include "apply/free.h"
#include "apply/journal.h"
#include "apply/journal_load.h"
#include "core/json_writer.h"
#include "platform/rename.h"
#include "scanner/list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace kestu::apply {

namespace {

constexpr const char* kMissing = "Missing from the quarantine";
constexpr const char* kNotWhereOrganized = "Not where the organizer put it";

// Puts one `quarantined` or `moved` item back. Returns the reason it stays, or
// none when it is back at its original path.
std::optional<std::string> put_back(const ApplyContext& context, const std::optional<QuarantineRoot>& root,
                                    std::uint64_t apply_id, const JournalItem& item) {
  const bool organized = item.state == ItemState::Moved;
  const char* missing = organized ? kNotWhereOrganized : kMissing;
  const fs::path original(item.original);
  const fs::path stored(item.quarantined);
  if (!stored_path_ok(original) || !stored_path_ok(stored)) return missing;

  struct stat st;
  // lstat does not follow links, so even a dangling link counts as a taken path.
  if (::lstat(original.c_str(), &st) == 0) return "Already rebuilt: the new one is kept";
  if (!is_plain_folder(original.parent_path())) return "Its folder is gone";

  std::optional<fs::path> copy;
  if (organized) {
    // An organized file has no slot to be checked against, so the journal's path is used as it
    // stands.
    copy = stored;
  } else if (auto in_slot = root ? copy_in_slot(*root, apply_id, stored) : std::nullopt) {
    copy = std::move(in_slot);
  } else if (in_volume_quarantine(context, stored, apply_id)) {
    copy = stored;
  }
  if (!copy) return missing;
  // Another error, such as EACCES, does not prove the copy gone: the rename is still tried and
  // reports its own reason.
  if (::lstat(copy->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return missing;

  // Something may have appeared at the original path since the lstat above; a rename that refuses
  // to replace closes that gap.
  if (auto moved = platform::rename_no_replace(*copy, original); !moved)
    return "Couldn't move back: " + scanner::io_error_text(moved.error());
  return std::nullopt;
}

}  // namespace

std::string undo_summary_json(const UndoSummary& summary) {
  core::JsonWriter writer;
  writer.begin_object();
  writer.key("restored").number(std::uint64_t{summary.restored});
  writer.key("restoredBytes").number(summary.restored_bytes);
  writer.key("skipped");
  write_blocked_items(writer, summary.skipped);
  writer.end_object();
  return std::move(writer).text();
}

std::expected<UndoSummary, std::string> undo_apply(ApplyContext& context, std::uint64_t apply_id,
                                                   const std::optional<std::vector<std::string>>& chosen) {
  std::lock_guard history(context.history_lock);
  auto loaded = load_journal(context);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::vector<JournalEntry>& entries = *loaded;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == apply_id; });
  if (entry == entries.end()) return std::unexpected("Not in History");

  std::unordered_set<std::string> chosen_ids;
  // An empty list differs from none: it picks no item, while none picks all of them.
  if (chosen) chosen_ids.insert(chosen->begin(), chosen->end());
  const auto is_chosen = [&](const JournalItem& item) { return !chosen || chosen_ids.contains(item.id); };

  UndoSummary summary;
  if (chosen) {
    for (const JournalItem& item : entry->items)
      if (item.state == ItemState::Freed && is_chosen(item))
        summary.skipped.push_back(BlockedItem{item.id, item.path, "Already freed"});
  }

  // Without a usable quarantine folder no copy can be found in its slot; the
  // items then stay with their reason.
  std::optional<QuarantineRoot> root;
  if (auto on_disk = quarantine_root_on_disk(context)) root = std::move(*on_disk);

  std::vector<std::string> created_dirs;
  for (JournalItem& item : entry->items) {
    if (item.state != ItemState::Quarantined && item.state != ItemState::Moved) continue;
    if (!is_chosen(item)) continue;
    if (auto reason = put_back(context, root, apply_id, item)) {
      summary.skipped.push_back(BlockedItem{item.id, item.path, std::move(*reason)});
      continue;
    }
    item.state = ItemState::Restored;
    summary.restored += 1;
    summary.restored_bytes += item.bytes;
    // Only put-back items add their folders, each item's list kept in its recorded order for the
    // reverse pass below.
    created_dirs.insert(created_dirs.end(), item.created_dirs.begin(), item.created_dirs.end());
  }

  if (root) {
    // A manifest that cannot be written does not fail the undo; the journal below decides that.
    for (const fs::path& slot : entry_slot_folders(*root, *entry)) (void)write_manifest(slot / "manifest.json", *entry);
  }
  // On failure the return comes before any folder is removed. The renames are not rolled back, so
  // a later undo finds those original paths taken.
  if (auto written = write_journal(context.journal_path, entries); !written)
    return std::unexpected("Journal not saved: " + written.error());

  // Inner folders were made after the outer ones: remove from the last made.
  // rmdir removes only an empty folder, and never one behind a link.
  for (auto dir = created_dirs.rbegin(); dir != created_dirs.rend(); ++dir) {
    const fs::path folder(*dir);
    // The result is ignored because a folder that still holds something is meant to stay.
    if (stored_path_ok(folder)) (void)::rmdir(folder.c_str());
  }
  remove_apply_folder(context, apply_id);
  return summary;
}

}  // namespace kestu::apply
