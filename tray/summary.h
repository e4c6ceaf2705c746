// What the menu-bar item says and when its dot shows: the native size, count
// and age texts, the item's texts for every state of the summary, and the dot's
// memory of what the user last saw ("menu-dot.json").
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "service/status.h"

namespace kestu::tray {

namespace fs = std::filesystem;

// The menu bar's summary is the scan service's status snapshot; its JSON is
// service::tray_summary_serialize.
using TraySummary = service::StatusSnapshot;

// The compact JSON of a summary. Pure.
std::string tray_summary_json(const TraySummary& summary);

// Sizes in powers of 1000, the unit chosen on the exact value: "999 B",
// "1 KB", "1.0 MB", "123 MB", "100.0 GB", "1.23 TB". Pure.
std::string format_size(std::uint64_t bytes);

// bytes / unit rounded half up to `decimals` (0 to 2) places, computed exactly
// on a 128-bit intermediate: format_scaled(1'050'000'000'000, 10^12, 2) is
// "1.05". Pure.
std::string format_scaled(std::uint64_t bytes, std::uint64_t unit, unsigned decimals);

// Digits grouped by three with ",": "1,234,567". Pure.
std::string format_count(std::uint64_t n);

// A relative time: "just now", "{} min ago", "{} h ago", "{} d ago", each step
// rounding the rounded value of the step before (halves away from zero). Pure.
std::string format_ago(std::uint64_t ms);

// The five texts of the item: tooltip, heading, one line per risk row, disk
// line, time line.
struct MenuLines {
  std::string tooltip;
  std::string heading;
  std::vector<std::string> rows;
  std::string disk;
  std::string when;

  bool operator==(const MenuLines&) const = default;
};

// The texts for a summary at the wall-clock time `now_ms`. Pure.
MenuLines menu_texts(const TraySummary& summary, std::uint64_t now_ms);

// Free bytes of a disk: total - used, 0 when used exceeds total. Pure.
std::uint64_t free_bytes(const service::DiskInfo& disk);

// What the user last saw: the can-go bytes (lowered while space is freed
// unseen) and whether they saw the disk low.
struct MenuDot {
  std::uint64_t bytes = 0;
  bool low = false;

  bool operator==(const MenuDot&) const = default;
};

// Reads a record text: an object with both "bytes" and "low" (any order,
// unknown members skipped, a member given twice invalid) or the array
// [bytes, low]; leading white space allowed. The reader's text when invalid.
// Pure.
std::expected<MenuDot, std::string> menu_dot_parse(std::string_view text);

// {"bytes":N,"low":B}, no line end. Pure.
std::string menu_dot_json(const MenuDot& dot);

// The file name inside the data folder.
inline constexpr const char* kMenuDotFile = "menu-dot.json";

// "menu-dot.json" in `data_dir`; {0, false} when it is missing, unreadable or
// invalid. Blocks on the file system; any thread.
MenuDot menu_dot_load(const fs::path& data_dir);

// Writes the record to `path` through the sibling "menu-dot.json.tmp" and a
// rename. The system's error text on failure. Blocks on the file system.
std::expected<void, std::string> menu_dot_save(const fs::path& path, const MenuDot& dot);

struct DotStep {
  MenuDot next;        // the record after this look (or not-look)
  bool shows = false;  // whether the dot shows
};

// The rule of the dot: when `looked`, the mark becomes what can go now and
// whether the disk is low with at least 1 GB to go; otherwise only a this-run
// summary moves it, and only down (the smaller of the two), and a seen-low
// disk stays seen while it is still low. The dot shows when the summary wants
// attention and at least 5 GB more can go than the new mark (the sum
// saturating) or the disk turned low unseen. Pure.
DotStep menu_dot_step(const MenuDot& mark, const TraySummary& summary, bool looked);

}  // namespace kestu::tray
