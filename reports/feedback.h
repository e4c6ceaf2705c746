// Feedback: the draft as the page sends it, its checks in their fixed order,
// and the request that sends it to the maker's server with the server's
// answer turned into the stored feedback's id or a sentence for the user.
// Nothing that names a file or a folder leaves the machine with feedback.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "reports/system_facts.h"
#include "service/history.h"

namespace kestu::reports {

// The system facts block of a draft.
struct System {
  std::string app_version;
  std::string os;
  std::optional<std::string> os_version;
  std::string arch;

  bool operator==(const System&) const = default;
};

// The summary of the last scan in a draft.
struct LastScan {
  std::string ended;
  std::string started_by;
  std::uint64_t took_ms = 0, folders = 0, files = 0, projects = 0, items = 0, can_go_bytes = 0;
  std::map<std::string, std::uint64_t> unreadable;
  std::string area;
  std::uint32_t roots = 0, excluded = 0, rules_off = 0;

  bool operator==(const LastScan&) const = default;
};

// One piece of feedback.
struct Body {
  std::uint8_t v = 1;
  std::string kind;  // "idea" or "bug"
  std::string title;
  std::string details;
  std::optional<std::string> reply_to;
  std::optional<System> system;
  std::optional<LastScan> last_scan;

  bool operator==(const Body&) const = default;
};

// The server's answer to feedback it stored.
struct FeedbackSent {
  std::string id;

  bool operator==(const FeedbackSent&) const = default;
};

// Strict readers: every member listed is required (those of Body marked
// optional may be absent or null), no other member and none twice (the JSON
// reader refuses repeats). Pure.
std::expected<System, std::string> system_deserialize(const core::JsonValue& value);
std::expected<LastScan, std::string> last_scan_deserialize(const core::JsonValue& value);
std::expected<std::optional<LastScan>, std::string> last_scan_opt_deserialize(const core::JsonValue& value);
std::expected<std::string, std::string> feedback_kind_deserialize(const core::JsonValue& value);
std::expected<std::map<std::string, std::uint64_t>, std::string> count_map_deserialize(const core::JsonValue& value);
std::expected<Body, std::string> body_deserialize(const core::JsonValue& value);

// Compact writers, members in record order, absent values as null. Pure.
void system_serialize(const System& system, core::JsonWriter& out);
void last_scan_serialize(const LastScan& scan, core::JsonWriter& out);
std::string body_to_json(const Body& body);

// The checks of a draft in their fixed order (test run first, then reading,
// version, title, details, reply address, path characters in the facts); the
// body to send with its title and details trimmed, or the first failing
// sentence. Reads the environment only.
std::expected<Body, std::string> check_feedback(std::string_view json);

// Sends a checked body to `base` + "/api/v1/feedback" and turns the answer
// into the stored feedback's id or a "Not sent…" sentence naming the host of
// `base`. Blocks on the network; any thread with no lock held.
std::expected<FeedbackSent, std::string> feedback_post(const Body& body, std::string_view base);

// The reply-address test: an "@" that is not first, under 255 bytes, a "." in
// the part after the first "@" that does not begin with ".", no "." at the
// end, no white space or control character. Pure.
bool is_email_address(std::string_view text);

// The part after the first "://" (the whole text without one) up to the next
// "/": the host with its port when it has one. Pure.
std::string url_host(std::string_view url);

// "Test run: this build doesn't send reports." when `test_run`, else none.
std::optional<std::string> test_run_message(bool test_run);

// The system block the feedback sheet shows: the program's version, the
// system word, the checked product version and the build's architecture.
System feedback_system(const FactsProvider& facts);

// The last-scan block of a scan history record. Pure.
LastScan last_scan_of(const service::ScanRecord& record);

}  // namespace kestu::reports
