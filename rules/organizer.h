// Matching a loose file of an organized folder (the Desktop, Downloads) to the
// category of organizer.toml that collects it.
#pragma once

#include "rules/records.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestu::rules {

// The extension of a file name as the organizer compares it: the text after
// the last ".", in full Unicode lower case. None when the name has no "." or
// ends with one. Pure.
std::optional<std::string> organizer_extension(std::string_view file_name);

// The name with its extension as the organizer compares it: the text after
// the last "." replaced by `organizer_extension`; the name as it is when it
// has none. Pure.
std::string with_organizer_extension(std::string_view file_name);

// The first category, in list order, that takes the file: one of its `names`
// patterns matches the whole name (`name_matches`, case-sensitive), or else its
// `extensions` hold the name's extension (`organizer_extension`). Categories
// whose rule id (`organizer_rule_id`) is in the rules-off set are left out.
// Nullptr when no category takes the file (it stays where it is). Reads the
// rules-off set; otherwise pure. Any thread.
const OrganizerCategory* organizer_category_of(std::string_view file_name,
                                               std::span<const OrganizerCategory> categories);

// The same over the compiled-in categories (`organizer_categories`).
const OrganizerCategory* organizer_category_of(std::string_view file_name);

}  // namespace kestu::rules
