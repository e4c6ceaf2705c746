/*
 * Checks a feedback draft, posts it and turns the outcome into a sentence for the user; it also
 * collects the system and scan facts a draft can carry. A draft arrives as JSON at check_feedback,
 * which reads it strictly into a Body, trims and tests its texts and looks for paths in its facts.
 * feedback_post serializes the Body it gets without testing it again, so the check has to come
 * first. The deserializers address members by their position in the field lists, which ties those
 * lists to the code that reads them. Failures travel as the error string of std::expected.
 */
#include "reports/feedback.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "core/app_identity.h"
#include "core/http.h"
#include "core/test_env.h"
#include "platform/system_facts.h"
#include "reports/text.h"
#include "rules/unicode.h"

namespace kestu::reports {

namespace {

// The order is part of the contract: the numbers given to required and optional below are
// positions in these lists. Inserting a name in the middle means renumbering the reader that uses
// the list.
constexpr std::string_view kSystemFields[] = {"app_version", "os", "os_version", "arch"};
constexpr std::string_view kLastScanFields[] = {"ended",    "started_by", "took_ms",      "folders",    "files",
                                                "projects", "items",      "can_go_bytes", "unreadable", "area",
                                                "roots",    "excluded",   "rules_off"};
constexpr std::string_view kBodyFields[] = {"v", "kind", "title", "details", "reply_to", "system", "last_scan"};
constexpr std::string_view kKinds[] = {"idea", "bug"};

// Shared by broken JSON, unknown members, a wrong version and facts that look like paths. The
// detailed parser message is dropped in favour of this one.
constexpr std::string_view kHolds = "Not sent: the report holds something Kestu doesn't send. Go back and check it.";

// 10 MiB. A reply beyond it is reported as an answer that isn't understood, not as a server that
// couldn't be reached.
constexpr std::size_t kMaxReply = 10 * 1024 * 1024;

// An object member the record does not list is refused.
std::expected<core::JsonRecord, std::string> open_strict(const core::JsonValue& value, std::string_view name,
                                                         std::span<const std::string_view> fields) {
  // Anything other than an object skips this loop and is left for JsonRecord::open to judge.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (std::ranges::find(fields, it.key()) == fields.end()) {
        return std::unexpected(fmt::format("unknown field `{}`, expected {}", it.key(), core::json_one_of(fields)));
      }
    }
  }
  return core::JsonRecord::open(value, name, fields);
}

