// Stack detection: what one project folder is built with, and how that is
// known.
//
// The folder's entry names go through the marker indexes of the stack
// catalogue (stacks.h); only when a marker matched are the manifests read
// (manifests.h) and the declared dependencies looked up. Candidates are then
// tested against their `when` groups in priority order, implied stacks are
// added, and each detected stack gets its evidence, declared version
// (version.h), installed version and never-touched patterns.
#pragma once

#include "rules/manifests.h"
#include "rules/records.h"
#include "rules/stacks.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {

// One reason a stack was detected. `file` is relative to the project folder
// (empty when the reason is another stack); `says` is one of "present",
// "requires <name> <spec>", "requires <name>", "uses <name>", "part of
// <stack name>", "asks for <text>", "targets <text>", "installed <version>".
struct Evidence {
  std::string file;
  std::string says;
  bool operator==(const Evidence&) const = default;
};

struct DetectedStack {
  std::string id;
  std::string name;
  std::vector<Evidence> evidence;
  std::optional<std::string> version;    // short declared version
  std::optional<std::string> installed;  // installed version, as the package writes it
  StackKind kind = StackKind::Language;
};

struct StackDetection {
  std::vector<DetectedStack> stacks;          // catalogue priority order, never empty
  std::vector<std::string> never;             // sorted by bytes, each once
  std::vector<std::string> package_managers;  // display names, fixed table order
  std::set<std::string, std::less<>> stack_ids;
  bool workspaces = false;  // the folder declares JavaScript workspaces
};

// Detects the stacks of the folder whose direct entry names are given (files,
// folders and links alike). Nothing when no stack is detected; no manifest is
// read unless a marker matched. Reads only small known files below the folder,
// each without following a final link and without blocking on pipes or
// devices. Never fails. Any thread; no shared mutable state.
std::optional<StackDetection> detect_stacks(const std::filesystem::path& folder, std::span<const std::string> names);
std::optional<StackDetection> detect_stacks(const StackCatalogue& catalogue, const std::filesystem::path& folder,
                                            std::span<const std::string> names);

// For a pattern without "/": the first entry name, in list order, that matches
// it by glob_match. For a pattern with "/": the pattern itself when it holds
// no "*" and that path exists below the folder (links followed, any type).
// Otherwise nothing. Any thread.
std::optional<std::string> find_marker(const std::filesystem::path& folder, std::span<const std::string> names,
                                       std::string_view pattern);

// The dependency declared under the ecosystem with that (normalised) name.
// Pure.
std::optional<DeclaredDep> declared_dep(const ManifestFacts& facts, std::string_view ecosystem, std::string_view name);

}  // namespace kestu::rules
