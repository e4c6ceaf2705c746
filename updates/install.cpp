// Installing the staged update and starting again.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "core/file_write.h"
#include "core/trace.h"
#include "updates/bundle.h"
#include "updates/release.h"
#include "updates/signature.h"
#include "updates/updates.h"
#include "updates/version.h"

namespace kestu::updates {

namespace {

// The name the new image is written under beside `image` before it is renamed
// over it: the writer adds a dot and six random characters.
std::string new_image_prefix(const fs::path& image) { return "." + image.filename().native() + ".new"; }

// Puts the verified AppImage in place of the one this copy was started from:
// a fresh file beside it with the old file's permissions (executable), flushed,
// then renamed over it. The running copy keeps the old file open until it ends.
std::expected<void, std::string> replace_app_image(const fs::path& image, std::string_view bytes) {
  std::error_code ec;
  const fs::path target = fs::canonical(image, ec);
  if (ec) return std::unexpected("the AppImage is gone: " + ec.message());
  const fs::file_status status = fs::status(target, ec);
  if (ec || !fs::is_regular_file(status)) return std::unexpected(std::string("the AppImage is not a plain file"));
  const auto mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
  return core::write_file_replacing(target, target.parent_path() / new_image_prefix(target), bytes, core::Flush::Full,
                                    mode);
}

// Puts the verified bytes in place of the running copy.
std::expected<void, std::string> replace_copy(const Updates& upd, std::string_view bytes) {
  const UpdatesConfig& config = upd.config();
  if (config.platform == UpdatePlatform::app_image) {
    if (!config.app_image) return std::unexpected("this copy was not started from an AppImage");
    return replace_app_image(*config.app_image, bytes);
  }
  if (config.platform != UpdatePlatform::mac_app) return std::unexpected("this kind of copy is not installed here");
  auto bundle = app_bundle_of(config.executable);
  if (!bundle) return std::unexpected("this copy is not in an application bundle");
  auto extracted = extract_update(bytes, *bundle, config.executable.filename());
  if (!extracted) return std::unexpected(extracted.error());
  return swap_in_bundle(*extracted, *bundle);
}

}  // namespace

void remove_app_image_leftovers(const fs::path& image) {
  std::error_code ec;
  const fs::path target = fs::canonical(image, ec);
  if (ec || !target.has_parent_path()) return;
  const std::string prefix = new_image_prefix(target) + ".";
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const bool random_tail = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (!random_tail) continue;
    // Only a plain file of this user's: never a link, nor what someone else put there.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) core::trace("update: removed the unfinished image " + name);
  }
}

std::expected<std::string, Problem> Updates::update_install_staged() {
  // 1-3: nothing changes until the phase is taken.
  const UpdateRecord snapshot = update_snapshot();
  if (!snapshot.staged) return std::unexpected(problem_busy("No update is waiting."));
  const Staged staged = *snapshot.staged;
  if (auto sentence = blocker()) return std::unexpected(problem_busy(std::move(*sentence)));
  if (auto problem = update_precheck(staged.version)) return std::unexpected(std::move(*problem));

  // 4: the gate.
  const bool started = phase_.with_locked([](UpdatePhase& phase) {
    if (phase != UpdatePhase::idle) return false;
    phase = UpdatePhase::installing;
    return true;
  });
  if (!started) return std::unexpected(problem_busy("Kestu is checking for updates."));
  emit_update_state();

  // 5: the next start learns what was being installed.
  std::string text = record_.with_locked([&](UpdateRecord& r) {
    r.installing = staged.version;
    return update_record_serialize(r);
  });
  save_update_record(text);

  // 6: rebuild the release, read the staged bytes once, verify them and
  // install those same bytes.
  const std::string& running = config_.version;
  auto install = [&]() -> std::optional<Problem> {
    auto release = release_from_manifest(staged.manifest);
    if (!release) return problem_install(staged.version, running);
    auto announced = version_parse(release->version);
    // Only a release newer than the running copy is ever installed, and only
    // the one the record names.
    if (!announced || announced->text() != staged.version || !version_is_newer(staged.version, running)) {
      core::trace("update: the staged release is not newer than this copy");
      return problem_install(staged.version, running);
    }
    auto bytes = staged_file_bytes(staged);
    if (!bytes) return problem_install(staged.version, running);
    if (auto verified = verify_release_bytes(*bytes, release->signature, config_.public_key, staged.version);
        !verified) {
      core::tracef("update: install refused: {}", verified.error().detail);
      return verified.error().kind == UpdaterFailure::Kind::signature ? problem_signature(staged.version, running)
                                                                      : problem_install(staged.version, running);
    }
    if (auto replaced = replace_copy(*this, *bytes); !replaced) {
      core::tracef("update: install failed: {}", replaced.error());
      return problem_install(staged.version, running);
    }
    return std::nullopt;
  };
  std::optional<Problem> problem = install();

  if (!problem) {
    // 7: the process is about to end or start again: no event.
    phase_.set(UpdatePhase::idle);
    return staged.version;
  }
  // 8: that version is not offered again by the schedule.
  text = record_.with_locked([&](UpdateRecord& r) {
    r.installing.reset();
    r.staged.reset();
    r.refused = staged.version;
    r.last_result = UpdateResult::failed;
    r.problem = problem;
    return update_record_serialize(r);
  });
  save_update_record(text);
  updates_dir_prune(config_.data_folder, std::nullopt);
  set_update_phase(UpdatePhase::idle);
  return std::unexpected(std::move(*problem));
}

std::expected<void, Problem> Updates::install_and_restart(RestartRequest request) {
  auto installed = update_install_staged();
  if (!installed) return std::unexpected(std::move(installed.error()));
  {
    std::lock_guard lock(restart_mutex_);
    restart_request_ = request;
  }
  if (host_.request_exit && host_.request_exit(0)) return {};
  if (host_.before_relaunch) host_.before_relaunch();
  if (host_.end_process) {
    host_.end_process(0);
  } else {
    std::exit(0);
  }
  return {};
}

bool Updates::update_install_at_start(StartAsLogin login) {
  if (!configured() || !settings().install || !update_snapshot().staged || blocker()) return false;
  if (!update_install_staged()) return false;
  core::trace("update installed at start; starting again");
  if (host_.before_relaunch) host_.before_relaunch();
  update_relaunch(relaunch_target(), login == StartAsLogin::Yes ? WithLogin::Yes : WithLogin::No,
                  config_.own_environment);
  return true;
}

void Updates::with_restart_request(const std::function<void(RestartRequest)>& step) {
  std::lock_guard lock(restart_mutex_);
  step(std::exchange(restart_request_, RestartRequest::none));
}

void Updates::update_at_exit() {
  with_restart_request([&](RestartRequest request) {
    if (request != RestartRequest::none) {
      if (host_.before_relaunch) host_.before_relaunch();
      update_relaunch(relaunch_target(), request == RestartRequest::login ? WithLogin::Yes : WithLogin::No,
                      config_.own_environment);
      return;
    }
    if (configured() && settings().install && update_snapshot().staged && !blocker()) {
      (void)update_install_staged();
    }
  });
}

}  // namespace kestu::updates
