// Parts of a finding group that the projects engine defines: its stack summary
// and its checkout facts. They are placeholders here; the projects engine's
// work fills in their fields.
#pragma once

namespace kestu::scanner {

// The stack summary of a project group (filled in by the projects engine).
struct ItemStack {};

// The checkout facts of a git worktree (filled in by the projects engine).
struct Checkout {};

}  // namespace kestu::scanner
