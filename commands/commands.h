// The thirty commands of the page's API.
#pragma once

#include "commands/dispatcher.h"

namespace kestu::commands {

// Adds every command to the dispatcher, in one explicit list.
void register_commands(Dispatcher& dispatcher);

// The answer of a command whose work this build does not have yet.
inline constexpr std::string_view unavailable_text = "This action isn't available in this version of Kestu.";

}  // namespace kestu::commands
