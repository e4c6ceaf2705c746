/*
 * Converts risk levels to and from their words by using the enum's number as the position in two
 * parallel tables. Both readers go through risk_from_word and differ in their error texts and in
 * the type check the JSON one makes first.
 */
#include "rules/risk.h"

#include "rules/catalogue_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace kestu::rules {
namespace {

// Both tables must keep the enum's order: level 1, YourCall, reads "your_call" here and "YourCall"
// below.
constexpr std::array<std::string_view, 4> kWords = {"safe", "your_call", "careful", "protected"};
constexpr std::array<std::string_view, 4> kDebugNames = {"Safe", "YourCall", "Careful", "Protected"};

}  // namespace

// at() throws std::out_of_range for a number above 3 cast to Risk.
std::string_view risk_word(Risk risk) { return kWords.at(static_cast<size_t>(risk)); }

std::string_view risk_debug_name(Risk risk) { return kDebugNames.at(static_cast<size_t>(risk)); }

std::optional<Risk> risk_from_word(std::string_view word) {
  for (size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<Risk>(i);
  }
  return std::nullopt;
}

std::expected<Risk, std::string> read_catalogue_risk(std::string_view text) {
  if (auto r = risk_from_word(text)) return *r;
  return std::unexpected(fmt::format("unknown risk {}", text));
}

std::expected<Risk, std::string> read_json_risk(const nlohmann::json& value) {
  // This test must come first, because get_ref throws on a value of another type.
  if (!value.is_string()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_value(value)));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (auto r = risk_from_word(text)) return *r;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `safe`, `your_call`, `careful`, `protected`", text));
}

void write_risk_field(core::JsonWriter& out, Risk risk) { out.key("risk").string(risk_word(risk)); }

void write_risk_field_pretty(core::JsonWriter& out, Risk risk) { out.key("risk").string(risk_word(risk)); }

}  // namespace kestu::rules
