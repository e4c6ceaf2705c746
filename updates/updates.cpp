/*
 * Runs update checks and keeps their result in a record saved as update.json. A check passes the
 * gates, claims the phase, asks the server, and downloads, verifies and stores the archive; then
 * it settles the record and returns to idle. The phase and the record are shared state behind
 * locks, and moving the phase from idle to checking is what keeps two checks from running at once.
 * Changes are made to the record in memory first and then saved, and the host is told of a new
 * phase through an event with the full state.
 */
#include "updates/updates.h"

#include <unistd.h>

#include <cstdlib>

#include "core/clock.h"
#include "core/file_write.h"
#include "core/files.h"
#include "core/install_location.h"
#include "core/text.h"
#include "core/trace.h"
#include "platform/volume_stats.h"
#include "updates/bundle.h"
#include "updates/release.h"
#include "updates/signature.h"
#include "updates/version.h"

#ifndef KESTU_UPDATE_KEY
#define KESTU_UPDATE_KEY ""
#endif

namespace kestu::updates {

namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kSpaceNeeded = 64ull * 1024 * 1024;

// Whether a check of this mode may go ahead now, `last` being lastAttemptMs.
bool throttle_allows(CheckMode mode, std::uint64_t last, std::uint64_t now) {
  // A last attempt of 0 means none was made. One later than now means the clock was set back, and
  // the check goes ahead instead of waiting for the old time to come round again.
  if (mode == CheckMode::user || last == 0 || last > now) return true;
  // One hour after the last attempt, 3,600,000 ms, a scheduled check is held back while the other
  // automatic kind passes. Exactly one day or one minute is enough.
  return now - last >= (mode == CheckMode::scheduled ? kDay : kMinute);
}

enum class OutcomeKind : std::uint8_t { current, ready, failed, skipped };
// `staged` is set only with ready and `problem` only with failed. The settling step reads them on
// that understanding, so build outcomes with the three helpers below.
struct Outcome {
  OutcomeKind kind = OutcomeKind::current;
  std::optional<Staged> staged;
  std::optional<Problem> problem;
};

Outcome failed(Problem problem) { return Outcome{OutcomeKind::failed, std::nullopt, std::move(problem)}; }
Outcome ended(OutcomeKind kind) { return Outcome{kind, std::nullopt, std::nullopt}; }
Outcome ready(Staged staged) { return Outcome{OutcomeKind::ready, std::move(staged), std::nullopt}; }

}  // namespace

std::string_view build_public_key() { return KESTU_UPDATE_KEY; }

std::uint64_t download_limit(UpdatePlatform platform) {
  // 192 MiB for an AppImage and 32 MiB for the other platforms. The same limit bounds the download
  // and the later reading of the staged file.
  return platform == UpdatePlatform::app_image ? 201'326'592ull : 33'554'432ull;
}

Updates::Updates(UpdatesConfig config, UpdateHost host) : config_(std::move(config)), host_(std::move(host)) {
  // Drops blanks and line breaks around the key, such as the line break at the end of a file it
  // was read from. " ab\n" has its first kept character at 1 and its last at 2, so two characters
  // remain.
  auto trim = [](std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
      s.clear();
      return;
    }
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  };
  trim(config_.public_key);
}

UpdateRecord Updates::update_snapshot() const { return record_.snapshot(); }

UpdatePhase Updates::phase() const { return phase_.snapshot(); }

UpdateInfo Updates::update_info() const {
  // One copy of the record serves all fields below, so they agree with each other even if a check
  // changes the record meanwhile.
  const UpdateRecord record = update_snapshot();
  UpdateInfo info;
  info.phase = phase();
  info.configured = configured();
  info.version = config_.version;
  info.notes = std::string(kRunningNotes);
  info.last_check_ms = record.last_attempt_ms;
  info.result = record.last_result;
  if (record.staged) info.ready = UpdateInfo::Ready{record.staged->version, record.staged->notes};
  info.problem = record.problem;
  return info;
}

