#include "apply/free.h"

#include "apply/apply.h"
#include "apply/journal.h"
#include "apply/journal_load.h"
#include "apply/precheck.h"
#include "apply/remove_tree.h"
#include "apply/walk.h"
#include "core/files.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "platform/rename.h"
#include "scanner/list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kestu::apply {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kFreeingSuffix = ".freeing";

std::string errno_text(int number) { return scanner::io_error_text({number, std::system_category()}); }

std::string couldnt_delete(std::string_view why) { return "Couldn't delete: " + std::string(why); }

// Whether `name` is a freeing name ("<name>.freeing").
bool is_freeing_name(std::string_view name) {
  return name.size() > kFreeingSuffix.size() && name.ends_with(kFreeingSuffix);
}

// Runs `attempt` on `folder`; when it fails with a permission error and
// make_deletable has not been tried on it yet (`permitted`), adds owner rights
// and runs it once more.
template <class Attempt>
std::expected<void, TreeError> with_permission_retry(Attempt attempt, const fs::path& folder, std::uint64_t device,
                                                     bool& permitted) {
  auto done = attempt(folder, device);
  if (!done && done.error().permission && !permitted) {
    make_deletable(folder, device);
    permitted = true;
    done = attempt(folder, device);
  }
  return done;
}

// Deletes what is at `path` on `device`: nothing to do when nothing is there;
// a file or a link is deleted as itself; a folder is checked whole first (so a
// refused folder keeps its name and can still be put back), then renamed to
// `freeing` when given, then deleted. Returns the reason it stays, or none.
std::optional<std::string> delete_entry(const fs::path& path, std::uint64_t device, const fs::path* freeing) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return couldnt_delete(errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return couldnt_delete(errno_text(errno));
    return std::nullopt;
  }
  bool permitted = false;
  if (auto checked = with_permission_retry(check_tree_same_disk, path, device, permitted); !checked)
    return couldnt_delete(checked.error().text);
  const fs::path& doomed = freeing ? *freeing : path;
  if (freeing) {
    if (auto renamed = platform::rename_no_replace(path, *freeing); !renamed)
      return couldnt_delete(scanner::io_error_text(renamed.error()));
  }
  if (auto deleted = with_permission_retry(delete_tree_same_disk, doomed, device, permitted); !deleted)
    return couldnt_delete(deleted.error().text);
  return std::nullopt;
}

// Deletes one quarantined copy at `copy` (its slot folder joined with its
// name) on `device`, after finishing what an earlier free left under its
// freeing name (a folder it stopped deleting half-way, or whatever else is
// there, a link deleted as a link). A folder copy is deleted under the
// freeing name. Returns the reason it stays, or none when it is gone.
std::optional<std::string> free_copy(const fs::path& copy, std::uint64_t device) {
  const fs::path leftover = copy.parent_path() / freeing_name(copy.filename().native());
  if (auto stays = delete_entry(leftover, device, nullptr)) return stays;
  return delete_entry(copy, device, &leftover);
}

// Finishes what earlier frees left in `slot` under a freeing name that no
// item still in the quarantine owns: such a leftover has no item left to
// finish it. Deleted as free_copy deletes (no link
// followed, nothing on another disk); failures leave it for the next free.
void finish_freeing_leftovers(const fs::path& slot, std::uint64_t device, const JournalEntry& entry) {
  std::vector<std::string> leftovers;
  DIR* dir = ::opendir(slot.c_str());
  if (dir == nullptr) return;
  while (const dirent* found = ::readdir(dir)) {
    const std::string_view name = found->d_name;
    if (is_freeing_name(name)) leftovers.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : leftovers) {
    const fs::path leftover = slot / name;
    // A copy named so, or the leftover of a copy still in the quarantine,
    // belongs to its item.
    const bool owned = std::ranges::any_of(entry.items, [&](const JournalItem& item) {
      if (item.state != ItemState::Quarantined) return false;
      const std::string copy = fs::path(item.quarantined).filename();
      return copy == name || freeing_name(copy) == name;
    });
    if (!owned) (void)delete_entry(leftover, device, nullptr);
  }
}

// The names of the copies that the slot's own records place in it: those of
// a manifest.json that parses and names this slot's apply, and those of the
// lines of moves.jsonl that parse; only copies that lie directly in this slot
// count. None when a record is there but cannot be read (what it holds is
// then unknown).
std::optional<std::vector<std::string>> recorded_copy_names(const QuarantineRoot& root, std::uint64_t apply_id,
                                                            const fs::path& slot) {
  constexpr std::uint64_t kRecordCap = std::uint64_t{1} << 30;
  std::vector<std::string> names;
  for (const char* record : {"manifest.json", "moves.jsonl"}) {
    const fs::path path = slot / record;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    auto bytes = core::read_regular_file(path, kRecordCap);
    if (!bytes) return std::nullopt;
    std::vector<JournalItem> items;
    if (std::string_view(record) == "manifest.json") {
      if (auto entry = parse_manifest(*bytes); entry && entry->id == apply_id) items = std::move(entry->items);
    } else {
      items = read_move_lines(*bytes);
    }
    for (const JournalItem& item : items) {
      const auto copy = copy_in_slot(root, apply_id, fs::path(item.quarantined));
      if (copy && core::path_equal(copy->parent_path(), slot)) names.push_back(copy->filename());
    }
  }
  return names;
}

