// update.json and UpdateInfo bytes, and the problem sentences.
#include <fmt/format.h>

#include <array>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "updates/updates.h"
#include "updates/version.h"

namespace kestu::updates {

namespace {

// The enum value is the index into these tables, so the words must stand in the order of the
// enumerators, and a new enumerator needs its word at the same position.
constexpr std::array<std::string_view, 4> kPhaseWords = {"idle", "checking", "downloading", "installing"};
// These words are also read back from update.json. Changing one makes a stored record that uses it
// fail to parse as a whole.
constexpr std::array<std::string_view, 4> kResultWords = {"never", "current", "ready", "failed"};
// Used in both directions: problem_word turns a kind into its word, and read_problem casts the
// position found back to a kind. "offline" is 0 and "busy" is 10.
constexpr std::array<std::string_view, 11> kProblemWords = {"offline", "other_host",   "too_big",      "signature",
                                                            "space",   "place",        "not_writable", "not_bundle",
                                                            "install", "did_not_take", "busy"};

constexpr std::uint64_t kMiB = 1024 * 1024;
// update.json is small; a larger file is not ours and is not read.
constexpr std::size_t kRecordCap = kMiB;

// No value is written as null rather than left out, so the key is present either way;
// optional_text reads both forms as none.
void write_optional_text(core::JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void write_problem(core::JsonWriter& out, const std::optional<Problem>& problem) {
  if (!problem) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("kind").string(problem_word(problem->kind));
  out.key("message").string(problem->message);
  out.key("version");
  write_optional_text(out, problem->version);
  out.end_object();
}

// Copies the tree value by value, calling itself for members and elements. Members come out in the
// order the Manifest holds them, which is what lets the order survive a save and a load.
void write_manifest(core::JsonWriter& out, const Manifest& value) {
  switch (value.type()) {
    case Manifest::value_t::object:
      out.begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out.key(it.key());
        write_manifest(out, it.value());
      }
      out.end_object();
      break;
    case Manifest::value_t::array:
      out.begin_array();
      for (const auto& element : value) write_manifest(out, element);
      out.end_array();
      break;
    case Manifest::value_t::string:
      out.string(value.get_ref<const std::string&>());
      break;
    case Manifest::value_t::boolean:
      out.boolean(value.get<bool>());
      break;
    // Unsigned and signed numbers are kept apart because a value above 9,223,372,036,854,775,807
    // fits only the unsigned type.
    case Manifest::value_t::number_unsigned:
      out.number(value.get<std::uint64_t>());
      break;
    case Manifest::value_t::number_integer:
      out.number(value.get<std::int64_t>());
      break;
    case Manifest::value_t::number_float:
      out.real(value.get<double>());
      break;
    // Takes null and also any kind JSON text cannot express, such as binary, so a value is written
    // after each key and the output stays well formed.
    default:
      out.null();
      break;
  }
}

// Reads an optional text member: absent or null gives none.
std::expected<std::optional<std::string>, std::string> optional_text(const core::JsonValue& object,
                                                                     std::string_view name) {
  auto it = object.find(name);
  // There are three outcomes: a text, none, or an error. A member of the wrong type is an error,
  // so it is not mistaken for a missing one.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  auto text = core::json_string(*it);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Unlike optional_text, a null is not taken as absent here but handed to json_string like any
// other value.
std::expected<std::string, std::string> required_text(const core::JsonValue& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", name));
  return core::json_string(*it);
}

// An empty result has two meanings, told apart by `ok`: null leaves it as it was, a malformed
// value sets it to false. It is never set to true here, so the caller must start with true.
std::optional<Problem> read_problem(const core::JsonValue& value, bool& ok) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object() || !value.contains("kind")) {
    ok = false;
    return std::nullopt;
  }
  auto kind = core::json_word(value["kind"], kProblemWords);
  auto message = required_text(value, "message");
  auto version = optional_text(value, "version");
  if (!kind || !message || !version) {
    ok = false;
    return std::nullopt;
  }
  // The cast is valid because json_word gives a position in kProblemWords, which follows the order
  // of ProblemKind.
  return Problem{static_cast<ProblemKind>(*kind), std::move(*message), std::move(*version)};
}

// `value` is used for checking, `ordered` only for the manifest. Both must come from the same
// "staged" object, because at() throws when the member is missing.
std::optional<Staged> read_staged(const core::JsonValue& value, const Manifest& ordered, bool& ok) {
  if (value.is_null()) return std::nullopt;
  // Assumes failure until the last check has passed, so each early return below reports a bad
  // entry without setting the flag itself.
  ok = false;
  if (!value.is_object() || !value.contains("manifest")) return std::nullopt;
  auto version = required_text(value, "version");
  auto notes = optional_text(value, "notes");
  auto file = required_text(value, "file");
  if (!version || !notes || !file) return std::nullopt;
  // The file name is joined to the updates folder: it must be exactly the name
  // this program gives a staged version.
  auto parsed = version_parse(*version);
  // The version must be spelled exactly as version_parse would write it, and the file name must
  // follow from it. For "0.4.0" only "Kestu-0.4.0.app.tar.gz" passes; a name such as "../x" is
  // refused, so a changed record cannot point outside the updates folder.
  if (!parsed || parsed->text() != *version || *file != staged_file_name(*version)) return std::nullopt;
  ok = true;
  // Missing or null notes become an empty text, which the serializer then writes as a string.
  return Staged{std::move(*version), notes->value_or(""), ordered.at("manifest"), std::move(*file)};
}

}  // namespace

