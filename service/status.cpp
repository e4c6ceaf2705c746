/*
 * Condenses the scan service's shared state into small answers and turns the rule catalogues into
 * display rows. A snapshot reads the run flags first, then sums the findings and reads the disk
 * under one lock, and derives source, attention and primary action from the two. The tray writer
 * only puts that finished record into words and numbers. The refresh hook sits in a locked slot of
 * its own and is called on a copy taken from it.
 */
#include "service/status.h"

#include "rules/catalogue.h"
#include "rules/kinds.h"
#include "rules/names.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestu::service {

namespace {

// These tables are indexed by the enum values, so their order must follow the enumerators: source
// 2 is "none". A new enumerator needs its word at the same position.
constexpr std::string_view kSourceWords[] = {"this_run", "last_run", "none"};
constexpr std::string_view kPrimaryWords[] = {"review", "open"};
constexpr std::string_view kAttentionWords[] = {"plenty", "low_disk"};

// Compares before adding, because the sum itself would wrap. With a two below the maximum and b =
// 3, 3 > 2 gives the maximum.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Stands between places, where a plain space would be unclear because a path can contain spaces
// itself.
constexpr std::string_view kDot = " \u00B7 ";

}  // namespace

ScanStateFlags scan_state_flags(ScanService& svc) {
  ScanStateFlags flags;
  // Each value is loaded on its own, so a scan that ends meanwhile can show in some flags and not
  // in others.
  flags.scannedAtMs = svc.last_scan_end_ms.load();
  // Zero means no scan end is recorded, so the time of the saved index stands in. If that is zero
  // as well, the snapshot's source becomes none unless the findings are fresh.
  if (flags.scannedAtMs == 0) flags.scannedAtMs = svc.index_updated_at_ms.load();
  flags.filesScanned = svc.files_scanned.load();
  flags.scanning = svc.running->load() > 0;
  // A settings generation that has moved past the finished one makes the findings stale, until a
  // scan finishes under the new one.
  flags.fresh = svc.finished_generation.load() == svc.settings_generation.load();
  flags.customArea = svc.settings.with_locked([](const Settings& s) { return s.scan.mode == ScanMode::custom; });
  return flags;
}