void Updates::emit_update_state() {
  // Without a listener the state is not even built.
  if (!host_.emit) return;
  const std::string payload = update_info_serialize(update_info());
  host_.emit(kStateEvent, payload);
}

// The phase is stored before the event goes out, so the payload already shows the new phase.
void Updates::set_update_phase(UpdatePhase phase) {
  phase_.set(phase);
  emit_update_state();
}

void Updates::replace_record(UpdateRecord record) { record_.set(std::move(record)); }

// Takes text that was serialised earlier, so the file is written without holding the record's
// lock. The result is dropped on purpose: a failed write does not fail the check, and the record
// in memory stays in force.
void Updates::save_update_record(const std::string& text) const {
  const fs::path target = config_.data_folder / "update.json";
  (void)core::write_file_replacing(target, config_.data_folder / "update.json.tmp", text, core::Flush::No);
}

UpdateSettings Updates::settings() const {
  return config_.settings_provider ? config_.settings_provider() : UpdateSettings{};
}

std::optional<std::string> Updates::blocker() const {
  return config_.restart_blocker ? config_.restart_blocker() : std::nullopt;
}

std::uint64_t Updates::now_ms() const { return config_.now_ms ? config_.now_ms() : core::now_ms(); }

fs::path Updates::relaunch_target() const {
  // An AppImage runs from a temporary mount, so the image file is what must be started again, not
  // the executable inside it.
  if (config_.platform == UpdatePlatform::app_image && config_.app_image) return *config_.app_image;
  return config_.executable;
}

std::optional<std::string> Updates::staged_file_bytes(const Staged& staged) const {
  return core::read_regular_file(config_.data_folder / "updates" / staged.file, download_limit(config_.platform));
}

bool is_writable(const fs::path& path) {
  const std::string& text = path.native();
  // access() stops at the first zero byte, so a path like "/a\0b" would be answered for "/a". Such
  // a path and an empty one count as not writable.
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  return ::access(text.c_str(), W_OK) == 0;
}

// Finds the folder and the item an update would replace, then checks access and free space. No
// value means the update may go ahead. It runs before the download, so that a hopeless one is not
// started.
std::optional<Problem> Updates::update_precheck(const std::string& version) const {
  auto writable = [&](const fs::path& p) { return config_.writable ? config_.writable(p) : is_writable(p); };
  fs::path folder;
  fs::path target;
  switch (config_.platform) {
    case UpdatePlatform::mac_app: {
      auto bundle = app_bundle_of(config_.executable);
      if (!bundle) return problem_not_bundle(version, config_.platform);
      if (!core::is_stable_location(config_.executable)) return problem_place(version);
      if (!bundle->has_parent_path()) return problem_not_writable(version);
      folder = bundle->parent_path();
      target = *bundle;
      break;
    }
    case UpdatePlatform::windows_installer: {
      if (!config_.executable.has_parent_path()) return problem_not_bundle(version, config_.platform);
      folder = config_.executable.parent_path();
      std::error_code ec;
      // uninstall.exe beside the program is taken as the sign of an installed copy. `target` stays
      // empty on this platform, so only the folder is checked for writing.
      if (!fs::is_regular_file(folder / "uninstall.exe", ec)) return problem_not_bundle(version, config_.platform);
      break;
    }
    case UpdatePlatform::app_image: {
      // The new image is written beside the file the name leads to, so that
      // folder is the one checked: through a link, it is not the link's own.
      std::error_code ec;
      // A missing image sets ec instead of throwing. With a link /home/me/kestu to
      // /opt/kestu.AppImage, the folder checked is /opt.
      const fs::path image = config_.app_image ? fs::canonical(*config_.app_image, ec) : fs::path();
      if (image.empty() || ec) return problem_not_bundle(version, config_.platform);
      if (!image.has_parent_path()) return problem_not_writable(version);
      folder = image.parent_path();
      target = image;
      break;
    }
  }
  if (!writable(folder) || (!target.empty() && !writable(target))) return problem_not_writable(version);
  // When the volume gives no figures, the space check is passed over. With blocks of 4096 bytes,
  // 16,384 free blocks are exactly 64 MiB and pass; 16,383 do not.
  if (auto stats = platform::volume_stats(folder)) {
    const std::uint64_t free = stats->available_blocks * stats->block_size;
    if (free < kSpaceNeeded) return problem_space(version, free);
  }
  return std::nullopt;
}

