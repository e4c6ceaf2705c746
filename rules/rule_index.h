// Which project-artefact rule of rules.toml, if any, claims a folder or a file
// met inside a project.
//
// The first rule in catalogue order that passes all of its tests decides. The
// index narrows each question to the rules that can match a name: one hash
// lookup by exact name plus the few "*" patterns. The shared name matchers and
// the rules-off set live in names.h.
#pragma once

#include "rules/records.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestu::rules {

// Hash for string-keyed maps that are looked up by string_view.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using PositionMap = std::unordered_map<std::string, std::vector<size_t>, NameHash, std::equal_to<>>;

// Positions (0-based, ascending) of the rules of one list, by how they can
// match. Each rule is in exactly one place: a `dir` rule in folder_globs (its
// pattern holds "*") or under its `dir` in folder_rules; else a `path` rule
// under the last "/"-segment of its path in folder_rules; else a `file` rule in
// file_globs or under its `file` in file_rules; else nowhere.
struct RuleIndex {
  PositionMap folder_rules;
  PositionMap file_rules;
  std::vector<size_t> folder_globs;
  std::vector<size_t> file_globs;
};

// The index of any rule list. Pure.
RuleIndex build_rule_index(std::span<const Rule> rules);

// The index of the catalogue's own list (`project_rules`), built on the first
// call (which loads rules.toml first); later calls return the same index. Any
// thread.
const RuleIndex& rule_index();

// The kind tags of the (sub-)project an entry lies in, borrowed for one call:
// a list or a sorted set of texts. Tags compare exactly and case-sensitively.
class ProjectStacks {
 public:
  ProjectStacks() = default;                                                     // no tags
  ProjectStacks(std::span<const std::string> list) : list_(list) {}              // NOLINT: implicit on purpose
  ProjectStacks(const std::vector<std::string>& list) : list_(list) {}           // NOLINT
  ProjectStacks(const std::set<std::string>& set) : set_(&set) {}                // NOLINT
  ProjectStacks(const std::set<std::string, std::less<>>& set) : tset_(&set) {}  // NOLINT

  bool contains(std::string_view tag) const;

 private:
  std::span<const std::string> list_;
  const std::set<std::string>* set_ = nullptr;
  const std::set<std::string, std::less<>>* tset_ = nullptr;
};

// Where a candidate is being matched; borrowed for one call.
struct MatchContext {
  // The folder that holds the matched entry.
  const std::filesystem::path& parent;
  // The names of parent's entries when the caller has them (files: the walk's
  // listing); empty: evidence is looked for on disk.
  std::span<const std::string> siblings = {};
  // The matched folder itself; null when matching a file.
  const std::filesystem::path* folder = nullptr;
};

// The first rule of the list, in list order, that is not turned off and for
// which folder_rule_applies holds; null when none does (and always for a name
// that is not valid UTF-8). For the catalogue's own list only the rules the
// index names for `name` are tried. May read parent and the folder on disk for
// evidence and inside tests (never following links); never fails. Any thread.
const Rule* match_folder_rule(std::span<const Rule> rules, ProjectStacks stacks, std::string_view rel_path,
                              std::string_view name, const MatchContext& ctx);

// The same for a file of the given size (the bytes it occupies on disk), with
// rule_file_matches as the test.
const Rule* match_file_rule(std::span<const Rule> rules, ProjectStacks stacks, std::string_view name,
                            std::uint64_t size, const MatchContext& ctx);

// A folder rule's tests, in order: place (`dir` matches the name, or else
// `path` equals the "/"-separated path relative to the project byte for byte;
// neither fails), stacks (one of them among the project's), evidence (one
// pattern present beside the folder), inside (an entry of that name in
// ctx.folder, links not followed; no folder fails). Does not look at the
// rules-off set.
bool folder_rule_applies(const Rule& rule, ProjectStacks stacks, std::string_view rel_path, std::string_view name,
                         const MatchContext& ctx);

// A file rule's tests, in order: `file` set and matching the name, stacks,
// size at least `min_bytes` when set, evidence. Does not look at the rules-off
// set.
bool rule_file_matches(const Rule& rule, ProjectStacks stacks, std::string_view name, std::uint64_t size,
                       const MatchContext& ctx);

// True when an entry of ctx.parent matches the name pattern. With siblings:
// only they are tested and the disk is not touched. Without: a pattern holding
// "*" lists parent (names that are not valid UTF-8 skipped; a folder that
// cannot be listed gives false); an exact name is looked up with lstat, so a
// link counts even when it leads nowhere. An empty pattern, or an exact name
// that is not a single plain name ("..", "a/b"), gives false.
bool evidence_present(const MatchContext& ctx, std::string_view pattern);

}  // namespace kestu::rules
