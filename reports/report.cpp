/*
 * Turns a filled Report into JSON by walking it once, member by member, into a JsonWriter.
 * write_report opens the outer object and hands the machine, scan and activity to their own
 * writers, which write a key first and then exactly one value. Both public forms take this same
 * walk and differ in the writer they create, so a member added here appears in both. The order of
 * the calls is the order in the output, and the golden files of the tests compare it byte for
 * byte. Nothing is sorted, limited or checked here; lists are written as the report holds them.
 */
#include "reports/report.h"

namespace kestu::reports {

namespace {

// Leaves out the key as well when there is no count. A count that is present is written even when
// it is zero: {2, 30} under "safe" gives "safe":{"n":2,"bytes":30}.
void write_count(core::JsonWriter& out, std::string_view name, const std::optional<Count>& count) {
  if (!count) return;
  out.key(name).begin_object().key("n").number(count->n).key("bytes").number(count->bytes).end_object();
}

// Adds its members to the object the caller has open and opens none itself, so they stand beside
// "id" in the row. A row without parts gets nothing from it.
void write_risks(core::JsonWriter& out, const RiskCounts& risks) {
  write_count(out, "safe", risks.safe);
  write_count(out, "your_call", risks.your_call);
  write_count(out, "careful", risks.careful);
  // `protected` is a C++ keyword, hence the underscore in the field; the JSON key has none.
  write_count(out, "protected", risks.protected_);
}

void write_text_or_null(core::JsonWriter& out, std::string_view name, const std::optional<std::string>& text) {
  // The key is written before the choice, so a reader finds the member in either case.
  out.key(name);
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_number_or_null(core::JsonWriter& out, std::string_view name, const std::optional<std::uint64_t>& n) {
  out.key(name);
  if (n) {
    out.number(*n);
  } else {
    out.null();
  }
}

// A std::map runs in key order, so the same counts give the same bytes however they were filled
// in. An empty map is written as {}.
void write_counts(core::JsonWriter& out, std::string_view name, const std::map<std::string, std::uint64_t>& map) {
  out.key(name).begin_object();
  for (const auto& [key, n] : map) out.key(key).number(n);
  out.end_object();
}

void write_machine(core::JsonWriter& out, const MachineFacts& m) {
  out.begin_object();
  out.key("os").string(m.os);
  write_text_or_null(out, "os_version", m.os_version);
  out.key("arch").string(m.arch);
  out.key("chip").string(m.chip);
  write_text_or_null(out, "model", m.model);
  // The braces widen the 32-bit value to the writer's 64 bits and would not compile for a type
  // that could lose digits.
  out.key("cores").number(std::uint64_t{m.cores});
  out.key("memory_gb").number(std::uint64_t{m.memory_gb});
  out.key("disk_gb").number(m.disk_gb);
  out.key("disk_free_gb").number(m.disk_free_gb);
  out.key("fs").string(m.fs);
  // The one machine fact that is left out when absent, where os_version and model become null.
  if (m.name) out.key("name").string(*m.name);
  out.end_object();
}

void write_run(core::JsonWriter& out, const RunFacts& r) {
  out.begin_object();
  out.key("ended").string(r.ended);
  out.key("started_by").string(r.started_by);
  out.key("waited_for").boolean(r.waited_for);
  out.key("asked_ms").number(r.asked_ms);
  out.key("to_start_ms").number(r.to_start_ms);
  out.key("first_of_run").boolean(r.first_of_run);
  write_number_or_null(out, "uptime_s", r.uptime_s);
  write_number_or_null(out, "load_x100", r.load_x100);
  out.key("items").number(r.items);
  out.end_object();
}

void write_scan(core::JsonWriter& out, const ReportScan& s) {
  out.begin_object();
  out.key("kind").string(s.kind);
  out.key("trigger").string(s.trigger);
  out.key("area").string(s.area);
  out.key("roots").number(std::uint64_t{s.roots});
  out.key("excluded").number(std::uint64_t{s.excluded});
  out.key("rules_off").number(std::uint64_t{s.rules_off});
  out.key("ms").begin_object();
  out.key("total").number(s.ms.total).key("walk").number(s.ms.walk).key("git").number(s.ms.git);
  out.key("caches").number(s.ms.caches).key("system").number(s.ms.system).key("apps").number(s.ms.apps);
  out.end_object();
  out.key("folders").number(s.folders);
  out.key("files").number(s.files);
  out.key("projects").number(s.projects);
  write_counts(out, "errors", s.errors);
  out.key("engines").begin_array();
  for (const EngineTotals& e : s.engines) {
    out.begin_object().key("id").string(e.id).key("entries").number(e.entries);
    // Must come before end_object, as the risk members belong to this row.
    write_risks(out, e.risks);
    out.end_object();
  }
  out.end_array();
  out.key("rules").begin_array();
  for (const RuleTotals& r : s.rules) {
    out.begin_object().key("id").string(r.id).key("engine").string(r.engine);
    write_risks(out, r.risks);
    out.end_object();
  }
  out.end_array();
  // The left-out numbers are written at zero too.
  out.key("rules_left_out").number(std::uint64_t{s.rules_left_out});
  out.key("stacks").begin_array();
  for (const StackTotals& t : s.stacks) {
    out.begin_object().key("id").string(t.id).key("projects").number(t.projects).key("bytes").number(t.bytes);
    out.end_object();
  }
  out.end_array();
  out.key("stacks_left_out").number(std::uint64_t{s.stacks_left_out});
  write_counts(out, "protected", s.protected_);
  write_counts(out, "raised", s.raised);
  out.key("project_list").begin_array();
  for (const ProjectEntry& p : s.project_list) write_project_entry(p, out);
  out.end_array();
  out.key("project_list_left_out").number(std::uint64_t{s.project_list_left_out});
  // The key goes inside the condition: written without a value after it, it would break the
  // object.
  if (s.run) {
    out.key("run");
    write_run(out, *s.run);
  }
  out.end_object();
}

void write_activity(core::JsonWriter& out, const ReportActivity& a) {
  out.begin_object();
  out.key("plans").number(a.plans).key("cleans").number(a.cleans).key("undos").number(a.undos);
  out.key("free_now").number(a.free_now).key("organized").number(a.organized);
  out.key("cleaned").begin_array();
  for (const CleanedRow& row : a.cleaned) {
    out.begin_object().key("id").string(row.id).key("n").number(row.n).key("bytes").number(row.bytes).end_object();
  }
  out.end_array();
  write_counts(out, "refused", a.refused);
  out.end_object();
}

}  // namespace

// Expects to stand where a value may come, in an array or after a key. Name and paths are written
// as the entry holds them, with no shortening here, so that has to be done before.
void write_project_entry(const ProjectEntry& p, core::JsonWriter& out) {
  out.begin_object();
  out.key("name").string(p.name);
  out.key("path").string(p.path);
  out.key("stacks").begin_array();
  for (const std::string& id : p.stacks) out.string(id);
  out.end_array();
  out.key("can_go_bytes").number(p.can_go_bytes);
  out.key("found_bytes").number(p.found_bytes);
  out.key("items").begin_array();
  for (const ProjectItem& item : p.items) {
    out.begin_object().key("path").string(item.path).key("rule").string(item.rule);
    out.key("bytes").number(item.bytes);
    // Risk has one writer function for each form, so the mode of `out` picks it. Both must give
    // the same value, because the tests parse the two forms and expect them to be equal.
    if (out.pretty()) {
      rules::write_risk_field_pretty(out, item.risk);
    } else {
      rules::write_risk_field(out, item.risk);
    }
    out.end_object();
  }
  out.end_array();
  out.key("items_left_out").number(std::uint64_t{p.items_left_out});
  out.end_object();
}

void write_report(const Report& r, core::JsonWriter& out) {
  out.begin_object();
  // The version is a std::uint8_t, a character type on common platforms; widened, it is passed on
  // as a plain number.
  out.key("v").number(std::uint64_t{r.v});
  write_text_or_null(out, "install", r.install);
  out.key("app").begin_object();
  out.key("version").string(r.app.version).key("theme").string(r.app.theme).key("motion").string(r.app.motion);
  out.end_object();
  out.key("machine");
  write_machine(out, r.machine);
  out.key("scan");
  write_scan(out, r.scan);
  out.key("activity");
  write_activity(out, r.activity);
  out.end_object();
}

std::string report_to_json(const Report& report) {
  core::JsonWriter out;
  write_report(report, out);
  // The writer is finished with at this point, so it is given up as an rvalue and must not be used
  // afterwards.
  return std::move(out).text();
}

std::string report_to_json_pretty(const Report& report) {
  core::JsonWriter out("  ");
  write_report(report, out);
  return std::move(out).text();
}

}  // namespace kestu::reports
