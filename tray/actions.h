// The nine tray actions: what the menu entries, the panel's buttons and its
// Escape key lead to, their command words and their trace names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace kestu::tray {

enum class TrayAction : std::uint8_t { Review, Open, OpenSafe, OpenCall, OpenAll, Scan, Settings, Quit, Close };

// "review", "open", "open_safe", "open_call", "open_all", "scan", "settings",
// "quit", "close". Pure.
std::string_view tray_action_word(TrayAction action);

// "Review", "Open", "OpenSafe", ... as the trace writes them. Pure.
std::string_view tray_action_trace_name(TrayAction action);

// The action whose command word is the JSON string `value`; any other value
// fails with the reader's text ("unknown variant `x`, expected one of
// `review`, ..., `close`"). Pure.
std::expected<TrayAction, std::string> tray_action_deserialize(const core::JsonValue& value);

// The action of a menu entry id ("review_or_open" and "review" both review);
// none for "disk", "when" and unknown ids. Pure.
std::optional<TrayAction> tray_action_for_menu_id(std::string_view id);

}  // namespace kestu::tray
