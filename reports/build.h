// Building the report of one scan: totals by engine, category
// (service/report_category.h), stack and project, every identifier taken from a compiled-in vocabulary ("unknown" or
// "other" for anything else), free texts cleaned and cut, and the list of the
// largest projects filled only while the compact JSON stays within its budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reports/report.h"
#include "scanner/items.h"
#include "service/lifecycle.h"
#include "service/report_category.h"
#include "service/reports_state.h"

namespace kestu::reports {

// A project part's id -> the id of the catalogue rule that made it.
using PartRules = std::unordered_map<std::string, std::string>;

// A closed vocabulary of identifiers.
using IdSet = std::unordered_set<std::string>;

// The stacks: every stack and language id of the stacks catalogue and
// "unknown". Built on first use; any thread.
const IdSet& stack_ids();

// The set's own copy of `text` when it holds it, else "unknown". Pure.
std::string_view known_id(const IdSet& set, std::string_view text);

// The reason codes the report knows: every code of the refusal table
// (service::refusal_category) and "other", sorted, each once. Pure.
std::span<const std::string_view> known_refusal_codes();

// The whole budget of a report's compact JSON in bytes, and the caps.
inline constexpr std::size_t kReportBudget = 60'000;
inline constexpr std::size_t kMaxRuleRows = 200;
inline constexpr std::size_t kMaxStackRows = 200;
inline constexpr std::size_t kMaxProjectItems = 50;
inline constexpr std::size_t kMaxProjectStacks = 16;
inline constexpr std::size_t kMaxCleanedRows = 100;
inline constexpr std::size_t kMaxProjects = 500;

// The report of one scan. Never fails; `v` is always 1. Pure but for the
// vocabularies built on first use.
Report build_report(std::span<const scanner::ScanItem> items, const PartRules& part_rules,
                    const service::ScanFacts& facts, const AppFacts& app, const MachineFacts& machine,
                    const service::Tally& tally, std::optional<std::string> install);

// True when the compact JSON of the report without its project list holds
// none of "/", "\" and "~". Pure.
bool report_is_clean(const Report& report);

}  // namespace kestu::reports