// The version goes into the name unchanged, so it should already be in its parsed form.
// read_staged compares against this result, so a new pattern makes records with the old name
// unreadable.
std::string staged_file_name(std::string_view version) { return fmt::format("Kestu-{}.app.tar.gz", version); }

// at() throws std::out_of_range for an enum value beyond its table instead of reading past the
// end.
std::string_view phase_word(UpdatePhase phase) { return kPhaseWords.at(static_cast<size_t>(phase)); }
std::string_view result_word(UpdateResult result) { return kResultWords.at(static_cast<size_t>(result)); }
std::string_view problem_word(ProblemKind kind) { return kProblemWords.at(static_cast<size_t>(kind)); }

bool is_install_place_kind(ProblemKind kind) {
  return kind == ProblemKind::space || kind == ProblemKind::place || kind == ProblemKind::not_writable ||
         kind == ProblemKind::not_bundle;
}

// Writes each member even when it has no value. The key names must match those in
// update_record_parse: that function skips keys it does not know, so a misspelt one would be lost
// without an error.
std::string update_record_serialize(const UpdateRecord& record) {
  core::JsonWriter out("  ");
  out.begin_object();
  out.key("lastAttemptMs").number(record.last_attempt_ms);
  out.key("lastResult").string(result_word(record.last_result));
  out.key("problem");
  write_problem(out, record.problem);
  out.key("staged");
  if (record.staged) {
    out.begin_object();
    out.key("version").string(record.staged->version);
    out.key("notes").string(record.staged->notes);
    out.key("manifest");
    write_manifest(out, record.staged->manifest);
    out.key("file").string(record.staged->file);
    out.end_object();
  } else {
    out.null();
  }
  out.key("refused");
  write_optional_text(out, record.refused);
  out.key("installing");
  write_optional_text(out, record.installing);
  out.end_object();
  return std::move(out).text();
}

// All or nothing: a missing member keeps its default and an unknown one is ignored, but a single
// malformed member rejects the whole record. Callers get either a complete record or none.
std::optional<UpdateRecord> update_record_parse(std::string_view text) {
  // Tested before parsing, so an oversized text costs no work; exactly 1,048,576 bytes is still
  // accepted.
  if (text.size() > kRecordCap) return std::nullopt;
  auto tree = core::parse_json(text);
  if (!tree || !tree->is_object()) return std::nullopt;
  const core::JsonValue& v = *tree;
  UpdateRecord record;
  if (auto it = v.find("lastAttemptMs"); it != v.end()) {
    auto n = core::json_int<std::uint64_t>(*it);
    if (!n) return std::nullopt;
    record.last_attempt_ms = *n;
  }
  if (auto it = v.find("lastResult"); it != v.end()) {
    auto word = core::json_word(*it, kResultWords);
    if (!word) return std::nullopt;
    record.last_result = static_cast<UpdateResult>(*word);
  }
  // Shared by the problem and staged readers. It is tested after each of them, so read_staged is
  // reached only while it is true.
  bool ok = true;
  if (auto it = v.find("problem"); it != v.end()) record.problem = read_problem(*it, ok);
  if (!ok) return std::nullopt;
  if (auto it = v.find("staged"); it != v.end() && !it->is_null()) {
    // The manifest keeps the order of its members: read it from an ordered
    // tree of the same (already checked) text.
    Manifest ordered;
    // This parser reports errors by throwing, unlike core::parse_json. Catching here keeps the
    // promise that bad text gives nullopt, even if the two parsers disagree about it.
    try {
      ordered = Manifest::parse(text).at("staged");
    } catch (const std::exception&) {
      return std::nullopt;
    }
    record.staged = read_staged(*it, ordered, ok);
    if (!ok) return std::nullopt;
  }
  auto refused = optional_text(v, "refused");
  auto installing = optional_text(v, "installing");
  // The outer result tells whether the member was readable, the inner one whether it had a value;
  // only the first is a reason to reject the record.
  if (!refused || !installing) return std::nullopt;
  record.refused = std::move(*refused);
  record.installing = std::move(*installing);
  return record;
}

