/*
 * Turns the report state into JSON and back, and keeps it in "reports.json" in the data folder.
 * Loading parses the file's text and passes it to read_reports_state, which hands the nested
 * objects to read_tally and read_count; saving runs the other way through reports_state_json. The
 * readers return an error as text, and load_reports_state turns a failure at any stage into the
 * default state. The functions here do not lock the state, so the caller has to guard it.
 */
#include "service/reports_state.h"

#include "core/file_write.h"
#include "core/files.h"
#include "core/json_writer.h"
#include "core/trace.h"

#include <sodium.h>

namespace kestu::service {

namespace {

// A name's index is the number given to JsonFields in the matching reader: 3 is "last_sent_ms" in
// read_reports_state. Reordering a list means renumbering there, and it changes how a state stored
// as a positional array is read.
constexpr std::string_view kStateFields[] = {"install", "day", "sent_today", "last_sent_ms", "last_failed", "tally"};
constexpr std::string_view kTallyFields[] = {"plans", "cleans", "undos", "free_now", "organized", "cleaned", "refused"};
constexpr std::string_view kCountFields[] = {"n", "bytes"};

constexpr std::uint64_t kMaxStateBytes = 4 * 1024 * 1024;

// Moves the members into an ordered std::map, which is why reports_state_json later writes the
// keys in a stable order. On an error from json_map no partial map is returned.
template <class T>
std::expected<std::map<std::string, T>, std::string> read_map(
    const core::JsonValue& value, std::expected<T, std::string> (*read)(const core::JsonValue&)) {
  auto members = core::json_map(value, read);
  if (!members) return std::unexpected(std::move(members.error()));
  return std::map<std::string, T>(std::make_move_iterator(members->begin()), std::make_move_iterator(members->end()));
}

std::expected<CleanedCount, std::string> read_count(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct Count", kCountFields);
  if (!record) return std::unexpected(std::move(record.error()));
  CleanedCount c;
  auto u64 = core::json_int<std::uint64_t>;
  auto done = core::JsonFields(*record).required(0, c.n, u64).required(1, c.bytes, u64).result();
  if (!done) return std::unexpected(std::move(done.error()));
  return c;
}

// A missing member keeps its value from a fresh Tally, so a state saved with fewer counters still
// loads. The lambdas bind the value reader, because JsonFields calls a reader with the JSON value
// alone.
std::expected<Tally, std::string> read_tally(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct Tally", kTallyFields);
  if (!record) return std::unexpected(std::move(record.error()));
  Tally t;
  auto u64 = core::json_int<std::uint64_t>;
  auto done =
      core::JsonFields(*record)
          .defaulted(0, t.plans, u64)
          .defaulted(1, t.cleans, u64)
          .defaulted(2, t.undos, u64)
          .defaulted(3, t.free_now, u64)
          .defaulted(4, t.organized, u64)
          .defaulted(5, t.cleaned, [](const core::JsonValue& v) { return read_map<CleanedCount>(v, read_count); })
          .defaulted(6, t.refused,
                     [](const core::JsonValue& v) { return read_map<std::uint64_t>(v, core::json_int<std::uint64_t>); })
          .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return t;
}

// An install id is kept only in its one proper form; any other text is dropped.
std::expected<std::optional<std::string>, std::string> read_install(const core::JsonValue& value) {
  // Null is what reports_state_json writes when there is no id. A value that json_string rejects
  // is an error for the whole state, while a string of the wrong form merely reads as no id.
  if (value.is_null()) return std::nullopt;
  auto text = core::json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!is_report_id(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

bool is_report_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_report_id() {
  // sodium_init returns 1 when the library is already set up, so calling it for each new id does
  // no harm; a negative value means failure.
  if (sodium_init() < 0) core::tracef("random source not ready");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits for each of the 16 bytes and one place for the closing zero that sodium_bin2hex
  // writes: 33 characters.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::expected<ReportsState, std::string> read_reports_state(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct ReportsState", kStateFields);
  if (!record) return std::unexpected(std::move(record.error()));
  ReportsState s;
  // last_sent_ms goes through optional because its reader gives a plain integer; read_install
  // returns the optional itself, so defaulted fits there.
  auto done = core::JsonFields(*record)
                  .defaulted(0, s.install, read_install)
                  .defaulted(1, s.day, core::json_int<std::uint64_t>)
                  .defaulted(2, s.sent_today, core::json_int<std::uint32_t>)
                  .optional(3, s.last_sent_ms, core::json_int<std::uint64_t>)
                  .defaulted(4, s.last_failed, core::json_bool)
                  .defaulted(5, s.tally, read_tally)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

// The key names must match kStateFields, kTallyFields and kCountFields, or a saved state will not
// read back. Unset values are written as null, not left out: a default state begins
// {"install":null,"day":0.
std::string reports_state_json(const ReportsState& s) {
  core::JsonWriter w;
  w.begin_object();
  w.key("install");
  if (s.install) {
    w.string(*s.install);
  } else {
    w.null();
  }
  w.key("day").number(s.day);
  w.key("sent_today").number(s.sent_today);
  w.key("last_sent_ms");
  if (s.last_sent_ms) {
    w.number(*s.last_sent_ms);
  } else {
    w.null();
  }
  w.key("last_failed").boolean(s.last_failed);
  const Tally& t = s.tally;
  w.key("tally").begin_object();
  w.key("plans").number(t.plans);
  w.key("cleans").number(t.cleans);
  w.key("undos").number(t.undos);
  w.key("free_now").number(t.free_now);
  w.key("organized").number(t.organized);
  w.key("cleaned").begin_object();
  for (const auto& [category, count] : t.cleaned) {
    w.key(category).begin_object().key("n").number(count.n).key("bytes").number(count.bytes).end_object();
  }
  w.end_object();
  w.key("refused").begin_object();
  for (const auto& [code, n] : t.refused) w.key(code).number(n);
  w.end_object();
  w.end_object();
  w.end_object();
  return std::move(w).text();
}

// A first run and a damaged file look the same to the caller: both give no install id, a zero day
// and an empty tally.
ReportsState load_reports_state(const fs::path& data_dir) {
  auto text = core::read_regular_file(data_dir / "reports.json", kMaxStateBytes, core::FollowLinks::Yes);
  if (!text) return {};
  auto value = core::parse_json(*text);
  if (!value) return {};
  auto state = read_reports_state(*value);
  return state ? std::move(*state) : ReportsState{};
}

// The temporary name is fixed, so two saves at once would write to the same file; the state's
// lock, held by the caller, keeps them apart.
std::expected<void, std::string> reports_state_save(const fs::path& data_dir, const ReportsState& state) {
  return core::write_file_replacing(data_dir / "reports.json", data_dir / "reports.json.tmp", reports_state_json(state),
                                    core::Flush::No);
}

}  // namespace kestu::service
