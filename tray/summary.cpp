// The menu-bar texts and the dot's memory.
#include "tray/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/file_write.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/trace.h"

namespace kestu::tray {

namespace {

constexpr std::uint64_t kGb = 1'000'000'000ull;

// Protected leaves the switch and takes the last return, which also gives a value outside the enum
// a word. Without a default label the compiler can point out an enumerator added later.
std::string_view row_word(rules::Risk risk) {
  switch (risk) {
    case rules::Risk::Safe:
      return "Safe";
    case rules::Risk::YourCall:
      return "Your call";
    case rules::Risk::Careful:
      return "Careful";
    case rules::Risk::Protected:
      break;
  }
  return "Protected";
}

std::string items_text(std::uint64_t n) { return fmt::format("{} {}", format_count(n), n == 1 ? "item" : "items"); }

// Halves away from zero, as the page's Math.round does for these positive
// values.
double round_half_away(double x) { return std::round(x); }

// Strictly below the smaller of a tenth of the disk and 30 GB: on a 500 GB disk 29 GB free is low
// and 30 GB is not, on a 100 GB disk the limit is 10 GB. Dividing before multiplying keeps the
// product within 64 bits. A total of 0 is never low.
bool disk_low(const service::DiskInfo& disk) {
  return disk.totalBytes > 0 && free_bytes(disk) < std::min<std::uint64_t>((disk.totalBytes / 100) * 10, 30 * kGb);
}

}  // namespace

std::string tray_summary_json(const TraySummary& summary) {
  core::JsonWriter out;
  service::tray_summary_serialize(summary, out);
  return std::move(out).text();
}

// `unit` must not be 0, as it is the divisor.
std::string format_scaled(std::uint64_t bytes, std::uint64_t unit, unsigned decimals) {
  unsigned __int128 p = 1;
  for (unsigned i = 0; i < decimals; ++i) p *= 10;
  const unsigned __int128 u = unit;
  // Adding half a unit before the truncating division rounds halves up; both sides are doubled so
  // that an odd unit has no fraction. 1,005 by 1,000 to 2 places: (201,000 + 1,000) / 2,000 = 101,
  // printed as "1.01".
  const unsigned __int128 r = (2 * static_cast<unsigned __int128>(bytes) * p + u) / (2 * u);
  if (decimals == 0) return fmt::format("{}", static_cast<std::uint64_t>(r));
  // The remainder is padded with zeros to `decimals` digits, so 105 with p = 100 gives "1.05" and
  // not "1.5".
  return fmt::format("{}.{:0{}}", static_cast<std::uint64_t>(r / p), static_cast<std::uint64_t>(r % p), decimals);
}

std::string format_size(std::uint64_t v) {
  if (v < 1'000) return fmt::format("{} B", v);
  if (v < 1'000'000) return format_scaled(v, 1'000, 0) + " KB";
  // One decimal below 100 units, none from there on. The test uses the unrounded value, so
  // 99,999,999 still prints as "100.0 MB" while 100,000,000 prints as "100 MB".
  if (v < kGb) return format_scaled(v, 1'000'000, v < 100'000'000 ? 1 : 0) + " MB";
  if (v < 1'000 * kGb) return format_scaled(v, kGb, v < 100 * kGb ? 1 : 0) + " GB";
  return format_scaled(v, 1'000 * kGb, 2) + " TB";
}

std::string format_count(std::uint64_t n) {
  std::string digits = fmt::format("{}", n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three; `i > 0` keeps
    // "123456" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Rounding the rounded value matters: 89 min 30 s becomes 90 min and then "2 h ago", though 89.5 /
// 60 alone would round to 1. The smallest value past the first check is 45 s, which rounds to 1
// min, so "0 min ago" cannot appear.
std::string format_ago(std::uint64_t ms) {
  const double s = round_half_away(static_cast<double>(ms) / 1000.0);
  if (s < 45) return "just now";
  const double m = round_half_away(s / 60.0);
  if (m < 60) return fmt::format("{} min ago", static_cast<std::uint64_t>(m));
  const double h = round_half_away(m / 60.0);
  if (h < 24) return fmt::format("{} h ago", static_cast<std::uint64_t>(h));
  return fmt::format("{} d ago", static_cast<std::uint64_t>(round_half_away(h / 24.0)));
}

std::uint64_t free_bytes(const service::DiskInfo& disk) {
  // Compared before subtracting, because the unsigned difference would wrap to a huge free size.
  return disk.usedBytes > disk.totalBytes ? 0 : disk.totalBytes - disk.usedBytes;
}

MenuLines menu_texts(const TraySummary& s, std::uint64_t now_ms) {
  using service::SummarySource;
  const std::uint64_t free = free_bytes(s.disk);
  const std::string size = format_size(s.canGoBytes);
  // A scan time later than now (a clock set back) counts as age 0 instead of wrapping.
  const std::string age = format_ago(now_ms > s.scannedAtMs ? now_ms - s.scannedAtMs : 0);
  const std::string_view area = s.customArea ? "folders" : "home folder";

  MenuLines lines;
  for (const service::RiskTotal& row : s.risks) {
    lines.rows.push_back(
        fmt::format("{} \u00b7 {} \u00b7 {}", row_word(row.risk), format_size(row.bytes), items_text(row.items)));
  }
  // Without a scan there is no "after" part. The sum is capped at the 64-bit maximum by adding no
  // more than the room left above canGoBytes.
  lines.disk = s.source == SummarySource::none
                   ? fmt::format("{} \u00b7 {} free", s.disk.name, format_size(free))
                   : fmt::format("{} \u00b7 {} free, {} after", s.disk.name, format_size(free),
                                 format_size(s.canGoBytes + std::min(free, ~std::uint64_t{0} - s.canGoBytes)));

  if (s.source == SummarySource::this_run) {
    // Low disk is tested first, so it wins over the plain "can go now" text.
    if (s.attention == service::Attention::low_disk) {
      lines.heading = fmt::format("{} has {} free \u00b7 {} can go now", s.disk.name, format_size(free), size);
      lines.tooltip = "Kestu \u00b7 " + lines.heading;
    } else if (s.canGoBytes > 0) {
      lines.heading = fmt::format("{} can go now", size);
      lines.tooltip = "Kestu \u00b7 " + lines.heading;
    } else {
      lines.heading = "Nothing Safe to free right now";
      lines.tooltip = "Kestu \u00b7 nothing Safe to free right now";
    }
    lines.when = "Scanned " + age;
  } else if (s.source == SummarySource::last_run) {
    lines.heading = fmt::format("{} could go, last scan {}", size, age);
    lines.tooltip = "Kestu \u00b7 " + lines.heading;
    lines.when = "From the last scan, " + age;
  } else if (s.scanning) {
    // `when` stays empty in this branch; the scanning line at the end fills it.
    lines.tooltip = "Kestu \u00b7 scanning";
    lines.heading = fmt::format("Scanning your {}", area);
  } else {
    lines.tooltip = "Kestu";
    lines.heading = "Nothing scanned yet";
    lines.when = "No scan yet";
  }
  // Placed after the branches so that a running scan replaces the time line in each state, while
  // heading and tooltip keep the earlier result.
  if (s.scanning) lines.when = fmt::format("Scanning \u00b7 {} files", format_count(s.filesScanned));
  return lines;
}

std::expected<MenuDot, std::string> menu_dot_parse(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return std::unexpected(value.error());
  // The positions here are the indexes given to required() below, and the order of the array form
  // [bytes, low].
  static constexpr std::array<std::string_view, 2> kFields = {"bytes", "low"};
  auto record = core::JsonRecord::open(*value, "struct MenuDot", kFields);
  if (!record) return std::unexpected(record.error());
  MenuDot dot;
  auto read = core::JsonFields(*record)
                  .required(0, dot.bytes, core::json_int<std::uint64_t>)
                  .required(1, dot.low, core::json_bool)
                  .result();
  if (!read) return std::unexpected(read.error());
  return dot;
}

std::string menu_dot_json(const MenuDot& dot) {
  core::JsonWriter out;
  out.begin_object();
  out.key("bytes").number(dot.bytes);
  out.key("low").boolean(dot.low);
  out.end_object();
  return std::move(out).text();
}

MenuDot menu_dot_load(const fs::path& data_dir) {
  auto text = core::read_regular_file(data_dir / kMenuDotFile, 4096);
  // A read or parse failure drops its error text and gives the default mark, so the 5 GB bar
  // counts from zero again.
  if (!text) return {};
  auto dot = menu_dot_parse(*text);
  return dot ? *dot : MenuDot{};
}

std::expected<void, std::string> menu_dot_save(const fs::path& path, const MenuDot& dot) {
  fs::path temp = path;
  // Replaces ".json" with ".json.tmp", which keeps the temporary file in the same folder as the
  // target.
  temp.replace_extension("json.tmp");
  return core::write_file_replacing(path, temp, menu_dot_json(dot), core::Flush::No);
}

DotStep menu_dot_step(const MenuDot& mark, const TraySummary& s, bool looked) {
  // Starting from a copy leaves the mark untouched for an unseen summary that is not from this
  // run.
  MenuDot next = mark;
  if (looked) {
    next.bytes = s.canGoBytes;
    next.low = s.canGoBytes >= kGb && disk_low(s.disk);
  } else if (s.source == service::SummarySource::this_run) {
    next.bytes = std::min(s.canGoBytes, mark.bytes);
    // Unseen, the low flag can only be cleared, never set; clearing it lets the next low disk show
    // the dot again.
    if (mark.low) next.low = disk_low(s.disk);
  }
  const std::uint64_t bar = next.bytes > std::numeric_limits<std::uint64_t>::max() - 5 * kGb
                                ? std::numeric_limits<std::uint64_t>::max()
                                : next.bytes + 5 * kGb;
  // Compared with `next`, not `mark`, so a look puts the dot out at once: after seeing 12 GB the
  // bar is 17 GB.
  const bool shows =
      s.attention.has_value() && (s.canGoBytes >= bar || (s.attention == service::Attention::low_disk && !next.low));
  return {next, shows};
}

}  // namespace kestu::tray
