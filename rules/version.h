// Version texts shown beside a stack's name, and the ordering of version-like
// folder and file names.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/records.h"

namespace kestu::rules {

// The short version the user sees for a declared requirement: ^18.2.0 gives
// "18" for a library, >=3.11 gives "3.11" for a language. Nothing for texts
// that are not versions (workspace:, file:, link:, URLs, "latest", "*"). Pure.
std::optional<std::string> version_text(std::string_view declared, StackKind kind);

// A run of ASCII digits (its value, 0 when too large) or a run of other bytes.
using VersionToken = std::variant<std::string, std::uint64_t>;

// The name cut into digit runs and non-digit runs, in order. Pure.
std::vector<VersionToken> version_tokens(std::string_view name);

// Orders names so that embedded numbers compare by value (15.4 < 15.10); text
// before number at the same position; fewer tokens first on a tie. Pure.
std::strong_ordering compare_version_names(std::string_view a, std::string_view b);

}  // namespace kestu::rules
