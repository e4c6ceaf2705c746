#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestu::core {

// True when any of KESTU_TEST, KESTU_ROOTS or KESTU_DATA_DIR is present in the
// environment, whatever its value (an empty value counts). Read afresh at every
// call. Any thread.
bool is_test_mode();

// The value of the environment variable `name`, but only while KESTU_TEST is
// present with the value exactly "1"; none otherwise. The value is the raw bytes
// of the environment (a path may hold any bytes). Any thread.
std::optional<std::string> test_env_override(std::string_view name);

}  // namespace kestu::core
