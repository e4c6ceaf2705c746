/*
 * Turns scan records into JSON lines and back, and keeps them in a file that only grows. The facts
 * of a run and its results are joined into one record, which is written as a single line; reading
 * takes the file whole, splits it into lines and keeps those that parse. Enum values travel as
 * words, and the same table serves both ways: indexed by the enum's number when writing, searched
 * when reading. Object members are read by their position in a name table, so table and reading
 * code must change together.
 */
#include "service/history.h"

#include "core/app_identity.h"
#include "core/file_write.h"
#include "core/files.h"
#include "core/text.h"

#include <cmath>

namespace kestu::service {

namespace {

// Indexed by the numeric value of Trigger, so the order must be the enum's: menu_bar is 3 and
// entry 3 is "menu_bar". The words are stored in history files; after a change to one, older lines
// that hold it no longer read.
constexpr std::string_view kTriggerWords[] = {"launch",          "rescan", "revalidate",   "menu_bar",
                                              "menu_bar_opened", "login",  "area_changed", "after_undo"};
constexpr std::string_view kTriggerTraceNames[] = {"Launch",        "Rescan", "Revalidate",  "MenuBar",
                                                   "MenuBarOpened", "Login",  "AreaChanged", "AfterUndo"};
// Same rule as for the triggers: quit is 3 and finds "quit" at position 3. read_outcome casts the
// position straight back to the enum.
constexpr std::string_view kOutcomeWords[] = {"finished", "stopped", "failed", "quit"};
constexpr std::string_view kOutcomeTraceNames[] = {"Finished", "Stopped", "Failed", "Quit"};

// The positions are the numbers used in read_scan_record: "startedAt" is 0 and "area" is 17. A
// name inserted in the middle shifts the numbers of the names after it.
constexpr std::string_view kRecordFields[] = {
    "startedAt", "endedAt",  "ended",         "startedBy",  "waitedFor",  "ms",         "files",
    "folders",   "projects", "items",         "canGoBytes", "unreadable", "appVersion", "firstOfRun",
    "uptimeS",   "load1m",   "diskFreeBytes", "area",       "roots",      "excluded",   "rulesOff"};
constexpr std::string_view kMsFields[] = {"total", "walk", "git", "caches", "system", "apps", "asked", "toStart"};

// The history is read whole; a file past this size is taken as unreadable.
constexpr std::uint64_t kMaxHistoryBytes = 256ull * 1024 * 1024;

// The key is written in both cases, so an absent value shows as null and not as a missing member.
void optional_u64(core::JsonWriter& out, std::string_view key, std::optional<std::uint64_t> n) {
  out.key(key);
  if (n) {
    out.number(*n);
  } else {
    out.null();
  }
}

// All eight durations are required. An object that lacks one fails, and the whole record fails
// with it, because read_scan_record requires "ms".
std::expected<RecordMs, std::string> read_record_ms(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct RecordMs", kMsFields);
  if (!record) return std::unexpected(std::move(record.error()));
  RecordMs ms;
  auto u64 = core::json_int<std::uint64_t>;
  auto done = core::JsonFields(*record)
                  .required(0, ms.total, u64)
                  .required(1, ms.walk, u64)
                  .required(2, ms.git, u64)
                  .required(3, ms.caches, u64)
                  .required(4, ms.system, u64)
                  .required(5, ms.apps, u64)
                  .required(6, ms.asked, u64)
                  .required(7, ms.toStart, u64)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return ms;
}

std::expected<ScanOutcome, std::string> read_outcome(const core::JsonValue& value) {
  auto index = core::json_word(value, kOutcomeWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ScanOutcome>(*index);
}

}  // namespace

// The trigger must be one of the declared enumerators, as the table is indexed without a range
// check.
std::string_view trigger_word(Trigger trigger) { return kTriggerWords[static_cast<std::size_t>(trigger)]; }
std::string_view trigger_trace_name(Trigger trigger) { return kTriggerTraceNames[static_cast<std::size_t>(trigger)]; }

// The position in kTriggerWords is the enum value: "login" is found at 5, and Trigger::login is 5.
// Letter case counts, so "Login" is refused.
std::expected<Trigger, std::string> parse_trigger(const core::JsonValue& value) {
  auto index = core::json_word(value, kTriggerWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Trigger>(*index);
}

void write_trigger_field(core::JsonWriter& out, std::string_view key, Trigger trigger) {
  out.key(key).string(trigger_word(trigger));
}

std::string_view outcome_word(ScanOutcome outcome) { return kOutcomeWords[static_cast<std::size_t>(outcome)]; }
std::string_view outcome_trace_name(ScanOutcome outcome) {
  return kOutcomeTraceNames[static_cast<std::size_t>(outcome)];
}

// The run's askedMs and toStartMs are not read here; the caller passes them inside `ms`. The map
// is taken by value so that a caller done with it can move it in.
ScanRecord build_scan_record(const RunningScan& run, ScanOutcome outcome, const RecordMs& ms, std::uint64_t files,
                             std::uint64_t folders, const RunSummary& summary,
                             std::map<std::string, std::uint64_t> unreadable, std::uint64_t ended_at_ms) {
  // C++ wants designated initializers in the order of declaration, so a new member goes to the
  // same place here as in ScanRecord.
  return ScanRecord{
      .startedAt = run.startedAt,
      .endedAt = ended_at_ms,
      .ended = outcome,
      .startedBy = run.startedBy,
      .waitedFor = run.waitedFor,
      .ms = ms,
      .files = files,
      .folders = folders,
      .projects = summary.projects,
      .items = summary.items,
      .canGoBytes = summary.canGoBytes,
      .unreadable = std::move(unreadable),
      .appVersion = std::string(core::kAppVersion),
      .firstOfRun = run.firstOfRun,
      .uptimeS = run.uptimeS,
      .load1m = run.load1m,
      .diskFreeBytes = run.diskFreeBytes,
      .area = run.customArea ? "custom" : "home",
      .roots = run.roots,
      .excluded = run.excluded,
      .rulesOff = run.rulesOff,
  };
}

void write_load1m_field(core::JsonWriter& out, std::optional<double> load1m) {
  out.key("load1m");
  // JSON has no form for NaN or infinity. Such a load becomes null and reads back as absent, so
  // that record is not equal to itself after a round trip.
  if (load1m && std::isfinite(*load1m)) {
    out.real(*load1m);
  } else {
    out.null();
  }
}

// An error here fails the whole record, because "unreadable" is a required member. The std::map
// puts the keys in byte order whatever their order in the text.
std::expected<std::map<std::string, std::uint64_t>, std::string> str_map_deserialize(const core::JsonValue& value) {
  auto members = core::json_map(value, core::json_int<std::uint64_t>);
  if (!members) return std::unexpected(std::move(members.error()));
  return std::map<std::string, std::uint64_t>(std::make_move_iterator(members->begin()),
                                              std::make_move_iterator(members->end()));
}

// The order of the calls is the member order in the file, which a test compares with a stored
// text. A new member is added here, in kRecordFields and in read_scan_record.
void scan_record_to_json(const ScanRecord& r, core::JsonWriter& out) {
  out.begin_object();
  out.key("startedAt").number(r.startedAt);
  out.key("endedAt").number(r.endedAt);
  out.key("ended").string(outcome_word(r.ended));
  write_trigger_field(out, "startedBy", r.startedBy);
  out.key("waitedFor").boolean(r.waitedFor);
  out.key("ms").begin_object();
  out.key("total").number(r.ms.total);
  out.key("walk").number(r.ms.walk);
  out.key("git").number(r.ms.git);
  out.key("caches").number(r.ms.caches);
  out.key("system").number(r.ms.system);
  out.key("apps").number(r.ms.apps);
  out.key("asked").number(r.ms.asked);
  out.key("toStart").number(r.ms.toStart);
  out.end_object();
  out.key("files").number(r.files);
  out.key("folders").number(r.folders);
  out.key("projects").number(r.projects);
  out.key("items").number(r.items);
  out.key("canGoBytes").number(r.canGoBytes);
  out.key("unreadable").begin_object();
  // The map is walked in key order, so equal records give equal text. An empty map gives {}.
  for (const auto& [error_class, count] : r.unreadable) out.key(error_class).number(count);
  out.end_object();
  out.key("appVersion").string(r.appVersion);
  out.key("firstOfRun").boolean(r.firstOfRun);
  optional_u64(out, "uptimeS", r.uptimeS);
  write_load1m_field(out, r.load1m);
  optional_u64(out, "diskFreeBytes", r.diskFreeBytes);
  out.key("area").string(r.area);
  out.key("roots").number(r.roots);
  out.key("excluded").number(r.excluded);
  out.key("rulesOff").number(r.rulesOff);
  out.end_object();
}

std::expected<ScanRecord, std::string> read_scan_record(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct ScanRecord", kRecordFields);
  if (!record) return std::unexpected(std::move(record.error()));
  ScanRecord r;
  auto u64 = core::json_int<std::uint64_t>;
  auto u32 = core::json_int<std::uint32_t>;
  auto boolean = core::json_bool;
  // Each number ties a member to its name in kRecordFields: 11 is "unreadable", and 14 to 16 are
  // the three that may be absent. Two swapped numbers of the same type would still compile and
  // would exchange the values.
  auto done = core::JsonFields(*record)
                  .required(0, r.startedAt, u64)
                  .required(1, r.endedAt, u64)
                  .required(2, r.ended, read_outcome)
                  .required(3, r.startedBy, parse_trigger)
                  .required(4, r.waitedFor, boolean)
                  .required(5, r.ms, read_record_ms)
                  .required(6, r.files, u64)
                  .required(7, r.folders, u64)
                  .required(8, r.projects, u64)
                  .required(9, r.items, u64)
                  .required(10, r.canGoBytes, u64)
                  .required(11, r.unreadable, str_map_deserialize)
                  .required(12, r.appVersion, core::json_string)
                  .required(13, r.firstOfRun, boolean)
                  .optional(14, r.uptimeS, u64)
                  .optional(15, r.load1m, core::json_f64)
                  .optional(16, r.diskFreeBytes, u64)
                  .required(17, r.area, core::json_string)
                  .required(18, r.roots, u32)
                  .required(19, r.excluded, u32)
                  .required(20, r.rulesOff, u32)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return r;
}

std::expected<void, std::string> append_scan_record(HistoryLog& log, const ScanRecord& record) {
  core::JsonWriter w;
  scan_record_to_json(record, w);
  // The line is complete before the lock is taken, so threads wait for one another during the
  // write and not during the encoding.
  std::string line = std::move(w).text();
  // read_scan_history splits on this line feed. JSON text escapes line feeds inside strings, so a
  // record cannot break its own line in two.
  line.push_back('\n');
  std::lock_guard lock(log.lock);
  return core::append_whole_line(log.path, line);
}

std::vector<ScanRecord> read_scan_history(const fs::path& path) {
  auto text = core::read_regular_file(path, kMaxHistoryBytes, core::FollowLinks::Yes);
  if (!text || !core::is_utf8(*text)) return {};
  std::vector<ScanRecord> records;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // For "a\nb" the first round has end = 1, takes "a" and leaves "b". The second finds no line
    // feed: substr then takes all that is left, and the emptied rest ends the loop.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    auto value = core::parse_json(line);
    // A line that is cut short or malformed costs only itself; the lines before and after it are
    // still read.
    if (!value) continue;
    if (auto record = read_scan_record(*value)) records.push_back(std::move(*record));
  }
  // The newest line is the last in the file. The order is that of the appends, not of startedAt or
  // endedAt.
  std::reverse(records.begin(), records.end());
  return records;
}

}  // namespace kestu::service
