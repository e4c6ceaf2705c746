/*
 * Translates tray actions to text by using the enum value as a table index, and back by using a
 * matching word's position as the enum value. Both tables must therefore keep the order of
 * TrayAction, and a new action needs an entry in each.
 */
#include "tray/actions.h"

#include <array>

namespace kestu::tray {

namespace {

constexpr std::array<std::string_view, 9> kWords = {"review", "open",     "open_safe", "open_call", "open_all",
                                                    "scan",   "settings", "quit",      "close"};
constexpr std::array<std::string_view, 9> kTraceNames = {"Review", "Open",     "OpenSafe", "OpenCall", "OpenAll",
                                                         "Scan",   "Settings", "Quit",     "Close"};

}  // namespace

std::string_view tray_action_word(TrayAction action) { return kWords[static_cast<std::size_t>(action)]; }

std::string_view tray_action_trace_name(TrayAction action) { return kTraceNames[static_cast<std::size_t>(action)]; }

std::expected<TrayAction, std::string> tray_action_deserialize(const core::JsonValue& value) {
  auto index = core::json_word(value, kWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<TrayAction>(*index);
}

std::optional<TrayAction> tray_action_for_menu_id(std::string_view id) {
  // This id is not a command word, so the table search below would not find it.
  if (id == "review_or_open") return TrayAction::Review;
  // Close has no menu entry; the other words are their entries' ids.
  for (std::size_t i = 0; i + 1 < kWords.size(); ++i) {
    // The loop ends at index 7, "quit", so "close" gives none; it must stay the last word for this
    // to hold.
    if (kWords[i] == id) return static_cast<TrayAction>(i);
  }
  return std::nullopt;
}

}  // namespace kestu::tray