// Deletes everything in the updates folder except subfolders and the file named `keep`; without
// `keep` no file stays. A missing folder is no error. Left-over ".part" files go too.
void updates_dir_prune(const fs::path& data_folder, const std::optional<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(data_folder / "updates", ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    // symlink_status looks at the link itself, so a link to a folder is removed as a link and its
    // target stays untouched.
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_directory(status)) continue;
    const std::string name = core::lossy_utf8(it->path().filename().native());
    if (keep && name == *keep) continue;
    // A file that cannot be removed is passed over, and the loop goes on with the next.
    fs::remove(it->path(), entry_ec);
  }
}

UpdateInfo Updates::update_check_run(CheckMode mode) {
  // 1-3: the gates.
  if (!configured()) return update_info();
  // A check the user asks for ignores both the setting and the throttle.
  if (mode != CheckMode::user) {
    if (!settings().check) return update_info();
    if (!throttle_allows(mode, update_snapshot().last_attempt_ms, now_ms())) return update_info();
  }
  const std::uint64_t now = now_ms();
  // Test and change happen under one lock. Of two threads that arrive together, one gets true and
  // the other returns the current state.
  const bool started = phase_.with_locked([&](UpdatePhase& phase) {
    if (phase != UpdatePhase::idle) return false;
    phase = UpdatePhase::checking;
    return true;
  });
  if (!started) return update_info();
  // The throttle once more, now that no other check can run: one that ended
  // meanwhile has moved lastAttemptMs.
  if (mode != CheckMode::user && !throttle_allows(mode, update_snapshot().last_attempt_ms, now)) {
    // Set directly, without an event: the checking phase was never announced, so there is nothing
    // to take back.
    phase_.set(UpdatePhase::idle);
    return update_info();
  }
  emit_update_state();

  // 4: the attempt counts from here.
  std::string text = record_.with_locked([&](UpdateRecord& r) {
    r.last_attempt_ms = now;
    // A user's check forgets the refused version, so that version can be tried again.
    if (mode == CheckMode::user) r.refused.reset();
    return update_record_serialize(r);
  });
  // Saved before the network is used, so an attempt that is cut short still counts for the
  // throttle after a restart.
  save_update_record(text);

  const std::string& running = config_.version;
  const std::uint64_t limit = download_limit(config_.platform);
  // Does the work and reports it as an Outcome. It changes the phase but not the record, so each
  // early return still passes through the settling below.
  auto run = [&]() -> Outcome {
    // 5-6: ask the server.
    auto fetched = fetch_release(config_.server_base, running);
    if (!fetched) {
      core::tracef("update: check failed: {}", fetched.error().detail);
      return failed(problem_signature_or(fetched.error(), "", running));
    }
    if (!*fetched) return ended(OutcomeKind::current);
    const Release& release = **fetched;
    // 7: the offered version, in normal form before it names any file.
    auto parsed = version_parse(release.version);
    auto current = version_parse(running);
    if (!parsed) return failed(problem_offline());
    if (current && !offer_if_different(*current, *parsed)) return ended(OutcomeKind::current);
    // The normal form is used from here on for comparing, for file names and in problems, so two
    // spellings of one version are treated as the same.
    const std::string remote = parsed->text();
    if (!version_is_newer(remote, running)) return ended(OutcomeKind::current);
    const UpdateRecord before = update_snapshot();
    if (before.refused && *before.refused == remote) return ended(OutcomeKind::skipped);
    if (!same_server(config_.server_base, release.url)) return failed(problem_other_host(remote));
    const Staged staged{remote, release.notes, release.manifest, staged_file_name(remote)};
    // A still-valid staged file of that version is kept as it is.
    if (before.staged && before.staged->version == remote) {
      // The bytes on disk are verified again, against the signature just offered. If they pass,
      // the download is saved, and the record still takes the new notes and manifest. If not, the
      // archive is fetched afresh.
      if (auto bytes = staged_file_bytes(*before.staged)) {
        if (verify_release_bytes(*bytes, release.signature, config_.public_key, remote)) {
          return ready(staged);
        }
      }
    }
    // The signature must name this version before anything is downloaded.
    if (auto sig = signature_parse(release.signature); !sig) {
      return failed(problem_signature_or(sig.error(), remote, running));
    }
    if (auto problem = update_precheck(remote)) return failed(*problem);
    set_update_phase(UpdatePhase::downloading);
    Download download = download_update(release.url, limit);
    if (download.outcome == Download::Outcome::too_big) return failed(problem_too_big(remote, limit));
    if (download.outcome == Download::Outcome::failed) {
      core::tracef("update: download failed: {}", download.failure.detail);
      return failed(problem_signature_or(download.failure, remote, running));
    }
    // Verified while still in memory, so refused bytes are never written to the updates folder.
    if (auto verified = verify_release_bytes(download.bytes, release.signature, config_.public_key, remote);
        !verified) {
      core::tracef("update: download refused: {}", verified.error().detail);
      return failed(problem_signature_or(verified.error(), remote, running));
    }
    const fs::path folder = config_.data_folder / "updates";
    const fs::path part = folder / (staged.file + ".part");
    if (auto written = core::write_file_replacing(folder / staged.file, part, download.bytes, core::Flush::No);
        !written) {
      std::error_code ec;
      // Clears away what a failed write may have left under the temporary name.
      fs::remove(part, ec);
      return failed(problem_install(remote, running));
    }
    return ready(staged);
  };
  Outcome outcome = run();

  // 8-9: settle.
  bool taken_out = false;
  std::optional<std::string> keep;
  text = record_.with_locked([&](UpdateRecord& r) {
    switch (outcome.kind) {
      case OutcomeKind::current:
        // The server offers nothing newer, so a file staged earlier is no longer wanted and must
        // be pruned.
        taken_out = r.staged.has_value();
        r.staged.reset();
        r.last_result = UpdateResult::current;
        r.problem.reset();
        break;
      case OutcomeKind::ready:
        // Only a different file name leaves an old file behind: going from 0.4.0 to 0.4.1 does,
        // while staging 0.4.0 again does not.
        taken_out = r.staged && r.staged->file != outcome.staged->file;
        r.staged = outcome.staged;
        r.last_result = UpdateResult::ready;
        r.problem.reset();
        break;
      case OutcomeKind::failed:
        // Only a signature problem drops the staged update and notes the version as refused, which
        // makes later automatic checks skip it. After any other failure, such as a lost
        // connection, an earlier staged update stays ready.
        if (outcome.problem->kind == ProblemKind::signature) {
          taken_out = r.staged.has_value();
          r.staged.reset();
          r.refused = outcome.problem->version;
        }
        r.last_result = UpdateResult::failed;
        r.problem = outcome.problem;
        break;
      case OutcomeKind::skipped:
        // The earlier result and problem stay as they were; only the time of the attempt has
        // moved.
        break;
    }
    // Read after the switch, so it names the file the settled record still points to, if there is
    // one.
    if (r.staged) keep = r.staged->file;
    return update_record_serialize(r);
  });
  save_update_record(text);
  // Pruned after the save, so the record is updated before the file it used to name is deleted.
  if (taken_out) updates_dir_prune(config_.data_folder, keep);
  // Idle comes last. Until then no other check can start and write to the folder that is being
  // pruned.
  set_update_phase(UpdatePhase::idle);
  return update_info();
}

}  // namespace kestu::updates
