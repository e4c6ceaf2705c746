// The report category of a finding's part: what the report files it under and
// what the tally of a clean counts it as. Every category is a word of a closed
// set (the rule list's ids and the fixed categories below), so nothing of the
// user's paths leaves the machine through it.
#pragma once

#include "scanner/items.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestu::service {

// The categories that no catalogue rule names.
inline constexpr std::array<std::string_view, 9> FIXED_REPORT_CATEGORIES = {
    "android-images",   "simulators", "sim-runtimes", "docker", "jetbrains",
    "other-app-caches", "unused-app", "big-files",    "unknown"};

// `text` when it is a known category (an id of list_rules or one of the fixed
// categories), else "unknown". The set is built once, on first use. Any thread.
std::string_view known_report_category(std::string_view text);

// The category of the part `item_id` of `group`. A project's part takes the
// rule that claimed it in `part_rules` (the service's report table: part id
// to rule id), "unknown" when the table does not hold it. Any other group
// gives one category for all its parts, from its id: "files:big-..." is
// "big-files", "apps:app:..." "unused-app", "apps:cache-other"
// "other-app-caches", else the id without the first of "cache:", "system:",
// "files:", "apps:cache-" it begins with ("unknown" with none). Always a
// known category. Any thread.
std::string report_category_of_item(const scanner::ScanItem& group, std::string_view item_id,
                                    const std::unordered_map<std::string, std::string>& part_rules);

}  // namespace kestu::service
