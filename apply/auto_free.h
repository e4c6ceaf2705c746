// Auto-free selection: which applied plans have waited long enough in the
// quarantine under the user's chosen waiting time, and freeing them.
//
// The waiting time (window) never starts before the settings' autoFreeSince
// mark, so cleans made before the mark wait the full window counted from it.
#pragma once

#include "apply/context.h"
#include "apply/free.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kestu::apply {

// One due apply.
struct AutoFreeEntry {
  std::uint64_t id = 0;     // the apply id
  std::uint64_t at_ms = 0;  // the apply's time
  std::uint32_t items = 0;  // how many of its items are still `quarantined`
  std::uint64_t bytes = 0;  // the sum of their recorded bytes
  friend bool operator==(const AutoFreeEntry&, const AutoFreeEntry&) = default;
};

// The entries as a compact JSON list of {"id","atMs","items","bytes"}, in
// their order ("[]" when empty). Pure.
std::string auto_free_entries_json(std::span<const AutoFreeEntry> entries);

// The applies due at `now_ms` under `window_ms`: those whose start (the later
// of their `atMs` and `since_ms`) plus the window, held at the largest 64-bit
// value instead of wrapping, is not after now, and that still hold a
// `quarantined` item. Newest first by `atMs`; equal times keep their journal
// order. A history that cannot be loaded gives an empty list. Never fails.
// Takes no lock (it may see the journal before or after a concurrent change).
// Blocks on the file system. Any thread.
std::vector<AutoFreeEntry> due_for_auto_free(const ApplyContext& context, std::uint64_t now_ms, std::uint64_t window_ms,
                                             std::uint64_t since_ms);

// What became of one apply that auto-free tried to free.
struct AutoFreeOutcome {
  std::uint64_t id = 0;
  std::expected<FreeSummary, std::string> result;
};

// Takes the history lock for the whole call, selects the due applies again
// under it (due_for_auto_free) and frees, newest first, each one whose id is
// in `ids` (free_apply with FreeMode::Auto and `now_ms`). Ids that are not due
// are passed over; an id named twice is freed once. A failing free is that
// apply's outcome and the next one is still tried. Returns one outcome per
// apply it tried, in that order. Blocks on the file system. Any thread.
std::vector<AutoFreeOutcome> auto_free_due(ApplyContext& context, std::span<const std::uint64_t> ids,
                                           std::uint64_t now_ms, std::uint64_t window_ms, std::uint64_t since_ms);

}  // namespace kestu::apply
