/*
 * Picks the applies whose quarantined items have waited out the window, and frees those a caller
 * names. Selection loads the history, reduces each due entry to a count and a byte sum, and sorts
 * the results. Freeing runs the same selection again under the history lock, so ids taken from an
 * earlier listing are checked against the present journal before anything goes.
 */
#include "apply/auto_free.h"

#include "apply/journal.h"
#include "apply/journal_load.h"
#include "core/json_writer.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace kestu::apply {

std::string auto_free_entries_json(std::span<const AutoFreeEntry> entries) {
  core::JsonWriter writer;
  writer.begin_array();
  for (const AutoFreeEntry& entry : entries) {
    writer.begin_object();
    writer.key("id").number(entry.id);
    writer.key("atMs").number(entry.at_ms);
    writer.key("items").number(std::uint64_t{entry.items});
    writer.key("bytes").number(entry.bytes);
    writer.end_object();
  }
  writer.end_array();
  return std::move(writer).text();
}

std::vector<AutoFreeEntry> due_for_auto_free(const ApplyContext& context, std::uint64_t now_ms, std::uint64_t window_ms,
                                             std::uint64_t since_ms) {
  auto loaded = load_history(context);
  if (!loaded) return {};
  std::vector<AutoFreeEntry> due;
  const auto consider = [&](const JournalEntry& entry) {
    const std::uint64_t start = std::max(entry.at_ms, since_ms);
    // Comparing with the maximum minus the window detects overflow without doing the addition. A
    // wrapped sum would be small and make a fresh apply look due. With a window of max - 10, a
    // start of 100 exceeds 10, so the due time is max.
    const std::uint64_t due_at = start > std::numeric_limits<std::uint64_t>::max() - window_ms
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : start + window_ms;
    if (now_ms < due_at) return;
    AutoFreeEntry one{.id = entry.id, .at_ms = entry.at_ms};
    for (const JournalItem& item : entry.items) {
      if (item.state != ItemState::Quarantined) continue;
      one.items += 1;
      one.bytes += item.bytes;
    }
    if (one.items > 0) due.push_back(one);
  };
  // Listed entries go in before rebuilt ones, and the stable sort keeps that order for equal
  // times.
  for (const JournalEntry& entry : *loaded->listed) consider(entry);
  for (const JournalEntry& entry : loaded->rebuilt) consider(entry);
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.at_ms > b.at_ms; });
  return due;
}

std::vector<AutoFreeOutcome> auto_free_due(ApplyContext& context, std::span<const std::uint64_t> ids,
                                           std::uint64_t now_ms, std::uint64_t window_ms, std::uint64_t since_ms) {
  std::lock_guard history(context.history_lock);
  std::vector<AutoFreeOutcome> outcomes;
  for (const AutoFreeEntry& due : due_for_auto_free(context, now_ms, window_ms, since_ms)) {
    // The ids only filter the selection, so their order and repeats have no effect.
    if (std::find(ids.begin(), ids.end(), due.id) == ids.end()) continue;
    // Ids are unique in a loaded history, so each due apply comes once.
    outcomes.push_back(AutoFreeOutcome{due.id, free_apply(context, due.id, FreeMode::Auto, now_ms)});
  }
  return outcomes;
}

}  // namespace kestu::apply
