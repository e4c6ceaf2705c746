// What the commands use of the self-update service, behind an interface the
// update subsystem fills; until it is wired, `NoUpdates` stands in (nothing is
// ever configured, checked or staged).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kestu::commands {

// A problem of the last check or install.
struct UpdateProblem {
  std::string kind;  // "offline", "install", ...
  std::string message;
  std::optional<std::string> version;
};

// The staged update.
struct ReadyUpdate {
  std::string version;
  std::string notes;
};

// The update state the page and the panel show.
struct UpdateInfo {
  bool configured = false;
  std::string version;
  std::string notes;
  std::string phase = "idle";  // idle, checking, downloading, installing
  std::uint64_t last_check_ms = 0;
  std::string result = "never";  // never, current, ready, failed
  std::optional<ReadyUpdate> ready;
  std::optional<UpdateProblem> problem;
};

// Compact JSON: configured, version, notes, phase, lastCheckMs, result, ready
// ({version, notes} or null), problem ({kind, message, version} or null). Pure.
std::string update_info_serialize(const UpdateInfo& info);

// Who asked for a check.
enum class CheckMode { Scheduled, WindowOpen, User };

// Whether the program starts again with the login argument after an install.
enum class StartWithLogin { No, Yes };

class Updates {
 public:
  virtual ~Updates() = default;
  // The current state; takes the service's own locks briefly. Any thread.
  virtual UpdateInfo update_info() = 0;
  // Runs one check and returns the resulting state; problems are in it, never
  // failures. Blocks the calling thread for the check. Any thread.
  virtual UpdateInfo update_check_run(CheckMode mode) = 0;
  // Installs the staged update and asks the program to exit; the problem's
  // message on failure ("No update is waiting."). Blocks for the install.
  virtual std::expected<void, UpdateProblem> install_and_restart(StartWithLogin login) = 0;
};

// The stand-in: not configured, never checked, nothing staged.
class NoUpdates final : public Updates {
 public:
  UpdateInfo update_info() override;
  UpdateInfo update_check_run(CheckMode mode) override;
  std::expected<void, UpdateProblem> install_and_restart(StartWithLogin login) override;
};

}  // namespace kestu::commands
