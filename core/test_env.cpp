/*
 * Looks variables up with std::getenv on each call and keeps no state, so a change to the
 * environment shows at the next call.
 */
#include "core/test_env.h"

#include <cstdlib>
#include <cstring>

namespace kestu::core {

bool is_test_mode() {
  for (const char* name : {"KESTU_TEST", "KESTU_ROOTS", "KESTU_DATA_DIR"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

std::optional<std::string> test_env_override(std::string_view name) {
  const char* test = std::getenv("KESTU_TEST");
  if (test == nullptr || std::strcmp(test, "1") != 0) return std::nullopt;
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kestu::core
