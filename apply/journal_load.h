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
#include "apply/journal_cache.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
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

// The history as loaded, in two parts: the journal's entries in file order,
// shared with the parse kept for the next load (apply/journal_cache.h), then
// the entries rebuilt from the quarantine's unlisted slot folders in listing
// order.
struct LoadedHistory {
  SharedEntries listed;                 // never null once loaded; never changed
  std::vector<JournalEntry> rebuilt{};  // from slot folders the journal does not list
};

// load_journal without the copy: the journal's entries are shared, not copied.
// A journal whose file has not changed since the last load (same path, same
// identity) is not read or parsed again. Same failures, blocking and threads
// as load_journal.
std::expected<LoadedHistory, std::string> load_history(const ApplyContext& context, const NowMs& now_ms);
std::expected<LoadedHistory, std::string> load_history(const ApplyContext& context);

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

// A loaded history newest first (`at_ms` descending, equal times in load
// order), for callers that only read it: the entries are reached through
// pointers into the loaded parts, never copied. Movable, not copyable.
class SortedHistory {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JournalEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const JournalEntry*;
    using reference = const JournalEntry&;

    Iterator() = default;
    explicit Iterator(const JournalEntry* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(at_++); }
    bool operator==(const Iterator&) const = default;

   private:
    const JournalEntry* const* at_ = nullptr;
  };

  explicit SortedHistory(LoadedHistory loaded);
  SortedHistory(SortedHistory&&) = default;
  SortedHistory& operator=(SortedHistory&&) = default;

  Iterator begin() const { return Iterator(order_.data()); }
  Iterator end() const { return Iterator(order_.data() + order_.size()); }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const JournalEntry& operator[](std::size_t i) const { return *order_[i]; }
  std::span<const JournalEntry* const> newest_first() const { return order_; }

  // A copy of the entries, newest first.
  std::vector<JournalEntry> to_vector() const;

 private:
  LoadedHistory loaded_;
  std::vector<const JournalEntry*> order_;  // into loaded_, newest first
};

// The history newest first. A failed load is tried once more (so a set-aside
// journal gives the rebuilt list at once); a second failure gives an empty
// history. Never fails. Blocks on the file system. Any thread; takes no lock.
SortedHistory load_history_sorted(const ApplyContext& context, const NowMs& now_ms);
SortedHistory load_history_sorted(const ApplyContext& context);

// When `path` is a copy in the volume slot folder of apply `apply_id`
// (<volume root>/.kestu-quarantine/<apply_id>/<name>, both folders plain and
// on one device), the device of that .kestu-quarantine folder; none otherwise,
// and always none when the context has no volume root. Blocks on status calls.
// Any thread.
std::optional<std::uint64_t> in_volume_quarantine(const ApplyContext& context, const fs::path& path,
                                                  std::uint64_t apply_id);

}  // namespace kestu::apply
