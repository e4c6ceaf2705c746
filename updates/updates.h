// Self-update: checking the maker's server for a newer version, downloading and
// verifying it into the data folder, installing it in place of the running
// copy, and starting again.
//
// Files:
//   updates.h / updates.cpp   Updates (the shared state: record, phase, restart
//                             request), the record and state JSON, the problem
//                             sentences, update_check_run, update_precheck,
//                             updates_dir_prune
//   record.cpp                update.json and UpdateInfo bytes, the problems
//   version.h / .cpp          semantic versions: parse, normal form, order
//   signature.h / .cpp        minisign public keys and signatures (libsodium)
//   release.h / .cpp          the release record on the wire, the same-server
//                             rule, the download with its size limit
//   bundle.h / .cpp           the application bundle: where it is, extracting
//                             a verified archive beside it and swapping it in,
//                             the command that starts the program again
//   install.cpp               update_install_staged, install_and_restart, the
//                             install at start and at exit
//   schedule.h / .cpp         the update loop, the check after a main window
//                             opens, the start-up reconciliation
//
// Flow: a check (loop, window opening or the user) asks the server for the
// release record, downloads the update with a size limit, verifies its
// signature in memory and stages those bytes as updates/Kestu-<v>.app.tar.gz,
// recording the release in update.json. An install (user, loop with no window,
// start, exit) reads the staged bytes once, verifies them, and puts those same
// bytes in place: a bundle is extracted beside the old one and swapped in; an
// AppImage is written beside the old file and renamed over it. The next start
// settles the record.
//
// Wiring by the application (in this order):
//   setup step   auto upd = std::make_shared<Updates>(config, host), with
//                config.public_key = build_public_key(), the data folder, the
//                executable (/proc/self/exe), the kind app_image with the
//                AppImage of $APPIMAGE, the version, the login flag and
//                the two providers over the scan service; host = the shell's
//                emit to every window, its window count, its exit request, its
//                clean-up before exit (which gives up the single-instance
//                socket) and the process end.
//                When upd->configured(): update_reconcile_at_start(*upd), then
//                upd->update_install_at_start(login start && menuBar ? Yes : No)
//                (true: the new version runs; end this process with status 0).
//                Register upd with the dispatcher (commands take it as "upd").
//                Last, when configured: upd->mark_loop_started(), then keep
//                start_update_loop(upd, login ? kFirstDelayLogin : kFirstDelayNormal).
//   main window  update_check_at_open(upd) after each creation of the main
//                window (not when an existing one is shown again), keeping
//                the thread it answers while the host is there;
//                update_info_serialize(upd->update_info()) is __KESTU_UPDATE__.
//   exit         upd->update_at_exit() from the exit handler, after the quit
//                records of running scans (or the same steps through
//                with_restart_request).
//
// Threads: Updates is shared by reference counting. Its record, phase and
// restart request have a lock each; they are taken one at a time and never
// across network or file work, except that `update_at_exit` holds the restart
// request's lock while it starts the program again or installs. The phase is a
// gate: only an operation that finds it idle may leave idle, so at most one
// check or install runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace kestu::updates {

namespace fs = std::filesystem;

// The updater's public key of this build: base64 of a minisign public-key file,
// set with the CMake cache setting KESTU_UPDATE_KEY. Empty by default, so a
// build made without it never checks, downloads or installs anything.
std::string_view build_public_key();

// How this copy is installed: `mac_app`, an application bundle folder
// "<Name>.app/Contents/MacOS/<executable>" (the macOS program); `app_image`,
// one AppImage file (the Linux program: $APPIMAGE names it, and a copy started
// otherwise does not update itself); `windows_installer` exists for another
// system.
enum class UpdatePlatform : std::uint8_t { mac_app, windows_installer, app_image };

// Whether the exit handler must start the program again, and how.
enum class RestartRequest : std::uint8_t { normal, login, none };

enum class UpdatePhase : std::uint8_t { idle, checking, downloading, installing };
enum class UpdateResult : std::uint8_t { never, current, ready, failed };
enum class ProblemKind : std::uint8_t {
  offline,
  other_host,
  too_big,
  signature,
  space,
  place,
  not_writable,
  not_bundle,
  install,
  did_not_take,
  busy,
};

// Who asked for a check: the loop after its first pass, a window opening (and
// the loop's first pass), or the user.
enum class CheckMode : std::uint8_t { scheduled, at_open, user };

std::string_view phase_word(UpdatePhase phase);
std::string_view result_word(UpdateResult result);
std::string_view problem_word(ProblemKind kind);

// True for the problems of this copy's place on the disk (`space`, `place`,
// `not_writable`, `not_bundle`), which can go away without a new check.
bool is_install_place_kind(ProblemKind kind);

// Why something failed, as shown to the user.
struct Problem {
  ProblemKind kind = ProblemKind::offline;
  std::string message;
  std::optional<std::string> version;

  bool operator==(const Problem&) const = default;
};

// A release record as the server sent it, members in their order.
using Manifest = nlohmann::ordered_json;

