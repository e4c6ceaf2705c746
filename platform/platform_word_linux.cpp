/*
 * Gives the fixed word for Linux builds, from a literal.
 */
#include "platform/platform_word.h"

namespace kestu::platform {

std::string_view platform_word() { return "linux"; }

}  // namespace kestu::platform