// finish_lost_slots on the history as loaded: the slot folders that no entry
// of it names (their journal is lost, and the rebuilt history left them out:
// no copy they record is there) and that hold only leftovers their own records
// say are ours. A user's folder "photos.freeing" is quarantined as
// "0000-photos.freeing": without a record that parses and names it as the
// freeing name of a copy, nothing tells it from a leftover, so it stays.
void finish_unlisted_freeing_slots(const QuarantineRoot& root, const std::vector<JournalEntry>& entries) {
  std::vector<std::pair<fs::path, std::uint64_t>> slots;
  DIR* dir = ::opendir(root.path.c_str());
  if (dir == nullptr) return;
  while (const dirent* found = ::readdir(dir)) {
    const auto id = slot_id_from_name(found->d_name);
    if (!id || std::ranges::any_of(entries, [&](const JournalEntry& e) { return e.id == *id; })) continue;
    slots.emplace_back(root.path / found->d_name, *id);
  }
  ::closedir(dir);
  for (const auto& [slot, id] : slots) {
    if (!is_plain_folder(slot)) continue;
    std::vector<std::string> leftovers;
    bool only_leftovers = true;
    DIR* inside = ::opendir(slot.c_str());
    if (inside == nullptr) continue;
    while (const dirent* found = ::readdir(inside)) {
      const std::string_view name = found->d_name;
      if (name == "." || name == ".." || name == "manifest.json" || name == "moves.jsonl") continue;
      if (!is_freeing_name(name)) {
        only_leftovers = false;
        break;
      }
      leftovers.emplace_back(name);
    }
    ::closedir(inside);
    if (!only_leftovers || leftovers.empty()) continue;
    const auto recorded = recorded_copy_names(root, id, slot);
    if (!recorded) continue;
    const auto ours = [&](const std::string& name) {
      return std::ranges::find(*recorded, name) == recorded->end() &&
             std::ranges::any_of(*recorded, [&](const std::string& copy) { return freeing_name(copy) == name; });
    };
    if (!std::ranges::all_of(leftovers, ours)) continue;
    const bool all_gone = std::ranges::all_of(
        leftovers, [&](const std::string& name) { return !delete_entry(slot / name, root.device, nullptr); });
    if (!all_gone) continue;
    (void)::unlink((slot / "manifest.json").c_str());
    (void)::unlink((slot / "moves.jsonl").c_str());
    (void)::rmdir(slot.c_str());
  }
}

}  // namespace