// A downloaded, verified update waiting to be installed.
struct Staged {
  std::string version;  // normal form
  std::string notes;
  Manifest manifest;
  std::string file;  // "Kestu-" + version + ".app.tar.gz", inside the folder `updates`

  bool operator==(const Staged&) const = default;
};

// What update.json holds.
struct UpdateRecord {
  std::uint64_t last_attempt_ms = 0;
  UpdateResult last_result = UpdateResult::never;
  std::optional<Problem> problem;
  std::optional<Staged> staged;
  std::optional<std::string> refused;
  std::optional<std::string> installing;

  bool operator==(const UpdateRecord&) const = default;
};

// The update state as the page and the panel see it.
struct UpdateInfo {
  bool configured = false;
  std::string version;
  std::string notes;
  UpdatePhase phase = UpdatePhase::idle;
  std::uint64_t last_check_ms = 0;
  UpdateResult result = UpdateResult::never;
  struct Ready {
    std::string version;
    std::string notes;
  };
  std::optional<Ready> ready;
  std::optional<Problem> problem;
};

// The notes of the running version, as every UpdateInfo carries them.
inline constexpr std::string_view kRunningNotes = "Some improvements and bug fixes.";
// The event every window gets after a change of the state.
inline constexpr std::string_view kStateEvent = "update://state";

// The staged file's name for a version in normal form:
// "Kestu-" + version + ".app.tar.gz". Pure.
std::string staged_file_name(std::string_view version);

// update.json's bytes: one object with the six members in record order, two
// blanks per level, ": " between name and value, null for absent options, no
// line break after the closing brace. Pure.
std::string update_record_serialize(const UpdateRecord& record);

// The record a text holds; none when it does not decode (a member twice, a
// wrong type, a word outside its list, a missing required member of problem
// or staged, text after the object, more than 1 MiB). Missing members take
// their empty values; unknown members are ignored. Pure.
std::optional<UpdateRecord> update_record_parse(std::string_view text);

// The compact JSON of an UpdateInfo (configured, version, notes, phase,
// lastCheckMs, result, ready, problem). Pure.
std::string update_info_serialize(const UpdateInfo& info);

// The problem sentences. `running` is the running version; `limit` the
// download limit in bytes. Pure.
Problem problem_new(ProblemKind kind, std::optional<std::string> version, std::string message);
Problem problem_offline();
Problem problem_other_host(const std::string& version);
Problem problem_too_big(const std::string& version, std::uint64_t limit);
Problem problem_signature(const std::string& version, const std::string& running);
Problem problem_space(const std::string& version, std::uint64_t free_bytes);
Problem problem_place(const std::string& version);
Problem problem_not_writable(const std::string& version);
Problem problem_not_bundle(const std::string& version, UpdatePlatform platform);
Problem problem_install(const std::string& version, const std::string& running);
Problem problem_did_not_take(const std::string& version);
Problem problem_busy(std::string sentence);

// A failure of the updater's own work, classified as the program tells them
// apart: the signature failures (does not verify against the key; signature
// or key text not valid base64 or not decodable; names another version; names
// none) and everything else.
struct UpdaterFailure {
  enum class Kind : std::uint8_t { signature, other };
  Kind kind = Kind::other;
  std::string detail;  // for the trace
};

// The `signature` problem for a signature failure, otherwise problem_offline.
Problem problem_signature_or(const UpdaterFailure& failure, const std::string& version, const std::string& running);

// The two settings the subsystem reads afresh at every use.
struct UpdateSettings {
  bool check = true;    // checking by itself allowed (updateCheck)
  bool install = true;  // installing by itself allowed (updateInstall)
};

// What Updates asks of the application. Every callback may be left empty
// (tests, commands without a shell); empty means "nothing to do" or, for
// window_count, "no window".
struct UpdateHost {
  // Sends an event with its JSON payload to every window (main and panel).
  // Errors are ignored. Any thread.
  std::function<void(std::string_view event, std::string_view payload)> emit;
  // How many windows of the program exist, hidden ones included.
  std::function<std::size_t()> window_count;
  // Asks the event loop to end with the code; false when the request could
  // not be delivered.
  std::function<bool(int code)> request_exit;
  // The window shell's clean-up before exit, including giving up the
  // single-instance socket so that a new process can take it. Runs before the
  // new process is started.
  std::function<void()> before_relaunch;
  // Ends the process with the status (std::exit when empty).
  std::function<void(int status)> end_process;
};

// Everything Updates is built from.
struct UpdatesConfig {
  std::string server_base;  // "https://host", no trailing slash
  std::string public_key;   // base64 of a minisign public-key file; empty: not configured
  fs::path data_folder;
  fs::path executable;  // empty when the system cannot say
  std::string version;  // the running version ("0.3.3")
  std::optional<fs::path> app_image;
  // Environment variables this process set for itself rather than took from
  // the user (the software-rendering switches, the web processes' collection
  // switch): the new process after an update starts without them, as the
  // user started this one.
  std::vector<std::string> own_environment;
  bool login_start = false;
  UpdatePlatform platform = UpdatePlatform::mac_app;
  std::function<UpdateSettings()> settings_provider;            // empty: both allowed
  std::function<std::optional<std::string>()> restart_blocker;  // empty: never blocks
  std::function<std::uint64_t()> now_ms;                        // empty: the wall clock
  std::function<bool(const fs::path&)> writable;                // empty: is_writable
};

