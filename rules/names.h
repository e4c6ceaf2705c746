// The shared name matchers and the process-wide set of rules turned off.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestu::rules {

// The simple pattern forms of the catalogues, byte for byte, case-sensitive:
// "*suffix" (the name ends with it; "*" matches every name), "prefix*" (the
// name starts with it), or an exact name (a "*" anywhere else is an ordinary
// character). Pure.
bool name_matches(std::string_view pattern, std::string_view name);

// General "*" patterns: the name starts with the part before the first "*",
// ends with the part after the last, without the two overlapping, and holds the
// middle parts in order (leftmost occurrences). No "*": exact equality. Pure.
bool glob_match(std::string_view pattern, std::string_view name);

// True for a name starting with "." and for exactly "Library"; false for "".
bool is_hidden_or_library(std::string_view name);

// "organizer." + the folder name in full Unicode lower case. Pure.
std::string organizer_rule_id(std::string_view folder);

// Replaces the process-wide set of rule ids the user turned off. Any thread;
// takes the set's write lock only for the swap.
void set_rules_off(std::span<const std::string> ids);

// True when the id is in the set of rules turned off. Any thread.
bool rule_is_off(std::string_view id);

}  // namespace kestu::rules
