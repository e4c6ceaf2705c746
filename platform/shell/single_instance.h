// One running instance per user. The first process holds a lock file and
// listens on a Unix socket in a private folder; a later process finds the lock
// taken, hands its arguments and working folder over the socket, and ends.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a private folder of this
// user, otherwise in /tmp/<name>-<uid> (created with mode 0700); never in the
// abstract namespace, which any user could squat. The listener accepts only
// peers of its own user (SO_PEERCRED) and only bounded, well-formed messages.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform::shell {

// What a second start hands to the running instance.
struct SecondStart {
  std::vector<std::string> args;  // the new process's arguments, its program path first
  std::string working_folder;

  bool operator==(const SecondStart&) const = default;
};

// The largest message a second start may send, in bytes (arguments and
// working folder with their length fields).
inline constexpr std::size_t max_hand_over_bytes = 64 * 1024;

// The folder for the socket of `name`: $XDG_RUNTIME_DIR when it is a folder
// owned by this user that no one else may enter, otherwise /tmp/<name>-<uid>,
// created with mode 0700 when missing. Fails when the folder found is not
// private (another owner, wider permissions, a link). Blocks briefly.
std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view name);

class SingleInstance {
 public:
  // Runs on the instance's listener thread for each accepted second start,
  // one at a time, in the order they arrive.
  using OnSecondStart = std::function<void(SecondStart start)>;

  struct Acquired {
    // The running instance, listening; empty when another instance was
    // running and took this start over (this process should end now).
    std::unique_ptr<SingleInstance> instance;
    bool handed_over() const { return instance == nullptr; }
  };

  // Becomes the running instance of `name` in `folder` (by default
  // private_runtime_folder(name)), taking over a stale socket left by an
  // instance that ended; or hands `self` to the running instance. Fails when
  // the folder is not private, the socket cannot be made, or the running
  // instance does not confirm the hand-over. Blocks at most a few seconds.
  static std::expected<Acquired, std::string> acquire(std::string_view name, const SecondStart& self,
                                                      OnSecondStart on_second_start,
                                                      std::optional<std::filesystem::path> folder = std::nullopt);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening, removes the socket and frees the lock, so that a new
  // process (the program starting itself again after an update) becomes the
  // running instance. Waits for a hand-over in progress. Safe to call again.
  void release();

  const std::filesystem::path& socket_path() const;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The message a second start sends, as written on the socket (a 4-byte
// big-endian length, then the argument count, each argument and the working
// folder, each with a 4-byte length). Fails when it would exceed
// max_hand_over_bytes. Pure.
std::expected<std::string, std::string> encode_second_start(const SecondStart& start);

// Reads the body that follows the length field; none when it is malformed
// (lengths past the end, trailing bytes). Pure.
std::optional<SecondStart> decode_second_start(std::string_view body);

}  // namespace kestu::platform::shell