// One-way output with no reader here. A ready update shows only its version and notes; the
// manifest and the file name are not passed on.
std::string update_info_serialize(const UpdateInfo& info) {
  core::JsonWriter out;
  out.begin_object();
  out.key("configured").boolean(info.configured);
  out.key("version").string(info.version);
  out.key("notes").string(info.notes);
  out.key("phase").string(phase_word(info.phase));
  out.key("lastCheckMs").number(info.last_check_ms);
  out.key("result").string(result_word(info.result));
  out.key("ready");
  if (info.ready) {
    out.begin_object().key("version").string(info.ready->version).key("notes").string(info.ready->notes).end_object();
  } else {
    out.null();
  }
  out.key("problem");
  write_problem(out, info.problem);
  out.end_object();
  return std::move(out).text();
}

// Takes the version before the message, while Problem lists the message before the version; going
// through this function keeps the two from being mixed up.
Problem problem_new(ProblemKind kind, std::optional<std::string> version, std::string message) {
  return Problem{kind, std::move(message), std::move(version)};
}

Problem problem_offline() {
  return problem_new(ProblemKind::offline, std::nullopt,
                     "Kestu could not reach its server to check. It tries again the next time it opens, or tomorrow.");
}

Problem problem_other_host(const std::string& version) {
  return problem_new(ProblemKind::other_host, version, "The update pointed to another server, so Kestu refused it.");
}

// `limit` is in bytes and the division drops the remainder: 209,715,200 gives 200 MB, and one and
// a half MiB would be shown as 1 MB.
Problem problem_too_big(const std::string& version, std::uint64_t limit) {
  return problem_new(
      ProblemKind::too_big, version,
      fmt::format("The update is larger than Kestu accepts ({} MB), so it was not downloaded.", limit / kMiB));
}

Problem problem_signature(const std::string& version, const std::string& running) {
  return problem_new(
      ProblemKind::signature, version,
      fmt::format("The update's signature does not match Kestu's key. Nothing was installed; Kestu {} stays.",
                  running));
}

// Only words the message; the comparison is up to the caller. The needed amount is fixed in the
// sentence, so it must be kept in step with the limit that is tested. Free space is rounded down:
// 67,000,000 bytes reads as 63 MB, so a near miss never shows as 64.
Problem problem_space(const std::string& version, std::uint64_t free_bytes) {
  return problem_new(ProblemKind::space, version,
                     fmt::format("Kestu {} is out, but there is not enough free space to install it: {} MB needed, {} "
                                 "MB free.",
                                 version, 64, free_bytes / kMiB));
}

Problem problem_place(const std::string& version) {
  return problem_new(ProblemKind::place, version,
                     fmt::format("Kestu {} is out. Move Kestu to Applications to update.", version));
}

Problem problem_not_writable(const std::string& version) {
  return problem_new(ProblemKind::not_writable, version,
                     fmt::format("Kestu {} is out, but this account may not change the folder Kestu is in. Download it "
                                 "from the website.",
                                 version));
}

Problem problem_not_bundle(const std::string& version, UpdatePlatform platform) {
  std::string_view why;
  // There is no default, so compilers that warn about unhandled enumerators can point here when a
  // platform is added. Without a case for it the sentence would end after "is out."
  switch (platform) {
    case UpdatePlatform::mac_app:
      why = "This copy is a development run and cannot update itself.";
      break;
    case UpdatePlatform::windows_installer:
      why =
          "This copy was not installed with Kestu's installer, so it cannot update itself. Download it from the "
          "website.";
      break;
    case UpdatePlatform::app_image:
      why = "Only the AppImage of Kestu updates itself. Update this copy the way it was installed.";
      break;
  }
  return problem_new(ProblemKind::not_bundle, version, fmt::format("Kestu {} is out. {}", version, why));
}

// Both arguments are strings, so swapping them still compiles: the failed version comes first, the
// one that stays second.
Problem problem_install(const std::string& version, const std::string& running) {
  return problem_new(ProblemKind::install, version,
                     fmt::format("The update to {} could not be installed. Kestu {} stays.", version, running));
}

Problem problem_did_not_take(const std::string& version) {
  return problem_new(ProblemKind::did_not_take, version,
                     fmt::format("The update to {} did not take. Download it from the website.", version));
}

// The caller supplies the whole sentence, which is shown unchanged, and no version is attached.
Problem problem_busy(std::string sentence) { return problem_new(ProblemKind::busy, std::nullopt, std::move(sentence)); }

// Any failure other than a bad signature is reported as being offline, and that problem carries no
// version, so `version` and `running` matter only in the signature case.
Problem problem_signature_or(const UpdaterFailure& failure, const std::string& version, const std::string& running) {
  if (failure.kind == UpdaterFailure::Kind::signature) return problem_signature(version, running);
  return problem_offline();
}

}  // namespace kestu::updates
