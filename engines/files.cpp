/*
 * Turns the table of big files into finding groups, one for each call. next_big_file_group removes
 * the first entry and hands its key and files to big_file_item, which sorts, sums and describes
 * them. The table shrinks with each call until it is empty.
 */
#include "engines/files.h"

#include "engines/output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestu::engines {

std::string_view big_file_chip(std::string_view kind) {
  if (kind == "videos") return "Video";
  if (kind == "disk-images") return "ISO";
  if (kind == "archives") return "Archive";
  return "File";
}

std::string big_file_threshold_text(std::uint64_t threshold_bytes) {
  if (threshold_bytes <= 999'999'999) return fmt::format("{} MB", threshold_bytes / 1'000'000);
  // The test for whole gigabytes runs before rounding, so 1'999'999'999 bytes show as "2.0 GB",
  // while 2'000'000'000 show as "2 GB".
  const double gb = static_cast<double>(threshold_bytes) / 1e9;
  if (gb == std::floor(gb)) return fmt::format("{:.0f} GB", gb);
  return fmt::format("{:.1f} GB", gb);
}

scanner::ScanItem big_file_item(std::string_view kind, BigFileGroup group, std::uint64_t threshold_bytes,
                                std::uint32_t threshold_days) {
  std::stable_sort(group.files.begin(), group.files.end(),
                   [](const scanner::ScanSubItem& a, const scanner::ScanSubItem& b) { return a.bytes > b.bytes; });
  scanner::ScanItem item;
  item.id = fmt::format("files:big-{}", kind);
  item.engine = scanner::Engine::files;
  item.name = fmt::format("{} you haven't {}", group.label, "opened");
  item.stacks = {std::string(big_file_chip(kind))};
  for (const auto& file : group.files) item.bytes += file.bytes;
  item.risk = rules::Risk::YourCall;
  item.reasons = {fmt::format("{} or more, not {} for {}+ days", big_file_threshold_text(threshold_bytes), "opened",
                              threshold_days)};
  // The sum above has to come before this move, which empties the group's list. Naming comes after
  // it, as the item takes its path from the first, and so largest, file.
  item.items = std::move(group.files);
  // The scan service never hands over a group without files; should one come,
  // the path stays empty rather than reading past the list.
  name_by_first_item(item);
  return item;
}

std::optional<scanner::ScanItem> next_big_file_group(BigFileTable& groups, std::uint64_t threshold_bytes,
                                                     std::uint32_t threshold_days) {
  if (groups.empty()) return std::nullopt;
  // The extracted node owns both key and files, so the key stays valid after its entry has left
  // the table.
  auto node = groups.extract(groups.begin());
  return big_file_item(node.key(), std::move(node.mapped()), threshold_bytes, threshold_days);
}

}  // namespace kestu::engines
