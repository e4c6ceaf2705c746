/*
 * Turns one scan's findings, its facts and the activity tally into a Report. build_report goes
 * through the findings once, filling an engine slot, ordered maps of rule and stack totals, and
 * one candidate entry per project. The maps then become sorted rows cut to their caps, and the
 * scan facts and activity are copied in. The project list comes last, because it gets what the
 * rest of the JSON leaves of the byte budget. Ids from outside pass through known_id or the
 * service's own category lookups, so text that is not recognised lands under a fixed word.
 */
#include "reports/build.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "core/paths.h"
#include "reports/system_facts.h"
#include "reports/text.h"
#include "rules/risk.h"
#include "rules/stacks.h"
#include "service/plan_build.h"
#include "service/status.h"

namespace kestu::reports {

namespace {

constexpr std::string_view kUnknown = "unknown";

// Indexed by the numeric value of scanner::Engine, so the order here has to follow that enum. The
// length also sets the number of engine slots in build_report.
constexpr std::array<std::string_view, 5> kEngineWords = {"projects", "caches", "system", "apps", "files"};

std::string_view engine_word(scanner::Engine engine) { return kEngineWords.at(static_cast<std::size_t>(engine)); }

void add_part(RiskCounts& risks, rules::Risk risk, std::uint64_t bytes) {
  std::optional<Count>* slot = nullptr;
  switch (risk) {
    case rules::Risk::Safe:
      slot = &risks.safe;
      break;
    case rules::Risk::YourCall:
      slot = &risks.your_call;
      break;
    case rules::Risk::Careful:
      slot = &risks.careful;
      break;
    case rules::Risk::Protected:
      slot = &risks.protected_;
      break;
  }
  // Created by the first part of that risk, so a risk without parts stays absent, which differs
  // from a count whose parts hold zero bytes.
  if (!*slot) *slot = Count{};
  (*slot)->n += 1;
  (*slot)->bytes += bytes;
}

std::uint64_t bytes_of(const std::optional<Count>& c) { return c ? c->bytes : 0; }
std::uint64_t n_of(const std::optional<Count>& c) { return c ? c->n : 0; }

// Adds exactly one per part and looks at the first reason alone: {"Something else", "Tracked in
// git"} counts as "by_rule". The comparison is on the whole text, so the wording has to match what
// the scan writes.
void count_protected(std::map<std::string, std::uint64_t>& map, const scanner::ScanSubItem& part) {
  std::string_view code = "by_rule";
  if (!part.reasons.empty()) {
    if (part.reasons.front() == "Couldn't read git status") code = "git_unreadable";
    if (part.reasons.front() == "Tracked in git") code = "tracked_in_git";
  }
  map[std::string(code)] += 1;
}

// Unlike count_protected this looks at every reason, so one part can add to several codes or to
// none. Two reasons are matched by their beginning because their ends vary.
void count_raised(std::map<std::string, std::uint64_t>& map, const scanner::ScanSubItem& part) {
  for (const std::string& reason : part.reasons) {
    if (reason.starts_with("No lockfile")) {
      map["no_lockfile"] += 1;
    } else if (reason == "Not in .gitignore") {
      map["not_ignored"] += 1;
    } else if (reason == "Not a git repo") {
      map["not_git"] += 1;
    } else if (reason.starts_with("Worked on ")) {
      map["recent"] += 1;
    }
  }
}

// The part's place inside its project: the id below the finding's id, else
// the path after the finding's path, else the id's last component.
std::string item_place(const scanner::ScanItem& finding, const scanner::ScanSubItem& part) {
  // Compared component by component, so "/h/pq/a" does not count as lying below "/h/p" although
  // the text begins the same way.
  const auto part_parts = core::path_components(part.id);
  const auto finding_parts = core::path_components(finding.id);
  // The size test also guards std::equal, which reads as many components of the part as the
  // finding has.
  if (part_parts.size() > finding_parts.size() &&
      std::equal(finding_parts.begin(), finding_parts.end(), part_parts.begin())) {
    std::string rest;
    for (std::size_t i = finding_parts.size(); i < part_parts.size(); ++i) {
      if (!rest.empty()) rest += '/';
      rest += part_parts[i];
    }
    if (!rest.empty()) return rest;
  }
  std::string_view path = part.path;
  if (path.starts_with(finding.path)) {
    // Separators of both kinds are dropped after the prefix: "~/p\/a" below "~/p" gives "a".
    path.remove_prefix(finding.path.size());
    while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    if (!path.empty()) return std::string(path);
  }
  // A bare root is no name. The empty result becomes "-" in strip_control_chars.
  if (!part_parts.empty() && part_parts.back() != "/") return std::string(part_parts.back());
  return {};
}

// Keeps the finding's own size beside the entry, since the entry's found_bytes is summed from the
// parts and can differ. The list is ordered by the finding's size.
struct Candidate {
  std::uint64_t finding_bytes = 0;
  ProjectEntry entry;
};

ProjectEntry project_entry(const scanner::ScanItem& finding, const PartRules& part_rules) {
  ProjectEntry entry;
  entry.name = strip_control_chars(finding.name, 255);
  entry.path = strip_control_chars(finding.path, 1024);
  if (finding.stack) {
    for (const auto& stack : finding.stack->items) {
      // Unknown and repeated ids are skipped without using up one of the 16 places, as the cap
      // looks at what was kept.
      if (entry.stacks.size() == kMaxProjectStacks) break;
      const std::string_view id = known_id(stack_ids(), stack.id);
      if (id == kUnknown || std::ranges::find(entry.stacks, id) != entry.stacks.end()) continue;
      entry.stacks.emplace_back(id);
    }
  }
  // Pointers into finding.items, so the parts can be ordered without copying them or touching the
  // const finding.
  std::vector<const scanner::ScanSubItem*> parts;
  for (const auto& part : finding.items) {
    parts.push_back(&part);
    // Summed over every part before the cut below, so the totals include the parts left out of the
    // list.
    entry.found_bytes += part.bytes;
    if (part.risk != rules::Risk::Protected) entry.can_go_bytes += part.bytes;
  }
  std::ranges::sort(parts, [](const scanner::ScanSubItem* a, const scanner::ScanSubItem* b) {
    if (a->bytes != b->bytes) return a->bytes > b->bytes;
    // Ties go by id, so the order does not hang on the order of the scan.
    return a->id < b->id;
  });
  const std::size_t kept = std::min(parts.size(), kMaxProjectItems);
  entry.items_left_out = static_cast<std::uint32_t>(parts.size() - kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const scanner::ScanSubItem& part = *parts[i];
    entry.items.push_back(ProjectItem{.path = strip_control_chars(item_place(finding, part), 512),
                                      .rule = service::report_category_of_item(finding, part.id, part_rules),
                                      .bytes = part.bytes,
                                      .risk = part.risk});
  }
  return entry;
}

// Comparing first keeps the unsigned subtraction from wrapping: 201 of 200 gives 1, 150 of 200
// gives 0.
std::uint32_t left_out(std::size_t total, std::size_t cap) {
  return static_cast<std::uint32_t>(total > cap ? total - cap : 0);
}

ReportActivity activity_of(const service::Tally& tally) {
  ReportActivity a;
  a.plans = tally.plans;
  a.cleans = tally.cleans;
  a.undos = tally.undos;
  a.free_now = tally.free_now;
  a.organized = tally.organized;
  // Several tally keys can become the same category, "unknown" above all, so their counts are
  // merged before rows are made. The map's id order survives the stable sort among rows of equal
  // bytes.
  std::map<std::string, Count> merged;
  for (const auto& [key, count] : tally.cleaned) {
    Count& row = merged[std::string(service::known_report_category(key))];
    row.n += count.n;
    row.bytes += count.bytes;
  }
  for (const auto& [id, count] : merged) a.cleaned.push_back(CleanedRow{.id = id, .n = count.n, .bytes = count.bytes});
  std::ranges::stable_sort(a.cleaned, [](const CleanedRow& x, const CleanedRow& y) { return x.bytes > y.bytes; });
  if (a.cleaned.size() > kMaxCleanedRows) a.cleaned.resize(kMaxCleanedRows);
  const auto known = known_refusal_codes();
  for (const auto& [code, n] : tally.refused) {
    // The binary search relies on known_refusal_codes being sorted. Codes it lacks add up under
    // "other", together with any count already there.
    const bool is_known = std::ranges::binary_search(known, std::string_view(code));
    a.refused[is_known ? code : std::string("other")] += n;
  }
  return a;
}

RunFacts run_of(const service::ScanFacts& f) {
  return RunFacts{.ended = f.ended,
                  .started_by = std::string(service::trigger_word(f.startedBy)),
                  .waited_for = f.waitedFor,
                  .asked_ms = f.askedMs,
                  .to_start_ms = f.toStartMs,
                  .first_of_run = f.firstOfRun,
                  .uptime_s = f.uptimeS,
                  .load_x100 = f.loadX100 ? std::optional<std::uint64_t>(*f.loadX100) : std::nullopt,
                  .items = f.items};
}

}  // namespace

const IdSet& stack_ids() {
  // Initialised once, even with several threads calling, and not changed afterwards, so views into
  // its strings stay valid.
  static const IdSet ids = [] {
    IdSet set;
    const rules::StackCatalogue& catalogue = rules::stack_catalogue();
    for (const auto& stack : catalogue.stacks) set.insert(stack.id);
    for (const auto& language : catalogue.languages) set.insert(language.id);
    set.emplace(kUnknown);
    return set;
  }();
  return ids;
}

std::string_view known_id(const IdSet& set, std::string_view text) {
  // The set has no lookup by view, hence the temporary string. The result points into the set or
  // at kUnknown, so it may outlive `text`.
  const auto found = set.find(std::string(text));
  return found != set.end() ? std::string_view(*found) : kUnknown;
}

std::span<const std::string_view> known_refusal_codes() {
  static const std::vector<std::string_view> codes = [] {
    // The ordered set both sorts the codes and drops the repeats of table rows that share one.
    std::set<std::string_view> set{"in_use", "command_failed", "other"};
    for (const auto& [prefix, code] : service::REFUSAL_CATEGORIES) set.insert(code);
    return std::vector<std::string_view>(set.begin(), set.end());
  }();
  return codes;
}

Report build_report(std::span<const scanner::ScanItem> items, const PartRules& part_rules,
                    const service::ScanFacts& facts, const AppFacts& app, const MachineFacts& machine,
                    const service::Tally& tally, std::optional<std::string> install) {
  Report report;
  report.install = std::move(install);
  report.app = app;
  report.machine = machine;
  ReportScan& scan = report.scan;

  // A slot is filled by the engine's first finding. Engines without findings get no row, and rows
  // come out in enum order.
  std::array<std::optional<EngineTotals>, kEngineWords.size()> engines;
  // Keyed by category and engine, so a category found by two engines makes two rows.
  std::map<std::pair<std::string, std::size_t>, RiskCounts> rule_rows;
  std::map<std::string, StackTotals> stack_rows;
  std::vector<Candidate> candidates;

  for (const scanner::ScanItem& finding : items) {
    if (finding.id.starts_with("apps:in-use:") || finding.id.starts_with("apps:kept:")) continue;
    const auto engine = static_cast<std::size_t>(finding.engine);
    auto& row = engines.at(engine);
    if (!row) {
      row.emplace();
      row->id = engine_word(finding.engine);
    }
    row->entries += 1;
    for (const scanner::ScanSubItem& part : finding.items) {
      add_part(row->risks, part.risk, part.bytes);
      add_part(rule_rows[{service::report_category_of_item(finding, part.id, part_rules), engine}], part.risk,
               part.bytes);
      if (part.risk == rules::Risk::Protected) {
        count_protected(scan.protected_, part);
      } else {
        count_raised(scan.raised, part);
      }
    }
    if (finding.engine != scanner::Engine::projects) continue;
    scan.projects += 1;
    // A set, so a project with two unrecognised stacks counts once under "unknown".
    std::set<std::string_view> stacks;
    if (finding.stack) {
      for (const auto& stack : finding.stack->items) stacks.insert(known_id(stack_ids(), stack.id));
    }
    for (std::string_view id : stacks) {
      StackTotals& totals = stack_rows[std::string(id)];
      totals.id = id;
      totals.projects += 1;
      // The full size goes to each stack: a project of 100 bytes with two stacks adds 100 to both,
      // so stack rows can sum to more than the scan found.
      totals.bytes += finding.bytes;
    }
    candidates.push_back(Candidate{.finding_bytes = finding.bytes, .entry = project_entry(finding, part_rules)});
  }

  for (auto& row : engines) {
    if (row) scan.engines.push_back(std::move(*row));
  }
  for (auto& [key, risks] : rule_rows) {
    scan.rules.push_back(RuleTotals{.id = key.first, .engine = std::string(kEngineWords[key.second]), .risks = risks});
  }
  // Rows come out of the map by id, then engine; the stable sort keeps that
  // order among rows equal in bytes and parts.
  std::ranges::stable_sort(scan.rules, [](const RuleTotals& a, const RuleTotals& b) {
    auto key = [](const RuleTotals& r) {
      // Protected parts add to the number of parts but not to the bytes, so a row holding nothing
      // else sorts with zero bytes.
      const RiskCounts& c = r.risks;
      return std::make_pair(bytes_of(c.safe) + bytes_of(c.your_call) + bytes_of(c.careful),
                            n_of(c.safe) + n_of(c.your_call) + n_of(c.careful) + n_of(c.protected_));
    };
    return key(a) > key(b);
  });
  // Taken before the resize, which would hide the excess.
  scan.rules_left_out = left_out(scan.rules.size(), kMaxRuleRows);
  if (scan.rules.size() > kMaxRuleRows) scan.rules.resize(kMaxRuleRows);

  for (auto& [id, totals] : stack_rows) scan.stacks.push_back(std::move(totals));
  std::ranges::stable_sort(scan.stacks, [](const StackTotals& a, const StackTotals& b) {
    // Most projects first, then most bytes. Rows equal in both keep the map's id order.
    return std::tie(a.projects, a.bytes) > std::tie(b.projects, b.bytes);
  });
  scan.stacks_left_out = left_out(scan.stacks.size(), kMaxStackRows);
  if (scan.stacks.size() > kMaxStackRows) scan.stacks.resize(kMaxStackRows);

  // The class of the error is counted; its message is not copied into the report.
  for (const std::string& error : facts.errors) scan.errors[std::string(service::classify_error(error))] += 1;

  scan.trigger = facts.windowAttached ? "window" : "background";
  scan.area = facts.customArea ? "custom" : "home";
  scan.roots = facts.roots;
  scan.excluded = facts.excluded;
  scan.rules_off = facts.rulesOff;
  scan.ms = ReportMs{.total = facts.ms.total,
                     .walk = facts.ms.walk,
                     .git = facts.ms.git,
                     .caches = facts.ms.caches,
                     .system = facts.ms.system,
                     .apps = facts.ms.apps};
  scan.folders = facts.folders;
  scan.files = facts.files;
  scan.run = run_of(facts);
  report.activity = activity_of(tally);

  // The largest projects, while the compact JSON stays within the budget.
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.finding_bytes != b.finding_bytes) return a.finding_bytes > b.finding_bytes;
    return a.entry.path < b.entry.path;
  });
  // The size with the project list still empty. Scan totals, facts and activity must be filled in
  // by now for their bytes to count.
  const std::size_t base = report_to_json(report).size();
  // A base over the budget leaves zero instead of wrapping round, so no entry fits.
  std::size_t remaining = base <= kReportBudget ? kReportBudget - base : 0;
  for (Candidate& candidate : candidates) {
    if (scan.project_list.size() == kMaxProjects) break;
    core::JsonWriter entry;
    write_project_entry(candidate.entry, entry);
    // One more byte for the comma between entries.
    const std::size_t cost = entry.text().size() + 1;
    // Stops instead of trying smaller projects, so the list is an unbroken run of the largest:
    // with 5000 bytes left, costs of 3000, 9000 and 1000 list just the first.
    if (cost > remaining) break;
    remaining -= cost;
    scan.project_list.push_back(std::move(candidate.entry));
  }
  // Moving an entry out leaves its candidate in the vector, so the size still counts every
  // project.
  scan.project_list_left_out = static_cast<std::uint32_t>(candidates.size() - scan.project_list.size());
  return report;
}

bool report_is_clean(const Report& report) {
  Report copy = report;
  // Paths belong in the project list, so it is left out of the check.
  copy.scan.project_list.clear();
  // The system's own name ("Debian GNU/Linux 12") passed its form check.
  if (copy.machine.os_version && os_version_for(copy.machine.os, *copy.machine.os_version) == copy.machine.os_version) {
    // Dropped from the copy only when os_version_for gives the same text back; otherwise it stays
    // and its slash is found.
    copy.machine.os_version.reset();
  }
  // Searching the JSON text also catches quotes and control characters, which are written with a
  // backslash escape.
  return report_to_json(copy).find_first_of("/\\~") == std::string::npos;
}

}  // namespace kestu::reports
