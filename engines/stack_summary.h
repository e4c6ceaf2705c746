// The stack summary of a project group: which stacks its projects are built
// with, the languages of its code, its package managers, the names that are
// never touched, a one-line summary ("Django app (Python 3.12) with a React
// front end") and the short labels shown as chips.
#pragma once

#include "engines/projects_context.h"
#include "rules/stacks.h"
#include "scanner/item_parts.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kestu::engines {

// Orders a group's members shallower first: fewer path components, then
// component-wise path order (so the group root leads). Pure.
void order_members(std::vector<ProjectRecordPtr>& members);

struct StackSummary {
  scanner::ItemStack stack;
  std::vector<std::string> labels;  // at most 3
};

// The summary of the group whose members (ordered by `order_members`) and
// source bytes per language (by position in the catalogue's languages) are
// given. Pure.
StackSummary summarize_stacks(const fs::path& group_key, std::span<const ProjectRecordPtr> members,
                              const std::map<std::size_t, std::uint64_t>& languages,
                              const rules::StackCatalogue& catalogue);

// "<name> <declared version>", or the name alone. Pure.
std::string stack_text(const scanner::StackEntry& entry);

}  // namespace kestu::engines
