// Project kinds: the full inspection of one candidate project folder.
//
// Runs stack detection (detect.h) and adds the coarser kind tags of fixed
// tables (marker files, package.json dependencies, a few file checks), then
// chooses the JavaScript package manager and the Python installer. Also the
// small helpers over this vocabulary: kind labels, stack display texts and the
// source-file test.
#pragma once

#include "rules/detect.h"
#include "rules/stacks.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {

using KindTags = std::set<std::string, std::less<>>;

enum class JsPackageManager : std::uint8_t { NpmWithLockfile, NpmWithoutLockfile, Pnpm, Yarn, Bun };
enum class PythonInstaller : std::uint8_t { Uv, Poetry, Pipenv, Pdm, Pip };

struct ProjectKinds {
  KindTags kinds;                                      // stack ids of the detection plus the table tags
  std::shared_ptr<const StackDetection> detection;     // null when detection found nothing
  std::optional<JsPackageManager> js_package_manager;  // only with the tag "node"
  std::optional<PythonInstaller> python_installer;     // only with "python" and one of its files
};

// Inspects the folder whose direct entry names are given. Reads only small
// known files below the folder, each without following a final link and
// without blocking. Never fails. Any thread; no shared mutable state.
ProjectKinds project_kinds(const std::filesystem::path& folder, std::span<const std::string> names);

// The file parsed as JSON, or nothing when it is not a regular file of at most
// 2,000,000 bytes, not UTF-8 or not JSON. A link to a regular file is read
// (its target's type and size count); never blocks on a pipe. Any thread.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// Display labels of the tags that have one, in the label table's order. Pure.
std::vector<std::string> kind_labels(const KindTags& tags);

// "<name> <version>" (or the name alone) of the detected stack with that id;
// else the name of the catalogue language with that id; else nothing. The
// stacks are any list of records with `id`, `name` and an optional `version`:
// the detected stacks, or a project group's merged ones. Pure.
template <class Stacks>
std::optional<std::string> stack_display_text(const Stacks& detected, const StackCatalogue& catalogue,
                                              std::optional<std::string_view> id) {
  if (!id) return std::nullopt;
  for (const auto& stack : detected) {
    if (stack.id == *id) return stack.version ? stack.name + " " + *stack.version : stack.name;
  }
  for (const auto& language : catalogue.languages) {
    if (language.id == *id) return language.name;
  }
  return std::nullopt;
}

// True when the name's extension belongs to a source language other than CSS
// and HTML. Any thread.
bool is_source_file(std::string_view name);

// The commands a project's package manager and installer give it:
// "npm ci" / "npm run", "pnpm install" / "pnpm", "pip install -r
// requirements.txt", ... Pure.
std::string_view install_command(JsPackageManager manager);
std::string_view run_command(JsPackageManager manager);
std::string_view install_command(PythonInstaller installer);

}  // namespace kestu::rules
