// Big-file groups: the big, long-unopened files the scan service found, one
// finding group per kind (videos, disk images, archives, everything else).
#pragma once

#include "scanner/items.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

// One kind's files as the scan service collected them: every sub-item has risk
// your_call; never empty.
struct BigFileGroup {
  std::string label;  // "Videos", "Disk images", "Archives", "Other big files"
  std::vector<scanner::ScanSubItem> files;
};

// The scan service's table, keyed by kind word ("videos", "disk-images",
// "archives", "other").
using BigFileTable = std::map<std::string, BigFileGroup>;

struct BigFileKind {
  std::string_view kind;
  std::string_view label;
};

// The four kinds and their labels.
inline constexpr std::array<BigFileKind, 4> big_file_kinds{{
    {"videos", "Videos"},
    {"disk-images", "Disk images"},
    {"archives", "Archives"},
    {"other", "Other big files"},
}};

// The chip of a kind: "Video", "ISO", "Archive", and "File" for any other word.
std::string_view big_file_chip(std::string_view kind);

// The size threshold as shown in the group's reason: "{} MB" (whole megabytes,
// rounded down) up to 999,999,999 bytes, else "{} GB" with no decimals when the
// gigabytes are whole and one decimal when not. Pure.
std::string big_file_threshold_text(std::uint64_t threshold_bytes);

// The finding group of one kind: its files sorted by size, largest first (ties
// keep their order), named and reasoned with the thresholds. Pure.
scanner::ScanItem big_file_item(std::string_view kind, BigFileGroup group, std::uint64_t threshold_bytes,
                                std::uint32_t threshold_days);

// Takes the next group out of the table and returns its item; none when the
// table is empty. Call until it returns none. The order between kinds is not
// promised.
std::optional<scanner::ScanItem> next_big_file_group(BigFileTable& groups, std::uint64_t threshold_bytes,
                                                     std::uint32_t threshold_days);

}  // namespace kestu::engines
