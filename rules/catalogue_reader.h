#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kestu::rules {

// How a reader names an unexpected value in an "invalid type" message:
// string "x", integer `5`, floating point `1.5`, boolean `true`, sequence, map,
// unit. Pure.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace kestu::rules