// The download limit of a platform kind in bytes (32 MiB, or 192 MiB for
// app_image).
std::uint64_t download_limit(UpdatePlatform platform);

class Updates {
 public:
  explicit Updates(UpdatesConfig config, UpdateHost host = {});
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  const UpdatesConfig& config() const { return config_; }
  const UpdateHost& host() const { return host_; }
  // Updates are configured exactly when the public key is not empty.
  bool configured() const { return !config_.public_key.empty(); }

  // A copy of the record, under the record lock. Any thread.
  UpdateRecord update_snapshot() const;
  // The record, then the phase, one lock after the other. Any thread.
  UpdateInfo update_info() const;
  UpdatePhase phase() const;
  // Puts the phase and sends the state event. Any thread.
  void set_update_phase(UpdatePhase phase);
  // Sends "update://state" with update_info to every window. Any thread.
  void emit_update_state();
  // Replaces the record in memory (the start-up reconciliation). Any thread.
  void replace_record(UpdateRecord record);

  // Writes update.json (through "update.json.tmp" and a rename, creating the
  // data folder); failures are ignored. Blocks on the file system; never call
  // it with a lock held. Any thread.
  void save_update_record(const std::string& text) const;

  // The setup step sets this once, just before it starts the update loop.
  void mark_loop_started() { loop_started_.store(true); }
  bool loop_started() const { return loop_started_.load(); }

  // One update check (see updates.cpp for the steps and the outcome table).
  // Answers the state afterwards, or at once when a gate stops it; never
  // fails: problems are in the record. Blocks for the network and file work;
  // any thread but the main thread.
  UpdateInfo update_check_run(CheckMode mode);

  // A problem that forbids installing into this copy, naming `version`, or
  // none. Blocks on the file system; any thread.
  std::optional<Problem> update_precheck(const std::string& version) const;

  // Installs the staged update in place of the running copy. Answers the
  // installed version or the problem (busy, precheck, install, signature).
  // On success the record keeps `installing` and `staged` for the next start.
  // Blocks for the file work; any thread.
  std::expected<std::string, Problem> update_install_staged();

  // update_install_staged, then records `request` and asks the application to
  // exit with code 0 (when that cannot be delivered: before_relaunch, then the
  // process ends with status 0, without starting again). Any thread but the
  // main thread (the event loop must be free to end).
  std::expected<void, Problem> install_and_restart(RestartRequest request);

  // At start, before any window exists: installs a staged update when updates
  // are configured, installing by itself is allowed and nothing blocks a
  // restart; then runs before_relaunch and starts the new version (with
  // "--login" when `login` is Yes). Answers true when it did: the caller then
  // ends this process with status 0 and does nothing more. Main thread.
  enum class StartAsLogin : std::uint8_t { No, Yes };
  bool update_install_at_start(StartAsLogin login);

  // Takes the restart request (leaving none in its place) under its lock and
  // runs `step` with it while still holding the lock; `step` must not take it
  // again. Main thread, at exit.
  void with_restart_request(const std::function<void(RestartRequest)>& step);

  // The exit handler's step: holds the restart request's lock throughout.
  // After a successful install_and_restart: before_relaunch, then starts the
  // program again ("--login" only when the install came from the loop).
  // Otherwise installs a staged update when allowed and nothing blocks it,
  // without starting again. Main thread, while the event loop ends.
  void update_at_exit();

  // The path to start again: app_image for that kind when set, otherwise the
  // executable.
  fs::path relaunch_target() const;

  // The settings and the blocker, read afresh; never called with a lock held.
  UpdateSettings settings() const;
  std::optional<std::string> blocker() const;
  std::uint64_t now_ms() const;

 private:
  std::optional<std::string> staged_file_bytes(const Staged& staged) const;

  UpdatesConfig config_;
  UpdateHost host_;
  core::Guarded<UpdateRecord> record_;
  core::Guarded<UpdatePhase> phase_;
  // Held by update_at_exit across the relaunch or the install (the one lock
  // held across work); nothing else takes it while holding another lock.
  std::mutex restart_mutex_;
  RestartRequest restart_request_ = RestartRequest::none;
  std::atomic<bool> loop_started_{false};
};

// Whether the process's user may write to `path` (access test); false when the
// test fails or the path holds a NUL byte. Blocks on the file system.
bool is_writable(const fs::path& path);

// Removes what an install that was cut short between writing and renaming left
// beside the AppImage file `image` names (links followed): the plain files of
// this user named "." + its file name + ".new." and six letters or digits.
// Nothing else in that folder is touched; errors are ignored. Call it at start,
// before any install of this process can run. Blocks on the file system; any
// thread.
void remove_app_image_leftovers(const fs::path& image);

// Removes every entry of <data folder>/updates that is not a folder and is not
// named `keep`, without following links; listing and deletion errors are
// ignored. Blocks on the file system; any thread.
void updates_dir_prune(const fs::path& data_folder, const std::optional<std::string>& keep);

}  // namespace kestu::updates
