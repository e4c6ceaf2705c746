// The pre-check of a plan item: the ordered tests an item must pass before it
// is offered in a plan and again right before it is touched. The first failing
// test gives the refusal, one finished sentence for the user; a refusal
// concerns that item only.
#pragma once

#include "apply/context.h"
#include "apply/plan_item.h"
#include "platform/processes.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestu::apply {

namespace fs = std::filesystem;

using platform::ProcessSnapshot;

// The process names of developer tools and servers that may be working in a
// project, in this order.
inline constexpr std::array<std::string_view, 30> DEV_TOOL_NAMES = {
    "node",    "bun",      "deno",   "npm",   "pnpm",     "yarn",          "php",         "python",
    "ruby",    "java",     "dotnet", "cargo", "rustc",    "rust-analyzer", "gradle",      "xcodebuild",
    "swift",   "flutter",  "dart",   "go",    "vite",     "esbuild",       "next-server", "webpack",
    "artisan", "composer", "pod",    "mix",   "beam.smp", "elixir"};

// The tests of precheck_item, in order:
//  1 risk protected: "Protected: never offered"
//  2 a Command item: check_command(argv, code_folder), nothing more
//  3 real_path's shape: "Path has . or .. in it"
//  4 inside an excluded folder: "Excluded in Settings"
//  5 an Organize item: check_organize(real_path, dest, code_folder), nothing more
//  6 project_dir's or code_folder's shape: "Path has . or .. in it"
//  7 inside project_dir: "Never touched: {pattern}", "Never touched: source code"
//  8 not strictly inside project_dir, itself strictly inside code_folder, two
//    components or more below it: "Outside your code folders"
//  9 each folder on the way from code_folder (not included) to the item, the
//    item too: "Already gone" when missing, "A folder on the way is a link"
//    an item of an application's findings (of_an_app) that is a folder other
//    applications, package managers or tools share: named "bin", a package
//    manager's folder or prefix, holding a folder of one or of a tool, or
//    holding the programs of two desktop applications: "Other apps or tools
//    use this folder"
// 10 the fingerprint: "Already gone"
// 11 the quarantine folder, created when missing: "Quarantine unavailable: {}"
// 12 on another device than the quarantine: volume_quarantine_dir's refusal
// 13 a folder this process may not write to: "Kestu can't move this without admin rights"
// 14 an application of quit_apps running: "Quit {} first"
// 15 in_use_check of the canonical item and project paths
// Returns the item's Fingerprint, or the refusal. Reads the exclusions under
// their read lock only while comparing. Blocks on the file system. Any thread;
// many items may be checked at once.
std::expected<Fingerprint, std::string> precheck_item(const ApplyContext& context, const PlanItem& item,
                                                      const ProcessSnapshot& snapshot);

// The check of a tool command: "No command"; "Tool not found in a known tool
// folder" unless argv[0] is an absolute path whose folder is one of the known
// tool folders of `home` (core::tool_dirs) and it is executable; "Tool not
// found" when its status (links followed) cannot be read. Returns the tool
// file's Fingerprint (is_dir false). Blocks on the file system. Any thread.
std::expected<Fingerprint, std::string> check_command(std::span<const std::string> argv, const fs::path& home);

// The refusals of a locked (immutable or append-only) object in an organizer
// move: the organized folder, a folder on the way ("{}" is where its shown name
// goes) and the file. A Mac's words on "macos", the attribute's elsewhere. Pure.
struct LockedTexts {
  std::string_view folder;
  std::string_view on_the_way;
  std::string_view file;
};
LockedTexts locked_texts(std::string_view platform_word);

// The check of an organizer move of the loose `file` to `dest` inside
// `folder`, tests in order: "Folder not found", "The folder is a link", the
// locked folder's text of locked_texts, "Kestu can't write in this folder", "Not a loose
// file in this folder", "Destination outside this folder" (dest's folder must
// lie one or two normal names below `folder`), then per folder on the way to
// dest, shown as the folder's name joined with them by "/": the locked folder
// on the way's text, "Kestu can't write in {}", "{} is a link, not a folder", "{} is a
// file, not a folder" (a missing one is fine: it will be made); then for the
// file: "Already gone", "Only files are organized", the locked file's text,
// "Already gone", "Changed in the last 10 minutes" (modified less than 600 s
// ago, or in the future), and in_use_check with "Open in" for "In use by".
// Returns the file's Fingerprint. Blocks on the file system. Any thread.
std::expected<Fingerprint, std::string> check_organize(const fs::path& file, const fs::path& dest,
                                                       const fs::path& folder, const ProcessSnapshot& snapshot);

// False when the path's text has a segment between "/" characters that is
// exactly "." or ".." (so "/a/./b", "a/..", "./a" and "." are all refused;
// repeated and trailing "/" are not). True otherwise, also for "". Pure.
bool path_shape_ok(const fs::path& path);

// The quarantine folder for items on the device `dev`: ".kestu-quarantine" in
// the context's volume root when that root lies on `dev` and the folder is
// missing, or is a folder on `dev`. Refusals: "On another disk: not supported
// yet" (no volume root, an unreadable one, or one on another device), "Quarantine
// folder on that disk is not a plain folder". Blocks on the file system. Any
// thread.
std::expected<fs::path, std::string> volume_quarantine_dir(const ApplyContext& context, std::uint64_t dev);

// Whether a process holds the item (its paths compared component-wise):
// "In use by {}" for the first open path (current folder or open file) inside
// `item`; "{} is running" for the first executable inside it; "{} is running
// in this project" for the first current folder inside `project` of a process
// named as one of DEV_TOOL_NAMES, or one of them followed by "-" or "3" and
// more. None otherwise. Pure.
std::optional<std::string> in_use_check(const ProcessSnapshot& snapshot, const fs::path& item, const fs::path& project);

// The running processes now, through the process provider, with names as
// text (invalid UTF-8 replaced). Blocks on /proc. Any thread.
ProcessSnapshot process_snapshot();

// What the checks read of the world besides the file system's structure.
// Tests replace them; the defaults read /proc, FS_IOC_GETFLAGS and the clock.
struct PrecheckProviders {
  std::function<ProcessSnapshot()> processes;
  // True when the object carries the immutable or append-only flag; false when
  // its flags cannot be read.
  std::function<bool(const fs::path&)> locked;
  // Unix milliseconds.
  std::function<std::uint64_t()> now_ms;
  // The system whose words the refusals use; empty: this build's.
  std::string_view platform_word{};
};

// Test hook: with a value, the checks use these providers; none goes back to
// the defaults. Not for use while checks run.
void set_precheck_providers_for_testing(std::optional<PrecheckProviders> providers);

}  // namespace kestu::apply
