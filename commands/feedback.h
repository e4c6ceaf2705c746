// The feedback draft as the page sends it and the checks it passes before
// anything leaves the machine; the facts the feedback sheet shows.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "service/history.h"

namespace kestu::commands {

// The system facts of a draft.
struct SystemFacts {
  std::string app_version, os, os_version, arch;
};

// The summary of the last scan in a draft.
struct LastScan {
  std::string ended;       // outcome word
  std::string started_by;  // trigger word
  std::uint64_t took_ms = 0, folders = 0, files = 0, projects = 0, items = 0, can_go_bytes = 0;
  std::map<std::string, std::uint64_t> unreadable;
  std::string area;
  std::uint64_t roots = 0, excluded = 0, rules_off = 0;
};

// The draft: `v`, `kind`, `title` and `details` required, the rest optional.
struct FeedbackBody {
  std::uint64_t v = 0;
  std::string kind;  // "idea" or "bug"
  std::string title;
  std::optional<SystemFacts> system;
  std::string details;
  std::optional<std::string> reply_to;
  std::optional<LastScan> last_scan;
};

// Compact JSON writers, keys in the record order. Pure.
void system_serialize(const SystemFacts& system, core::JsonWriter& out);
void last_scan_serialize(const LastScan& scan, core::JsonWriter& out);

// Reads a draft (an object by member name, or an array in member order). Pure.
std::expected<FeedbackBody, std::string> read_feedback_body(const core::JsonValue& value);

// The address test of a reply address. Pure.
bool is_email_address(std::string_view text);

// The host part of a URL: after "://" up to the next "/". Pure.
std::string url_host(std::string_view url);

// "Test run: this build doesn't send reports." when `test_run`, else none.
std::optional<std::string> test_run_message(bool test_run);

// This machine's facts: version, "linux", the distribution's version (or the
// kernel release), the processor architecture. Reads the system; any thread.
SystemFacts system_facts_now();

// The last scan of a history record. Pure.
LastScan last_scan_of(const service::ScanRecord& record);

// The checks of a draft in their fixed order (test mode first); the draft
// with its title and details trimmed and its facts text, or the refusal
// sentence. Reads the environment only.
struct CheckedDraft {
  FeedbackBody body;
  std::string facts_json;  // [system, last_scan]
};
std::expected<CheckedDraft, std::string> check_feedback(std::string_view json);

}  // namespace kestu::commands