bool is_plain_folder(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string free_summary_json(const FreeSummary& summary) {
  core::JsonWriter writer;
  writer.begin_object();
  writer.key("freedItems").number(std::uint64_t{summary.freed_items});
  writer.key("freedBytes").number(summary.freed_bytes);
  writer.key("diskDelta").number(summary.disk_delta);
  writer.key("failed");
  write_blocked_items(writer, summary.failed);
  writer.end_object();
  return std::move(writer).text();
}

std::expected<QuarantineRoot, std::string> quarantine_root_on_disk(const ApplyContext& context) {
  constexpr std::string_view unavailable = "Quarantine unavailable: ";
  // A link is refused before it is resolved: resolved, it would lead the
  // deletes into the link's target.
  if (auto named = item_fingerprint(context.quarantine_root); !named)
    return std::unexpected(std::string(unavailable) + named.error());
  std::error_code error;
  fs::path root = fs::canonical(context.quarantine_root, error);
  if (error) return std::unexpected(std::string(unavailable) + scanner::io_error_text(error));
  auto fingerprint = item_fingerprint(root);
  if (!fingerprint) return std::unexpected(std::string(unavailable) + fingerprint.error());
  return QuarantineRoot{std::move(root), fingerprint->dev};
}

bool stored_path_ok(const fs::path& path) {
  const std::string& text = path.native();
  return !text.empty() && path.is_absolute() && text.find('\0') == std::string::npos && !text.ends_with('/') &&
         path_shape_ok(path);
}

std::optional<fs::path> copy_in_slot(const QuarantineRoot& root, std::uint64_t apply_id, const fs::path& copy) {
  if (!stored_path_ok(copy)) return std::nullopt;
  std::error_code error;
  const fs::path parent = fs::canonical(copy.parent_path(), error);
  if (error || !core::path_equal(parent.parent_path(), root.path)) return std::nullopt;
  if (slot_id_from_name(parent.filename().native()) != apply_id) return std::nullopt;
  return parent / copy.filename();
}

std::vector<fs::path> entry_slot_folders(const QuarantineRoot& root, const JournalEntry& entry) {
  std::vector<fs::path> folders;
  auto add = [&](const fs::path& folder) {
    if (!is_plain_folder(folder)) return;
    if (std::ranges::any_of(folders, [&](const fs::path& f) { return core::path_equal(f, folder); })) return;
    folders.push_back(folder);
  };
  add(root.path / std::to_string(entry.id));
  for (const JournalItem& item : entry.items) {
    if (item.quarantined.empty()) continue;
    if (auto copy = copy_in_slot(root, entry.id, fs::path(item.quarantined))) add(copy->parent_path());
  }
  return folders;
}

std::string freeing_name(const std::string& name) {
  const std::size_t keep = std::min(name.size(), kNameMax - kFreeingSuffix.size());
  return name.substr(0, keep) + std::string(kFreeingSuffix);
}

std::expected<FreeSummary, std::string> free_apply(const ApplyContext& context, std::uint64_t apply_id, FreeMode mode,
                                                   std::uint64_t now_ms) {
  auto root = quarantine_root_on_disk(context);
  if (!root) return std::unexpected(std::move(root.error()));
  auto loaded = load_journal(context);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::vector<JournalEntry>& entries = *loaded;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == apply_id; });
  if (entry == entries.end()) return std::unexpected("Not in History");
  finish_unlisted_freeing_slots(*root, entries);

  FreeSummary summary;
  for (JournalItem& item : entry->items) {
    if (item.state != ItemState::Quarantined) continue;
    const fs::path stored(item.quarantined);
    std::optional<std::string> reason;
    if (auto copy = copy_in_slot(*root, apply_id, stored)) {
      reason = free_copy(*copy, root->device);
    } else if (auto volume = stored_path_ok(stored) ? in_volume_quarantine(context, stored, apply_id) : std::nullopt) {
      reason = free_copy(stored, *volume);
    } else {
      reason = "Not inside the quarantine";
    }
    if (reason) {
      summary.failed.push_back(BlockedItem{item.id, item.path, std::move(*reason)});
      continue;
    }
    item.state = ItemState::Freed;
    summary.freed_items += 1;
    summary.freed_bytes += item.bytes;
  }
  const bool emptied = std::none_of(entry->items.begin(), entry->items.end(),
                                    [](const JournalItem& item) { return item.state == ItemState::Quarantined; });
  if (mode == FreeMode::Auto && emptied && !entry->freed_auto_at) entry->freed_auto_at = now_ms;

  // The entry's slot folders: its own, and the one it was read back from
  // when that one is named otherwise ("+7", "007").
  for (const fs::path& slot : entry_slot_folders(*root, *entry)) {
    finish_freeing_leftovers(slot, root->device, *entry);
    (void)write_manifest(slot / "manifest.json", *entry);
  }
  if (auto written = write_journal(context.journal_path, entries); !written)
    return std::unexpected("Journal not saved: " + written.error());
  remove_apply_folder(context, apply_id);
  return summary;
}

void finish_lost_slots(const ApplyContext& context) {
  const auto root = quarantine_root_on_disk(context);
  if (!root) return;
  const auto loaded = load_journal(context);
  if (!loaded) return;
  finish_unlisted_freeing_slots(*root, *loaded);
}

void remove_apply_folder(const ApplyContext& context, std::uint64_t apply_id) {
  auto loaded = load_journal(context);
  if (!loaded) return;
  std::vector<const JournalItem*> items;
  for (const JournalEntry& entry : *loaded) {
    if (entry.id != apply_id) continue;
    for (const JournalItem& item : entry.items) {
      if (item.state == ItemState::Quarantined) return;
      items.push_back(&item);
    }
  }
  // A quarantine folder that is a link is refused: through it, these deletes
  // would reach into the link's target.
  if (auto root = quarantine_root_on_disk(context)) {
    std::vector<fs::path> slots;
    for (const JournalEntry& entry : *loaded) {
      if (entry.id != apply_id) continue;
      for (fs::path& slot : entry_slot_folders(*root, entry)) slots.push_back(std::move(slot));
    }
    for (const fs::path& slot : slots) {
      (void)::unlink((slot / "manifest.json").c_str());
      (void)::unlink((slot / "moves.jsonl").c_str());
      (void)::rmdir(slot.c_str());
    }
  }
  for (const JournalItem* item : items) {
    const fs::path stored(item->quarantined);
    if (stored_path_ok(stored) && in_volume_quarantine(context, stored, apply_id)) remove_volume_slot(stored);
  }
}

void remove_volume_slot(const fs::path& copy) {
  if (!copy.has_parent_path() || copy.parent_path() == copy) return;
  const fs::path slot = copy.parent_path();
  DIR* dir = ::opendir(slot.c_str());
  if (dir == nullptr) return;
  bool only_about = true;
  while (const dirent* found = ::readdir(dir)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == ".." || name == kVolumeSlotNoteName) continue;
    only_about = false;
    break;
  }
  ::closedir(dir);
  if (!only_about) return;
  (void)::unlink((slot / kVolumeSlotNoteName).c_str());
  if (::rmdir(slot.c_str()) != 0) return;
  (void)::rmdir(slot.parent_path().c_str());
}

}  // namespace kestu::apply
