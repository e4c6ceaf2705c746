/*
 * Turns the JSON text of a feedback draft into a checked draft or a sentence that says why it is
 * refused, and collects the machine and scan facts a draft can carry. check_feedback drives the
 * way in: it parses the text, has read_feedback_body build typed records, tests and trims the
 * user's words, then writes the facts anew from those records. system_facts_now and last_scan_of
 * fill the same record types from the running system and from a history record. Nothing is kept
 * between calls.
 */
#include "commands/feedback.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <vector>

#include "core/app_identity.h"
#include "core/test_env.h"

namespace kestu::commands {

namespace {

// A name's position here is the number its reader passes to JsonFields below, and the same holds
// for the two lists after this one. Moving or inserting a name means renumbering that reader, or
// values land in the wrong member.
constexpr std::string_view kSystemFields[] = {"app_version", "os", "os_version", "arch"};
constexpr std::string_view kLastScanFields[] = {"ended",    "started_by", "took_ms",      "folders",    "files",
                                                "projects", "items",      "can_go_bytes", "unreadable", "area",
                                                "roots",    "excluded",   "rules_off"};
constexpr std::string_view kBodyFields[] = {"v", "kind", "title", "system", "details", "reply_to", "last_scan"};
// last_scan_of fills `ended` from service::outcome_word, so a word that function can give but this
// list lacks would make check_feedback refuse the draft.
constexpr std::string_view kOutcomes[] = {"finished", "stopped", "failed", "quit"};
constexpr std::string_view kKinds[] = {"idea", "bug"};

std::expected<std::string, std::string> word_of(const core::JsonValue& value, std::span<const std::string_view> words) {
  auto index = core::json_word(value, words);
  if (!index) return std::unexpected(std::move(index.error()));
  // The result is a copy of the list's own word, found by index, so no text from the draft passes
  // through.
  return std::string(words[*index]);
}

std::expected<SystemFacts, std::string> read_system(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct System", kSystemFields);
  if (!record) return std::unexpected(std::move(record.error()));
  SystemFacts s;
  auto done = core::JsonFields(*record)
                  .required(0, s.app_version, core::json_string)
                  .required(1, s.os, core::json_string)
                  .required(2, s.os_version, core::json_string)
                  .required(3, s.arch, core::json_string)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

std::expected<LastScan, std::string> read_last_scan(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct LastScan", kLastScanFields);
  if (!record) return std::unexpected(std::move(record.error()));
  LastScan s;
  auto u64 = core::json_int<std::uint64_t>;
  // Goes from word to trigger and back to word, so the record holds the service's own spelling and
  // a word the service can't parse fails the whole record.
  auto trigger = [](const core::JsonValue& v) -> std::expected<std::string, std::string> {
    auto t = service::parse_trigger(v);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::string(service::trigger_word(*t));
  };
  auto done = core::JsonFields(*record)
                  .required(0, s.ended, [](const core::JsonValue& v) { return word_of(v, kOutcomes); })
                  .required(1, s.started_by, trigger)
                  .required(2, s.took_ms, u64)
                  .required(3, s.folders, u64)
                  .required(4, s.files, u64)
                  .required(5, s.projects, u64)
                  .required(6, s.items, u64)
                  .required(7, s.can_go_bytes, u64)
                  .required(8, s.unreadable, service::str_map_deserialize)
                  .required(9, s.area, core::json_string)
                  .required(10, s.roots, u64)
                  .required(11, s.excluded, u64)
                  .required(12, s.rules_off, u64)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

// Unicode scalar values of a UTF-8 text (the reader has checked it), with
// the byte offset where each begins.
std::u32string decode(std::string_view text, std::vector<std::size_t>* offsets = nullptr) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow: below 0x80 none, below 0xE0 one, below 0xF0 two,
    // else three. For the bytes C3 A9, one byte follows; the lead gives 3, and (3 << 6) | 0x29
    // makes U+00E9.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp);
    if (offsets) offsets->push_back(i);
    i += 1 + extra;
  }
  // One entry more than there are characters: the end of the text. trim needs it, because it reads
  // offsets[last] with `last` equal to the count when nothing is cut at the end, and for empty
  // text too.
  if (offsets) offsets->push_back(text.size());
  return out;
}

// The code points with Unicode's White_Space property. A zero width space (U+200B) is not among
// them, so it is neither trimmed nor refused in an email address.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without white space at both ends, and its count of characters.
std::pair<std::string, std::size_t> trim(std::string_view text) {
  std::vector<std::size_t> offsets;
  std::u32string chars = decode(text, &offsets);
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white(chars[first])) ++first;
  while (last > first && is_white(chars[last - 1])) --last;
  // The offsets turn character positions back into byte positions, so a cut never splits a
  // character. "  My title " has 11 characters, first ends at 2 and last at 10, which gives "My
  // title" and 8. Text of white space alone gives an empty string and 0.
  return {std::string(text.substr(offsets[first], offsets[last] - offsets[first])), last - first};
}

// Covers C0, DEL and C1, which includes tab and line feed; a caller that accepts those must except
// them itself.
bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One answer for text that doesn't parse, a wrong shape, a version other than 1 and facts with
// forbidden characters; the reader's own error text is dropped.
constexpr std::string_view kHolds = "Not sent: the report holds something Kestu doesn't send. Go back and check it.";

}  // namespace

