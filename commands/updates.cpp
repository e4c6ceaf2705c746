#include "commands/updates.h"

#include "core/app_identity.h"
#include "core/json_writer.h"

namespace kestu::commands {

std::string update_info_serialize(const UpdateInfo& info) {
  core::JsonWriter out;
  out.begin_object();
  out.key("configured").boolean(info.configured);
  out.key("version").string(info.version);
  out.key("notes").string(info.notes);
  out.key("phase").string(info.phase);
  out.key("lastCheckMs").number(info.last_check_ms);
  out.key("result").string(info.result);
  out.key("ready");
  // Both optional parts keep their key and become null when absent, so a reader finds the same
  // top-level keys in every answer.
  if (info.ready) {
    out.begin_object().key("version").string(info.ready->version).key("notes").string(info.ready->notes).end_object();
  } else {
    out.null();
  }
  out.key("problem");
  if (info.problem) {
    out.begin_object().key("kind").string(info.problem->kind).key("message").string(info.problem->message);
    out.key("version");
    if (info.problem->version) {
      out.string(*info.problem->version);
    } else {
      out.null();
    }
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).text();
}

UpdateInfo NoUpdates::update_info() {
  // The defaults of UpdateInfo supply the rest: not configured, phase "idle", last check 0, result
  // "never".
  UpdateInfo info;
  info.version = std::string(core::kAppVersion);
  info.notes = "Some improvements and bug fixes.";
  return info;
}

// The mode is ignored and no time is recorded, so even after a check the state still says "never".
UpdateInfo NoUpdates::update_check_run(CheckMode) { return update_info(); }

std::expected<void, UpdateProblem> NoUpdates::install_and_restart(StartWithLogin) {
  return std::unexpected(UpdateProblem{"install", "No update is waiting.", std::nullopt});
}

}  // namespace kestu::commands
