// What the caches and system engines hand back to the scan service.
//
// output.h / .cpp        EngineOutput, ItemCommand, the group order, the
//                        display text of a path, the headline of a group
//                        named by its first item, and the measuring helpers
//                        both engines share
// caches.h / .cpp        developer caches: cache rules -> candidate folders ->
//                        one walk -> groups; command rules -> command items
// system.h / .cpp        system rules -> candidates (+ Android images) -> one
//                        walk -> groups; the three tool groups added last
// simulators.h / .cpp    simulator devices and runtimes, the container build
//                        cache and emulator images: tool queries and parsers
// runtime_defaults.h     the default runtime version a version manager names
//
// Data flows: an engine builds candidate paths, measures all of them with one
// `walk_for_engine` call, indexes the totals by path (`measure_index`), turns
// candidates into items and items into groups, sorts the groups
// (`sort_groups`) and returns one EngineOutput. Command items put their
// argument vector into `commands` the moment they are built.
#pragma once

#include "scanner/items.h"
#include "scanner/walk_sets.h"

#include "core/paths.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// What applying one command item runs.
struct ItemCommand {
  fs::path path;                  // the location the item stands for
  std::vector<std::string> argv;  // argv[0]: the tool's absolute path; never run through a shell
};

struct EngineOutput {
  // Largest `bytes` first; equal sizes keep the order the engine made them in.
  std::vector<scanner::ScanItem> groups;
  // The engine's one measuring walk (a walk over no paths when nothing was measured).
  scanner::WalkResult walk;
  // Every command item built, keyed by its "cmd:" id, also those whose group
  // was dropped afterwards.
  std::map<std::string, ItemCommand> commands;
};

// "~/" followed by the rest of the path when `path` lies under `home`
// (component-wise; the home folder itself gives "~/"), else the path's text;
// bytes that are not UTF-8 become U+FFFD. Pure.
std::string home_relative_text(const fs::path& home, const fs::path& path);

// Stable sort by `bytes`, largest first, with no second key.
void sort_groups(std::vector<scanner::ScanItem>& groups);

// A group whose headline (`path`) is one of its items ("~/Downloads/a.iso and
// 2 more") names the first item still in it. The engines that name a group so
// set it with `name_by_first_item` once its items are in order; every change
// of such a group's items afterwards goes through `drop_group_items`.
//
// `path` becomes the first item's shown path; nothing changes when there is
// no item. Pure.
void name_by_first_item(scanner::ScanItem& group);

// Drops the sub-items for which `gone` holds, the others keeping their order.
// When the group's headline was one of its items (its `path` equals an item's
// shown path), it then names the first item still in it; when none is left it
// stays as it was. The bytes are the caller's to recount. The number of items
// dropped. Pure.
std::size_t drop_group_items(scanner::ScanItem& group, const std::function<bool(const scanner::ScanSubItem&)>& gone);

// The totals of a walk's roots by path (the first root wins for a path given twice).
using MeasureIndex = std::map<fs::path, scanner::WalkTotals, core::PathLess>;
MeasureIndex measure_index(const scanner::WalkResult& walk);

// What moving a measured folder frees: `bytes` minus `shared_bytes` (the
// hard-linked files that also have a link outside the folder), 0 when those
// hold more. Pure.
std::uint64_t freed_bytes(const scanner::WalkTotals& totals);

// "{size} shared via hard links: not freed" when `shared_bytes` is above 0 and
// four times it exceeds the total; none otherwise. Pure.
std::optional<std::string> hard_link_note(const scanner::WalkTotals& totals);

// a + b, the largest 64-bit value when the sum would not fit (sizes read from
// a tool's output can be anything). Pure.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b);

// The smallest group (and, in the system engine, item) that is shown.
inline constexpr std::uint64_t min_group_bytes = 1'000'000;

// A size word such as "1.5GB", "12B" or "999kB" split before its first ASCII
// letter: the front read as a decimal number (sign, digits, one "."), the
// rest (trailing "." removed when `strip_dots`) looked up in `units`. The
// product is exact, truncated toward zero; negative gives 0 and too large the
// largest 64-bit value. None when there is no letter, the number does not
// read, or the unit is unknown. Pure.
struct SizeUnit {
  std::string_view word;
  unsigned power_of_ten;  // "MB": 6
};
std::optional<std::uint64_t> size_word_bytes(std::string_view word, std::span<const SizeUnit> units, bool strip_dots);

}  // namespace kestu::engines
