// The journal of cleans: `JournalEntry` and `JournalItem`, their two JSON
// forms, and the three files that hold them.
//
//   journal.json            the whole history, pretty, rewritten whole
//                           (`write_journal`, read by `parse_journal`)
//   <slot>/manifest.json    one clean's entry, pretty (`write_manifest`,
//                           `parse_manifest`)
//   <slot>/moves.jsonl      the write-ahead log of a clean in progress (kept
//                           after it when the journal or the manifest could
//                           not be written), one compact item per line
//                           (`append_move_line`, `read_move_lines`)
//
// Loading the history (with set-aside and rebuild from the quarantine) is in
// journal_load.h. Nothing here takes a lock: callers that change the history
// hold the history lock of the apply context.
#pragma once

#include "rules/risk.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// What became of an item. `Quarantined` becomes `Restored` (undo) or `Freed`
// (free); `Moved` (an organizer move) becomes `Restored`; the rest are final.
enum class ItemState : std::uint8_t { Quarantined, Restored, Freed, Ran, Moved };

// "quarantined", "restored", "freed", "ran", "moved".
std::string_view item_state_word(ItemState state);

// The state for one of the five words, exactly as written; none otherwise.
std::optional<ItemState> item_state_from_word(std::string_view word);

// One item of an applied plan. Texts are UTF-8.
struct JournalItem {
  std::string id{};         // the plan item's id ("cmd:..." for a tool command)
  std::string original;     // where the item was; undo puts it back here
  std::string path;         // the path as shown to the user
  std::string project;      // the name of the finding group it came from
  std::string quarantined;  // its copy in the quarantine, its organized path, or empty
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;
  ItemState state = ItemState::Quarantined;
  std::vector<std::string> output{};        // kept output lines of a tool command
  std::vector<std::string> created_dirs{};  // folders an organizer move created, in order

  bool operator==(const JournalItem&) const = default;
};

// One applied plan; `id` is also the name of its slot folder in the quarantine.
struct JournalEntry {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  std::vector<JournalItem> items{};
  std::optional<std::uint64_t> freed_auto_at{};  // set once auto-free emptied it

  bool operator==(const JournalEntry&) const = default;
};

// Appends the compact form of an item (no white space, members in field
// order, "output" and "createdDirs" always present). Pure.
void journal_item_to_json(const JournalItem& item, std::string& out);

// Appends the compact form of a list of entries ("[]" when empty), as the
// history list answers it; `freedAutoAt` only when present. Pure.
void journal_entries_to_json(std::span<const JournalEntry> entries, std::string& out);

// The same for entries reached through pointers, in the order given.
void journal_entries_to_json(std::span<const JournalEntry* const> entries, std::string& out);

// The pretty forms, exactly as the files hold them (two-blank indent, no line
// feed after the last bracket; an empty history is "[]"). Pure.
std::string journal_pretty(std::span<const JournalEntry> entries);
std::string manifest_pretty(const JournalEntry& entry);

// Replaces `path` (journal.json) with the pretty list: the whole text goes to
// the sibling "journal.tmp", which is flushed to the disk and renamed over the
// journal; then the folder is flushed (a failure of that last flush is
// ignored). Creates the parent folder when missing. Returns nothing, or the
// system error's text ("no folder" for a path without a parent folder); on a
// failure the old journal is unchanged and the temporary file stays. Blocks on
// the file system. Any thread; the caller holds the history lock.
std::expected<void, std::string> write_journal(const fs::path& path, std::span<const JournalEntry> entries);

// The same for one entry in a slot folder's "manifest.json" (through
// "manifest.tmp").
std::expected<void, std::string> write_manifest(const fs::path& path, const JournalEntry& entry);

// Appends the compact item and one line feed to the open move log `fd` (all
// bytes, however many writes it takes), then flushes the file's data to the
// disk, so that the line is durable before the move it describes. Returns
// nothing, or the system error's text. Blocks. The thread of the apply that
// opened the log.
std::expected<void, std::string> append_move_line(int fd, const JournalItem& item);

// The bytes of journal.json: the list of entries, or the text of the parse
// error. Strict: one bad byte anywhere makes the whole file unreadable. Pure.
std::expected<std::vector<JournalEntry>, std::string> parse_journal(std::string_view bytes);

// The bytes of one manifest.json: its entry, or the text of the parse error.
// Pure.
std::expected<JournalEntry, std::string> parse_manifest(std::string_view bytes);

// The items of a move log, in file order: lines split at line feeds (one
// carriage return before it dropped), each parsed alone; lines that do not
// parse, empty ones included, are skipped. Never fails. Pure.
std::vector<JournalItem> read_move_lines(std::string_view text);

}  // namespace kestu::apply