// Lets a member that is registered as required hold null, as os_version does: null becomes an
// empty optional, and anything else has to pass json_string.
std::expected<std::optional<std::string>, std::string> text_or_null(const core::JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  auto text = core::json_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

void write_text_or_null(core::JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

// Every character but the allowed ones is refused when it is a control character.
bool has_control(std::u32string_view chars, std::u32string_view allowed) {
  // An empty allowed set refuses every control character; with a tab and a line feed in it, those
  // two pass and the others don't.
  return std::ranges::any_of(chars, [&](char32_t c) { return is_control_char(c) && allowed.find(c) == allowed.npos; });
}

// The JSON object of a reply as a record of one text member; none otherwise.
std::optional<std::string> reply_text(const std::string& body, std::string_view member) {
  auto value = core::parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  // Other members are ignored here, unlike in open_strict, so a reply may carry more than the one
  // text that is read.
  auto found = value->find(std::string(member));
  if (found == value->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::expected<System, std::string> system_deserialize(const core::JsonValue& value) {
  auto record = open_strict(value, "struct System", kSystemFields);
  if (!record) return std::unexpected(std::move(record.error()));
  System s;
  auto done = core::JsonFields(*record)
                  .required(0, s.app_version, core::json_string)
                  .required(1, s.os, core::json_string)
                  .required(2, s.os_version, text_or_null)
                  .required(3, s.arch, core::json_string)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

std::expected<std::map<std::string, std::uint64_t>, std::string> count_map_deserialize(const core::JsonValue& value) {
  return service::str_map_deserialize(value);
}

std::expected<LastScan, std::string> last_scan_deserialize(const core::JsonValue& value) {
  auto record = open_strict(value, "struct LastScan", kLastScanFields);
  if (!record) return std::unexpected(std::move(record.error()));
  LastScan s;
  // Named once because the chain below repeats them. The last three counts have their own 32-bit
  // reader; the sums and the duration are 64-bit.
  auto u64 = core::json_int<std::uint64_t>;
  auto u32 = core::json_int<std::uint32_t>;
  auto done = core::JsonFields(*record)
                  .required(0, s.ended, core::json_string)
                  .required(1, s.started_by, core::json_string)
                  .required(2, s.took_ms, u64)
                  .required(3, s.folders, u64)
                  .required(4, s.files, u64)
                  .required(5, s.projects, u64)
                  .required(6, s.items, u64)
                  .required(7, s.can_go_bytes, u64)
                  .required(8, s.unreadable, count_map_deserialize)
                  .required(9, s.area, core::json_string)
                  .required(10, s.roots, u32)
                  .required(11, s.excluded, u32)
                  .required(12, s.rules_off, u32)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

// Null means no scan; any other value has to be a complete record.
std::expected<std::optional<LastScan>, std::string> last_scan_opt_deserialize(const core::JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  auto scan = last_scan_deserialize(value);
  if (!scan) return std::unexpected(std::move(scan.error()));
  return std::optional<LastScan>(std::move(*scan));
}

std::expected<std::string, std::string> feedback_kind_deserialize(const core::JsonValue& value) {
  auto index = core::json_word(value, kKinds);
  if (!index) return std::unexpected(std::move(index.error()));
  // The text is taken from the table at the matched index, so a kind that gets through is one of
  // the words in kKinds.
  return std::string(kKinds[*index]);
}

std::expected<Body, std::string> body_deserialize(const core::JsonValue& value) {
  auto record = open_strict(value, "struct Body", kBodyFields);
  if (!record) return std::unexpected(std::move(record.error()));
  Body b;
  // The version is merely read as a number here; check_feedback is what insists on 1.
  auto done = core::JsonFields(*record)
                  .required(0, b.v, core::json_int<std::uint8_t>)
                  .required(1, b.kind, feedback_kind_deserialize)
                  .required(2, b.title, core::json_string)
                  .required(3, b.details, core::json_string)
                  .optional(4, b.reply_to, core::json_string)
                  .optional(5, b.system, system_deserialize)
                  .optional(6, b.last_scan, last_scan_deserialize)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return b;
}

void system_serialize(const System& s, core::JsonWriter& out) {
  out.begin_object().key("app_version").string(s.app_version).key("os").string(s.os).key("os_version");
  write_text_or_null(out, s.os_version);
  out.key("arch").string(s.arch).end_object();
}

void last_scan_serialize(const LastScan& s, core::JsonWriter& out) {
  out.begin_object();
  out.key("ended").string(s.ended).key("started_by").string(s.started_by);
  out.key("took_ms").number(s.took_ms).key("folders").number(s.folders).key("files").number(s.files);
  out.key("projects").number(s.projects).key("items").number(s.items).key("can_go_bytes").number(s.can_go_bytes);
  // An empty map still writes an empty object, so the member is present either way.
  out.key("unreadable").begin_object();
  for (const auto& [name, n] : s.unreadable) out.key(name).number(n);
  out.end_object();
  out.key("area").string(s.area);
  // The braces widen the 32-bit counts to 64 bits and wouldn't compile if the conversion could
  // lose digits.
  out.key("roots").number(std::uint64_t{s.roots}).key("excluded").number(std::uint64_t{s.excluded});
  out.key("rules_off").number(std::uint64_t{s.rules_off});
  out.end_object();
}

std::string body_to_json(const Body& b) {
  core::JsonWriter out;
  out.begin_object();
  out.key("v").number(std::uint64_t{b.v}).key("kind").string(b.kind);
  out.key("title").string(b.title).key("details").string(b.details);
  // A missing address, system or scan is written as null and not left out, so each body has the
  // same seven members.
  out.key("reply_to");
  write_text_or_null(out, b.reply_to);
  out.key("system");
  if (b.system) {
    system_serialize(*b.system, out);
  } else {
    out.null();
  }
  out.key("last_scan");
  if (b.last_scan) {
    last_scan_serialize(*b.last_scan, out);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).text();
}

// The tests run in a fixed order and the first one that fails supplies the message. On success the
// Body holds the trimmed title and details, so the text that gets sent is the text that was
// measured.
std::expected<Body, std::string> check_feedback(std::string_view json) {
  // A test run ends before the draft is parsed, so it never yields a Body to post.
  if (auto message = test_run_message(core::is_test_mode())) {
    return std::unexpected(fmt::format("Not sent. {}", *message));
  }
  auto value = core::parse_json(json);
  if (!value) return std::unexpected(std::string(kHolds));
  auto body = body_deserialize(*value);
  if (!body) return std::unexpected(std::string(kHolds));
  if (body->v != 1) return std::unexpected(std::string(kHolds));

  // Decoding first makes the limits count characters and not bytes: 120 times "é" is 240 bytes in
  // UTF-8 and still fits. Trimming comes before counting, so "  ab  " counts as 2 and is too
  // short.
  const std::u32string title = trim_white(utf8_chars(body->title));
  // Tested before the length, so a long title with a line break inside is told about the line
  // break.
  if (has_control(title, U"")) return std::unexpected(std::string("Not sent: the title must be one line."));
  if (title.size() < 3 || title.size() > 120) {
    return std::unexpected(fmt::format("Not sent: the title needs {} to {} characters.", 3, 120));
  }
  const std::u32string details = trim_white(utf8_chars(body->details));
  // Tabs and line feeds are allowed here because details may run over several lines.
  if (has_control(details, U"\t\n")) return std::unexpected(std::string("Not sent: the details must be plain text."));
  if (details.size() < 10 || details.size() > 5000) {
    return std::unexpected(fmt::format("Not sent: the details need {} to {} characters.", 10, 5000));
  }
  // No address at all is fine; one that is given has to look right.
  if (body->reply_to && !is_email_address(*body->reply_to)) {
    return std::unexpected(std::string("Not sent: the email for a reply doesn't look like an email address."));
  }
  // The facts are written to a scratch array, so one search covers their values and the names in
  // the unreadable map. Title and details stay out of it, and the user may mention a path there.
  // JSON escapes a quote with a backslash, so a fact containing a quote is refused as well.
  core::JsonWriter facts;
  facts.begin_array();
  if (body->system) {
    // A distribution's name may hold a slash ("GNU/Linux"); a version of the
    // form this system sends is no path and is left out of the path test.
    System system = *body->system;
    // A version that os_version_for gives back unchanged already has the expected form. Any other
    // version stays in and faces the search.
    if (system.os_version && os_version_for(system.os, *system.os_version) == system.os_version) {
      // Clears the version in the copy only; the Body keeps it and it is sent.
      system.os_version.reset();
    }
    system_serialize(system, facts);
  } else {
    facts.null();
  }
  if (body->last_scan) {
    last_scan_serialize(*body->last_scan, facts);
  } else {
    facts.null();
  }
  facts.end_array();
  if (facts.text().find_first_of("/\\~") != std::string::npos) return std::unexpected(std::string(kHolds));
  // The trimmed texts replace the originals only once the last test has passed.
  body->title = utf8_text(title);
  body->details = utf8_text(details);
  return std::move(*body);
}

std::expected<FeedbackSent, std::string> feedback_post(const Body& body, std::string_view base) {
  const std::string host = url_host(base);
  // The path is appended to the base as it stands, so the base should come without a slash at its
  // end.
  const core::HttpRequest request{.method = "POST",
                                  .url = std::string(base) + "/api/v1/feedback",
                                  .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                  .body = body_to_json(body)};
  const auto reply = core::http_agent(core::HttpLimits{.max_body = kMaxReply}).send(request);
  const std::string odd =
      fmt::format("Not sent: {} answered in a way Kestu doesn't understand. Your draft is kept.", host);
  if (!reply) {
    // An oversized reply means that the server was reached, so advice to try again when online
    // would mislead.
    if (reply.error().kind == core::HttpError::Kind::too_big) return std::unexpected(odd);
    return std::unexpected(
        fmt::format("Not sent: couldn't reach {}. Your draft is kept. Try again when you're online.", host));
  }
  switch (reply->status) {
    case 200:
    case 201:
      // A success status alone isn't enough: without a text "id" in the reply, the draft counts as
      // not sent.
      if (auto id = reply_text(reply->body, "id")) return FeedbackSent{std::move(*id)};
      return std::unexpected(odd);
    case 422:
      // The server's own sentence is shown if it has 1 to 200 bytes; an empty, longer or missing
      // one gives way to the fixed text below.
      if (auto message = reply_text(reply->body, "message"); message && !message->empty() && message->size() <= 200) {
        return std::unexpected("Not sent: " + capitalize_first(*message));
      }
      return std::unexpected(std::string("Not sent: the server refused the report. Your draft is kept."));
    case 429:
      return std::unexpected(std::string(
          "Not sent: too many reports from this network just now. Your draft is kept. Try again in a few minutes."));
    case 503:
      return std::unexpected(
          std::string("Not sent: Kestu has had too many reports today. Your draft is kept. Try again tomorrow."));
    default:
      return std::unexpected(
          fmt::format("Not sent: {} answered with an error ({}). Your draft is kept.", host, reply->status));
  }
}

bool is_email_address(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  // Counts bytes, so the longest accepted address has 254.
  if (text.size() >= 255) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.')) return false;
  if (text.ends_with('.')) return false;
  return std::ranges::none_of(utf8_chars(text),
                              [](char32_t c) { return rules::is_unicode_white_space(c) || is_control_char(c); });
}

std::string url_host(std::string_view url) {
  const auto scheme = url.find("://");
  const std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  // Cuts at the first slash, so a port stays: "h:8080/x" gives "h:8080". Without a slash, find
  // returns npos and the whole rest is taken.
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<std::string> test_run_message(bool test_run) {
  if (!test_run) return std::nullopt;
  return std::string("Test run: this build doesn't send reports.");
}

System feedback_system(const FactsProvider& facts) {
  std::optional<std::string> version;
  // Uses the same os_version_for by which check_feedback recognises a version. The member stays
  // empty when the system gives no version or the function doesn't accept it.
  if (auto text = facts.os_version()) version = os_version_for(os_word(), *text);
  return System{.app_version = std::string(core::kAppVersion),
                .os = std::string(os_word()),
                .os_version = std::move(version),
                .arch = std::string(platform::build_arch())};
}

LastScan last_scan_of(const service::ScanRecord& r) {
  // The area is narrowed to two words: "custom" stays, and any other value in the record becomes
  // "home".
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

}  // namespace kestu::reports