void system_serialize(const SystemFacts& s, core::JsonWriter& out) {
  out.begin_object()
      .key("app_version")
      .string(s.app_version)
      .key("os")
      .string(s.os)
      .key("os_version")
      .string(s.os_version)
      .key("arch")
      .string(s.arch)
      .end_object();
}

void last_scan_serialize(const LastScan& s, core::JsonWriter& out) {
  out.begin_object();
  out.key("ended").string(s.ended).key("started_by").string(s.started_by);
  out.key("took_ms").number(s.took_ms).key("folders").number(s.folders).key("files").number(s.files);
  out.key("projects").number(s.projects).key("items").number(s.items).key("can_go_bytes").number(s.can_go_bytes);
  out.key("unreadable").begin_object();
  // The map iterates in key order, so equal counts give the same text.
  for (const auto& [name, n] : s.unreadable) out.key(name).number(n);
  out.end_object();
  out.key("area").string(s.area);
  out.key("roots").number(s.roots).key("excluded").number(s.excluded).key("rules_off").number(s.rules_off);
  out.end_object();
}

// Checks the shape and the fixed words only. The value of `v`, the lengths and the reply address
// are left to check_feedback.
std::expected<FeedbackBody, std::string> read_feedback_body(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct Body", kBodyFields);
  if (!record) return std::unexpected(std::move(record.error()));
  FeedbackBody b;
  auto done = core::JsonFields(*record)
                  .required(0, b.v, core::json_int<std::uint64_t>)
                  .required(1, b.kind, [](const core::JsonValue& v) { return word_of(v, kKinds); })
                  .required(2, b.title, core::json_string)
                  .optional(3, b.system, read_system)
                  .required(4, b.details, core::json_string)
                  .optional(5, b.reply_to, core::json_string)
                  .optional(6, b.last_scan, read_last_scan)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return b;
}