std::optional<Attention> attention_for(bool fresh, std::uint64_t can_go_bytes, const DiskInfo& disk) {
  if (!fresh) return std::nullopt;
  const std::uint64_t total = disk.totalBytes;
  // Used bytes above the total count as no free space; the plain subtraction would wrap to a huge
  // number.
  const std::uint64_t free = disk.usedBytes > total ? 0 : total - disk.usedBytes;
  // Dividing first keeps the product from overflowing. A 500 GB disk gives 50 GB, cut to 30 GB; a
  // 100 GB disk gives 10 GB.
  const std::uint64_t limit = std::min<std::uint64_t>((total / 100) * 10, 30'000'000'000ull);
  // Tested before plenty, so a nearly full disk wins when both would apply.
  if (total > 0 && can_go_bytes >= 1'000'000'000ull && free < limit) return Attention::low_disk;
  if (can_go_bytes >= 10'000'000'000ull) return Attention::plenty;
  return std::nullopt;
}

StatusSnapshot status_snapshot(ScanService& svc) {
  // Taken before the items lock, so the settings lock inside is never held together with it here.
  const ScanStateFlags flags = scan_state_flags(svc);
  StatusSnapshot s;
  // The rows are indexed by the risk's numeric value below, so this order must match the enum.
  s.risks = {RiskTotal{.risk = rules::Risk::Safe}, RiskTotal{.risk = rules::Risk::YourCall},
             RiskTotal{.risk = rules::Risk::Careful}};
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& items) {
    s.disk = svc.seams.disk_info();
    for (const auto& item : items) {
      for (const auto& sub : item.items) {
        // Must come before the indexing, since protected findings have no row.
        if (sub.risk == rules::Risk::Protected) continue;
        RiskTotal& row = s.risks[static_cast<std::size_t>(sub.risk)];
        row.bytes = add_saturating(row.bytes, sub.bytes);
        if (row.items < UINT32_MAX) ++row.items;
        // Only safe bytes count as able to go; the other risks show in their rows but never raise
        // attention or the review action.
        if (sub.risk == rules::Risk::Safe) s.canGoBytes = add_saturating(s.canGoBytes, sub.bytes);
      }
    }
  });
  s.scannedAtMs = flags.scannedAtMs;
  s.filesScanned = flags.filesScanned;
  s.scanning = flags.scanning;
  s.customArea = flags.customArea;
  // Freshness is asked first, so a fresh run counts as this_run even with no time recorded.
  s.source =
      flags.fresh ? SummarySource::this_run : (flags.scannedAtMs == 0 ? SummarySource::none : SummarySource::last_run);
  s.attention = attention_for(flags.fresh, s.canGoBytes, s.disk);
  s.primary = (!flags.fresh || s.canGoBytes == 0) ? PrimaryAction::open : PrimaryAction::review;
  return s;
}

void tray_summary_serialize(const StatusSnapshot& s, core::JsonWriter& out) {
  out.begin_object();
  out.key("scanning").boolean(s.scanning);
  out.key("source").string(kSourceWords[static_cast<std::size_t>(s.source)]);
  out.key("primary").string(kPrimaryWords[static_cast<std::size_t>(s.primary)]);
  out.key("canGoBytes").number(s.canGoBytes);
  out.key("risks").begin_array();
  for (const auto& row : s.risks) {
    out.begin_object();
    rules::write_risk_field(out, row.risk);
    out.key("bytes").number(row.bytes);
    out.key("items").number(row.items);
    out.end_object();
  }
  out.end_array();
  out.key("disk");
  disk_info_serialize(s.disk, out);
  out.key("scannedAtMs").number(s.scannedAtMs);
  out.key("filesScanned").number(s.filesScanned);
  out.key("customArea").boolean(s.customArea);
  out.key("attention");
  if (s.attention) {
    out.string(kAttentionWords[static_cast<std::size_t>(*s.attention)]);
  } else {
    out.null();
  }
  out.end_object();
}

void set_refresh_hook(ScanService& svc, RefreshHook hook) {
  // The new hook is built before the lock is taken, and the swap leaves the old one in this local,
  // so it is released only after the lock is.
  auto fresh = std::make_shared<const RefreshHook>(std::move(hook));
  svc.refresh_hook.with_locked([&](std::shared_ptr<const RefreshHook>& slot) { slot.swap(fresh); });
}

void notify_refresh(ScanService& svc) {
  // The copied pointer keeps the hook alive through the call even if another thread replaces it
  // meanwhile.
  std::shared_ptr<const RefreshHook> hook = svc.refresh_hook.snapshot();
  if (hook && *hook) (*hook)();
}

std::vector<RuleRow> list_rules() {
  std::vector<RuleRow> rows;
  for (const rules::Rule& r : rules::project_rules()) {
    // The name prefers the directory and the pattern the path, so a rule with both shows two
    // different texts. The last branch makes the whole expression a new string, whose life the
    // reference extends.
    const std::string& name = r.dir ? *r.dir : r.path ? *r.path : r.file ? *r.file : std::string();
    const std::string& pattern = r.path ? *r.path : r.dir ? *r.dir : r.file ? *r.file : std::string();
    rules::KindTags stacks(r.stacks.begin(), r.stacks.end());
    rows.push_back({.id = r.id,
                    .group = "projects",
                    .name = name,
                    .tool = join(rules::kind_labels(stacks), ", "),
                    .pattern = pattern,
                    .risk = r.risk,
                    .command = false});
  }
  for (const rules::CacheRule& r : rules::cache_rules()) {
    const bool command = r.method == rules::CacheMethod::Command;
    std::string pattern;
    // A command rule shows its command line, such as "pnpm store prune", in place of any paths.
    if (command) {
      pattern = join(r.command, " ");
    } else {
      std::vector<std::string> paths;
      for (const auto& p : r.paths) paths.push_back("~/" + p);
      pattern = join(paths, kDot);
    }
    rows.push_back({.id = r.id,
                    .group = "caches",
                    .name = r.name,
                    .tool = r.tool,
                    .pattern = std::move(pattern),
                    .risk = r.risk,
                    .command = command});
  }
  for (const rules::SystemRule& r : rules::system_rules()) {
    rows.push_back({.id = r.id, .group = "system", .name = r.name, .tool = r.tool, .pattern = r.path, .risk = r.risk});
  }
  for (const rules::AppRule& r : rules::app_rules()) {
    // One row covers both lists, safe places first, and its risk is Safe as soon as there is one
    // safe place.
    std::vector<std::string> paths = r.safe;
    paths.insert(paths.end(), r.your_call.begin(), r.your_call.end());
    rows.push_back({.id = r.id,
                    .group = "apps",
                    .name = fmt::format("{} cache", r.name),
                    .tool = r.tool,
                    .pattern = join(paths, kDot),
                    .risk = r.safe.empty() ? rules::Risk::YourCall : rules::Risk::Safe});
  }
  for (const rules::OrganizerCategory& c : rules::organizer_categories()) {
    // Extensions become globs such as "*.png". A category without extensions gets an empty
    // pattern.
    std::vector<std::string> patterns;
    for (const auto& ext : c.extensions) patterns.push_back("*." + ext);
    rows.push_back({.id = rules::organizer_rule_id(c.folder),
                    .group = "organizer",
                    .name = c.by_month ? fmt::format("{}/<month>", c.folder) : fmt::format("{}/", c.folder),
                    .tool = "Organizer",
                    .pattern = join(patterns, " "),
                    .risk = rules::Risk::Safe});
  }
  return rows;
}

std::string rule_rows_json(const std::vector<RuleRow>& rows) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& row : rows) {
    w.begin_object();
    w.key("id").string(row.id);
    w.key("group").string(row.group);
    w.key("name").string(row.name);
    w.key("tool").string(row.tool);
    w.key("pattern").string(row.pattern);
    rules::write_risk_field(w, row.risk);
    w.key("command").boolean(row.command);
    w.end_object();
  }
  w.end_array();
  return std::move(w).text();
}

std::string_view classify_error(std::string_view message) {
  // The first letter is left out so that "Permission" and "permission" both match. This group is
  // searched first and wins if a message fits both.
  for (std::string_view text : {"ermission denied", "not permitted", "Access is denied"}) {
    if (message.find(text) != std::string_view::npos) return "permission_denied";
  }
  for (std::string_view text : {"No such file", "cannot find the"}) {
    if (message.find(text) != std::string_view::npos) return "not_found";
  }
  return "other";
}

}  // namespace kestu::service
