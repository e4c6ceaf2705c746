/*
 * Reads journal.json, or takes the parse kept for an unchanged file, and completes it with entries
 * rebuilt from the quarantine. load_history does this work; load_journal flattens its two parts
 * into one vector, and SortedHistory orders pointers into them. An unparsable journal is renamed
 * away and that load fails, so the next one finds no journal and lists slot folders alone. Rebuilt
 * entries pass through keep_present_items, which checks a quarantined copy against its slot folder
 * or, through in_volume_quarantine, against the volume's.
 */
#include "apply/journal_load.h"

#include "apply/journal_cache.h"
#include "apply/precheck.h"
#include "core/clock.h"
#include "core/file_write.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/rename.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <unordered_set>

namespace kestu::apply {

namespace {

// Slot files are read whole; far beyond any real clean, small enough to hold.
constexpr std::uint64_t kSlotFileCap = std::uint64_t{1} << 30;

// Compared as an exact string with the folder two levels above a copy, so another spelling or
// letter case does not match.
constexpr std::string_view kVolumeQuarantineName = ".kestu-quarantine";

std::string load_errno_text(int number) { return std::error_code(number, std::system_category()).message(); }

// The rest of an open file, or the errno of the read that failed.
std::expected<std::string, int> read_rest(int fd, std::uint64_t size_hint) {
  std::string out;
  // The cap limits only this reservation; the loop below reads to the end of the file whatever the
  // hint said, so a hint of 0 works too.
  out.reserve(static_cast<size_t>(std::min<std::uint64_t>(size_hint, kSlotFileCap)) + 1);
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal arrived before any byte was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

// Writes the notice file with `text` as every file of the program is written
// (write_file_replacing): through a fresh temporary file and a rename, so a
// link planted at the notice's name is never written through. Failures are
// ignored (the notice is a courtesy, the set-aside copy is what matters).
void write_notice(const fs::path& path, std::string_view text) {
  // Turns "journal.notice" into "journal.notice.tmp", in the same folder, so the rename stays
  // within one directory.
  fs::path temp = path;
  temp.replace_extension("notice.tmp");
  (void)core::write_file_replacing(path, temp, text, core::Flush::No);
}

// Only the last extension is exchanged: "journal.json" with "json.bad" becomes "journal.json.bad".
fs::path with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

// Moves an unparsable journal aside and answers the load's failure text.
std::string set_journal_aside(const fs::path& journal, const NowMs& now_ms) {
  fs::path kept = with_extension(journal, "json.bad");
  // Any failure of the first rename leads to the second try, not just a taken name. When another
  // load has already moved the journal, both renames fail and the second one's error is reported.
  if (!platform::rename_no_replace(journal, kept)) {
    kept = with_extension(journal, fmt::format("json.bad-{}", now_ms()));
    if (auto moved = platform::rename_no_replace(journal, kept); !moved) {
      return fmt::format("History could not be read and could not be set aside ({}). Nothing was changed.",
                         moved.error().message());
    }
  }
  // Built only after a rename succeeded, so that both the notice and the returned text name the
  // file the journal really became.
  const std::string message = fmt::format("History could not be read. The file is kept as {} and nothing was changed.",
                                          core::path_text(kept.filename()));
  write_notice(journal_notice_path(journal),
               fmt::format("{} This list is rebuilt from the quarantine: cleans with nothing left in quarantine "
                           "are no longer listed.",
                           message));
  return fmt::format("{} Try again: History is rebuilt from the quarantine.", message);
}

// The parent of a path by its components, as a path is split into names
// (a trailing "/" names nothing); none for the root and the empty path.
std::optional<fs::path> component_parent(const fs::path& path) {
  // Gives "/a" for "/a/b/". A single relative name such as "a" gives an empty path, not none;
  // asking for the parent of that empty path then gives none, which ends a climb.
  const auto parts = core::path_components(path.native());
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  fs::path parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= fs::path(std::string(parts[i]));
  return parent;
}

// An empty path gives an empty string, which equals no folder name; calling back() on no parts
// would be undefined.
std::string last_component(const fs::path& path) {
  const auto parts = core::path_components(path.native());
  return parts.empty() ? std::string() : std::string(parts.back());
}

// Uses lstat so that a link to a folder does not count as a folder.
bool lstat_is_dir(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link counts as present even when its target is gone, because the link itself is the copy.
bool lstat_ok(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry rebuilt from one unlisted slot folder, or none when the folder
// holds nothing to list.
std::optional<JournalEntry> rebuild_slot(const ApplyContext& context, std::uint64_t id, const fs::path& slot) {
  std::optional<JournalEntry> candidate;
  if (auto bytes = core::read_regular_file(slot / "manifest.json", kSlotFileCap)) {
    // The id inside must equal the one in the folder's name; a manifest carrying another id is
    // passed over as if it were missing.
    if (auto entry = parse_manifest(*bytes); entry && entry->id == id) candidate = std::move(*entry);
  }
  if (!candidate) {
    auto moves = core::read_regular_file(slot / "moves.jsonl", kSlotFileCap);
    if (!moves) return std::nullopt;
    // The move log gives only items, so the id also serves as the time: folder "42" gives id 42
    // and at_ms 42.
    candidate = JournalEntry{.id = id, .at_ms = id, .items = read_move_lines(*moves)};
  }
  // Both sources describe what was once moved, so either list is reduced to what is still there.
  candidate->items = keep_present_items(context, id, slot, std::move(candidate->items));
  if (candidate->items.empty()) return std::nullopt;
  return candidate;
}

// An entry for every slot folder of the quarantine that `listed` does not
// list, in the order the folder lists them.
std::vector<JournalEntry> unlisted_slots(const ApplyContext& context, const std::vector<JournalEntry>& listed) {
  std::vector<JournalEntry> rebuilt;
  DIR* dir = ::opendir(context.quarantine_root.c_str());
  // A quarantine that is missing or cannot be opened adds no entries; it does not fail the load.
  if (dir == nullptr) return rebuilt;
  std::unordered_set<std::uint64_t> ids;
  ids.reserve(listed.size());
  for (const auto& entry : listed) ids.insert(entry.id);
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) break;  // the end, or a listing error: what was listed stands
    const auto id = slot_id_from_name(found->d_name);
    // Also skips "." and "..", which are not digits, and a second name for an id already taken,
    // such as "+42" after "42".
    if (!id || ids.contains(*id)) continue;
    const fs::path slot = context.quarantine_root / found->d_name;
    if (!lstat_is_dir(slot)) continue;
    if (auto entry = rebuild_slot(context, *id, slot)) {
      // The id is claimed only once an entry came out, so a folder with nothing to list does not
      // block another name for the same id.
      ids.insert(*id);
      rebuilt.push_back(std::move(*entry));
    }
  }
  ::closedir(dir);
  return rebuilt;
}

}  // namespace

fs::path journal_notice_path(const fs::path& journal_path) { return with_extension(journal_path, "notice"); }

std::optional<std::uint64_t> slot_id_from_name(std::string_view name) {
  // Only one sign is removed: "++5" becomes "+5", which then fails the digit test.
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. With 1844674407370955161 read so far,
    // a next digit 5 gives a limit of the same number and passes; a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<LoadedHistory, std::string> load_history(const ApplyContext& context, const NowMs& now_ms) {
  LoadedHistory loaded;
  // Must come before the open: keep_parsed_journal gets this count so that a write ending in
  // between keeps the parse from being stored.
  const std::uint64_t writes_seen = journal_writes_so_far();
  // O_NONBLOCK keeps the open from waiting if a FIFO stands at this path, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(context.journal_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const int open_error = errno;
  platform::UniqueFd file(fd);
  if (!file) {
    if (open_error != ENOENT) {
      return std::unexpected(fmt::format("History could not be read: {}", load_errno_text(open_error)));
    }
    loaded.listed = std::make_shared<const std::vector<JournalEntry>>();
  } else {
    // Without an identity, as for a folder, the cache is neither asked nor filled, but the read is
    // still tried and reports its own error.
    const auto identity = file_identity(file.get());
    if (identity) loaded.listed = find_parsed_journal(context.journal_path, *identity);
    if (!loaded.listed) {
      auto bytes = read_rest(file.get(), identity ? identity->size : 0);
      if (!bytes) return std::unexpected(fmt::format("History could not be read: {}", load_errno_text(bytes.error())));
      auto parsed = parse_journal(*bytes);
      if (!parsed) return std::unexpected(set_journal_aside(context.journal_path, now_ms));
      loaded.listed = std::make_shared<const std::vector<JournalEntry>>(std::move(*parsed));
      if (identity) {
        // Hands the open descriptor over to the cache; `file` must not be used after this.
        keep_parsed_journal(context.journal_path, *identity, std::move(file), writes_seen, loaded.listed);
      }
    }
  }
  // Runs on every successful load, even when the parse was kept, so changes in the quarantine
  // folder show although the journal did not change.
  loaded.rebuilt = unlisted_slots(context, *loaded.listed);
  return loaded;
}

std::expected<LoadedHistory, std::string> load_history(const ApplyContext& context) {
  return load_history(context, core::now_ms);
}

std::expected<std::vector<JournalEntry>, std::string> load_journal(const ApplyContext& context, const NowMs& now_ms) {
  auto loaded = load_history(context, now_ms);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::vector<JournalEntry> entries;
  entries.reserve(loaded->listed->size() + loaded->rebuilt.size());
  // The listed entries are shared with the cache and must be copied; the rebuilt ones belong to
  // this load alone and can be moved.
  entries.insert(entries.end(), loaded->listed->begin(), loaded->listed->end());
  std::move(loaded->rebuilt.begin(), loaded->rebuilt.end(), std::back_inserter(entries));
  return entries;
}

std::expected<std::vector<JournalEntry>, std::string> load_journal(const ApplyContext& context) {
  return load_journal(context, core::now_ms);
}

std::vector<JournalItem> keep_present_items(const ApplyContext& context, std::uint64_t apply_id, const fs::path& slot,
                                            std::vector<JournalItem> items) {
  // The predicate answers true for an item to drop.
  std::erase_if(items, [&](const JournalItem& item) {
    if (item.state != ItemState::Quarantined) return false;
    const fs::path copy(item.quarantined);
    if (!path_shape_ok(copy)) return true;
    // Only the direct parent counts: a copy at 42/sub/x has the parent 42/sub and is not in slot
    // 42.
    const auto parent = component_parent(copy);
    const bool in_slot = parent && core::path_equal(*parent, slot);
    if (!in_slot && !in_volume_quarantine(context, copy, apply_id)) return true;
    return !lstat_ok(copy);
  });
  return items;
}

SortedHistory::SortedHistory(LoadedHistory loaded) : loaded_(std::move(loaded)) {
  // A default LoadedHistory has no list; an empty one lets the code below dereference it.
  if (!loaded_.listed) loaded_.listed = std::make_shared<const std::vector<JournalEntry>>();
  order_.reserve(loaded_.listed->size() + loaded_.rebuilt.size());
  // Pointers are taken only now that loaded_ has its final place. They survive a move of this
  // object, since the shared list and the vector's buffer keep their addresses.
  for (const JournalEntry& entry : *loaded_.listed) order_.push_back(&entry);
  for (const JournalEntry& entry : loaded_.rebuilt) order_.push_back(&entry);
  std::stable_sort(order_.begin(), order_.end(),
                   [](const JournalEntry* a, const JournalEntry* b) { return a->at_ms > b->at_ms; });
}

std::vector<JournalEntry> SortedHistory::to_vector() const { return {begin(), end()}; }

SortedHistory load_history_sorted(const ApplyContext& context, const NowMs& now_ms) {
  auto loaded = load_history(context, now_ms);
  // If the first call set the journal aside, this one finds none and succeeds with the rebuilt
  // entries.
  if (!loaded) loaded = load_history(context, now_ms);
  if (!loaded) return SortedHistory(LoadedHistory{});
  return SortedHistory(std::move(*loaded));
}

SortedHistory load_history_sorted(const ApplyContext& context) { return load_history_sorted(context, core::now_ms); }

std::optional<std::uint64_t> in_volume_quarantine(const ApplyContext& context, const fs::path& path,
                                                  std::uint64_t apply_id) {
  if (!context.volume_root()) return std::nullopt;
  // Climbs from the copy to its slot, the quarantine and the volume; a path too short for three
  // parents ends here with none.
  const auto slot = component_parent(path);
  if (!slot) return std::nullopt;
  const auto quarantine = component_parent(*slot);
  if (!quarantine) return std::nullopt;
  const auto volume = component_parent(*quarantine);
  if (!volume) return std::nullopt;
  if (!path_shape_ok(path)) return std::nullopt;
  // Compared as text, so a folder "042" is not the slot of apply 42.
  if (last_component(*slot) != std::to_string(apply_id)) return std::nullopt;
  if (last_component(*quarantine) != kVolumeQuarantineName) return std::nullopt;
  if (!core::path_equal(*volume, *context.volume_root())) return std::nullopt;
  struct stat quarantine_st {};
  if (::stat(quarantine->c_str(), &quarantine_st) != 0) return std::nullopt;
  // stat above followed links; these checks refuse a link in place of either folder.
  if (!lstat_is_dir(*quarantine) || !lstat_is_dir(*slot)) return std::nullopt;
  struct stat slot_st {};
  // The devices differ when another file system is mounted on the slot folder.
  if (::stat(slot->c_str(), &slot_st) != 0 || slot_st.st_dev != quarantine_st.st_dev) return std::nullopt;
  return static_cast<std::uint64_t>(quarantine_st.st_dev);
}

}  // namespace kestu::apply