bool is_email_address(std::string_view text) {
  // The limit counts bytes, not characters: 254 is the longest accepted.
  if (text.empty() || text.size() >= 255) return false;
  auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  if (text.ends_with('.')) return false;
  for (char32_t c : decode(text)) {
    if (is_white(c)) return false;
  }
  return true;
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  // Without a "/" find gives npos and the whole rest is taken. A port stays part of the result.
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<std::string> test_run_message(bool test_run) {
  if (!test_run) return std::nullopt;
  return std::string("Test run: this build doesn't send reports.");
}

SystemFacts system_facts_now() {
  SystemFacts s{.app_version = std::string(core::kAppVersion), .os = "linux", .os_version = "", .arch = ""};
  std::ifstream release("/etc/os-release");
  // A file that can't be opened gives no lines, so os_version stays empty for the fallback below.
  // If several lines match, the last one wins.
  for (std::string line; std::getline(release, line);) {
    if (line.starts_with("VERSION_ID=")) {
      std::string v = line.substr(11);
      // Strips one pair of quotes, so "24.04" in quotes becomes 24.04. The size test keeps a lone
      // quote from counting as both ends, where size() - 2 would wrap around.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      s.os_version = v;
    }
  }
  struct utsname names {};
  if (uname(&names) == 0) {
    // The kernel release only stands in when the distribution named no version. If uname fails,
    // arch stays empty.
    if (s.os_version.empty()) s.os_version = names.release;
    s.arch = names.machine;
  }
  return s;
}

// Any area other than "custom" is reported as "home", so no other text from the record gets into
// that field.
LastScan last_scan_of(const service::ScanRecord& r) {
  return LastScan{.ended = std::string(service::outcome_word(r.ended)),
                  .started_by = std::string(service::trigger_word(r.startedBy)),
                  .took_ms = r.ms.total,
                  .folders = r.folders,
                  .files = r.files,
                  .projects = r.projects,
                  .items = r.items,
                  .can_go_bytes = r.canGoBytes,
                  .unreadable = r.unreadable,
                  .area = r.area == "custom" ? "custom" : "home",
                  .roots = r.roots,
                  .excluded = r.excluded,
                  .rules_off = r.rulesOff};
}

std::expected<CheckedDraft, std::string> check_feedback(std::string_view json) {
  // Comes before parsing, so in test mode even a broken draft gets the test run sentence.
  if (auto message = test_run_message(core::is_test_mode()))
    return std::unexpected(fmt::format("Not sent. {}", *message));
  auto value = core::parse_json(json);
  if (!value) return std::unexpected(std::string(kHolds));
  auto body = read_feedback_body(*value);
  if (!body || body->v != 1) return std::unexpected(std::string(kHolds));

  // The tests below see the trimmed title, so a line break at its end does no harm while one in
  // the middle is refused.
  auto [title, title_chars] = trim(body->title);
  for (char32_t c : decode(title)) {
    if (control(c)) return std::unexpected(std::string("Not sent: the title must be one line."));
  }
  // The limits count code points and include both ends: three accented letters pass although they
  // take six bytes in UTF-8.
  if (title_chars < 3 || title_chars > 120) {
    return std::unexpected(fmt::format("Not sent: the title needs {} to {} characters.", 3, 120));
  }
  auto [details, details_chars] = trim(body->details);
  for (char32_t c : decode(details)) {
    // A carriage return is not excepted, so details with CR LF line ends inside them are refused.
    if (control(c) && c != U'\t' && c != U'\n') {
      return std::unexpected(std::string("Not sent: the details must be plain text."));
    }
  }
  if (details_chars < 10 || details_chars > 5000) {
    return std::unexpected(fmt::format("Not sent: the details need {} to {} characters.", 10, 5000));
  }
  // A missing address is fine, but an empty string counts as present and fails the address test.
  if (body->reply_to && !is_email_address(*body->reply_to)) {
    return std::unexpected(std::string("Not sent: the email for a reply doesn't look like an email address."));
  }
  // The facts are written from the typed records, not copied from the draft's text. Both places
  // are filled even when a part is missing, so a draft without facts gives [null,null].
  core::JsonWriter facts;
  facts.begin_array();
  if (body->system) {
    system_serialize(*body->system, facts);
  } else {
    facts.null();
  }
  if (body->last_scan) {
    last_scan_serialize(*body->last_scan, facts);
  } else {
    facts.null();
  }
  facts.end_array();
  std::string facts_json = std::move(facts).text();
  // Searches the finished JSON, so names inside `unreadable` are covered as well. JSON escapes a
  // quote or a control character with a backslash, so a fact holding one of those is refused too.
  if (facts_json.find_first_of("/\\~") != std::string::npos) return std::unexpected(std::string(kHolds));
  body->title = std::move(title);
  body->details = std::move(details);
  return CheckedDraft{std::move(*body), std::move(facts_json)};
}

}  // namespace kestu::commands
