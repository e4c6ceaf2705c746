#pragma once

#include "core/json_writer.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestu::rules {

// How risky giving a finding back is, in scale order. Written as "safe",
// "your_call", "careful", "protected" in catalogues and every JSON form.
enum class Risk : std::uint8_t { Safe = 0, YourCall = 1, Careful = 2, Protected = 3 };

// The catalogue and JSON word of a level.
std::string_view risk_word(Risk risk);

// The variant name ("Safe", "YourCall", "Careful", "Protected"), as it stands in
// canonical text lines such as a plan's per-item lines.
std::string_view risk_debug_name(Risk risk);

// The level for one of the four words, exactly as written; none otherwise.
std::optional<Risk> risk_from_word(std::string_view word);

// Reads a catalogue's risk text: the level, or "unknown risk {text}".
std::expected<Risk, std::string> read_catalogue_risk(std::string_view text);

// Reads a risk stored in JSON: the level, or for any other string
// "unknown variant `{text}`, expected one of `safe`, `your_call`, `careful`,
// `protected`"; a value that is not a string gives "invalid type: ..., expected
// a string".
std::expected<Risk, std::string> read_json_risk(const nlohmann::json& value);

// Safe becomes YourCall; the higher levels stay as they are.
constexpr Risk at_least_your_call(Risk risk) { return risk == Risk::Safe ? Risk::YourCall : risk; }

constexpr Risk max_risk(Risk a, Risk b) { return a < b ? b : a; }

// Appends the member "risk":"<word>" to the open object of a writer (compact:
// no blanks; indented: on a line of its own with ": ").
void write_risk_field(core::JsonWriter& out, Risk risk);
void write_risk_field_pretty(core::JsonWriter& out, Risk risk);

}  // namespace kestu::rules
