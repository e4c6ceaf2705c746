// Loading the history of cleans: journal.json completed from the quarantine.
//
// `load_journal` reads the journal and adds an entry for every slot folder of
// the quarantine that the journal does not list, from the folder's
// manifest.json when its id matches, else from its moves.jsonl. A journal that
// does not parse is never overwritten: it is renamed aside (never replacing a
// file), a one-time notice is left beside it, and the load fails once so that
// the caller can try again on the rebuilt history.
//
// Nothing here takes a lock or writes the journal back: callers that change
// the history hold the history lock of the context and write the journal
// themselves; readers that only show the history call without the lock.
#pragma once

#include "apply/context.h"
#include "apply/journal.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// The wall clock in Unix milliseconds; tests hand in a fixed one.
using NowMs = std::function<std::uint64_t()>;

// The notice file beside the journal: its extension replaced by "notice".
// Pure.
fs::path journal_notice_path(const fs::path& journal_path);

// A slot folder's name read as an apply id: one or more decimal digits,
// optionally after one "+", with a value below 2^64. Pure.
std::optional<std::uint64_t> slot_id_from_name(std::string_view name);

// The history: the journal's entries in file order, then the entries rebuilt
// from the quarantine's unlisted slot folders in listing order. A missing
// journal is an empty one.
// Fails with:
//   "History could not be read: {error}" when the journal exists but cannot be
//     read (nothing changed);
//   "{kept-as message} Try again: History is rebuilt from the quarantine."
//     when it does not parse and was renamed to journal.json.bad (or, when
//     that name is taken, journal.json.bad-<now_ms()>); journal.notice then
//     holds the sentence for the page;
//   "History could not be read and could not be set aside ({error}). Nothing
//     was changed." when neither rename succeeded (also when a concurrent load
//     set the journal aside first).
// Blocks on the file system. Any thread; takes no lock.
std::expected<std::vector<JournalEntry>, std::string> load_journal(const ApplyContext& context, const NowMs& now_ms);
std::expected<std::vector<JournalEntry>, std::string> load_journal(const ApplyContext& context);

// The items of a rebuilt entry with id `apply_id` found in slot folder `slot`
// that still mean something: every item not `Quarantined`, and each
// `Quarantined` item whose copy exists (status without following links) and
// lies directly in `slot` (parent compared component by component, the path
// free of "." and ".." segments) or in the apply's volume slot folder. Order
// kept. Blocks on status calls. Any thread.
std::vector<JournalItem> keep_present_items(const ApplyContext& context, std::uint64_t apply_id, const fs::path& slot,
                                            std::vector<JournalItem> items);

// The history newest first (`at_ms` descending, equal times in load order).
// A failed load is tried once more (so a set-aside journal gives the rebuilt
// list at once); a second failure gives an empty list. Never fails. Blocks on
// the file system. Any thread; takes no lock.
std::vector<JournalEntry> load_history_sorted(const ApplyContext& context, const NowMs& now_ms);
std::vector<JournalEntry> load_history_sorted(const ApplyContext& context);

// When `path` is a copy in the volume slot folder of apply `apply_id`
// (<volume root>/.kestu-quarantine/<apply_id>/<name>, both folders plain and
// on one device), the device of that .kestu-quarantine folder; none otherwise,
// and always none when the context has no volume root. Blocks on status calls.
// Any thread.
std::optional<std::uint64_t> in_volume_quarantine(const ApplyContext& context, const fs::path& path,
                                                  std::uint64_t apply_id);

}  // namespace kestu::apply
