// The login item as the scan service sees it: the backend that reads, writes
// and removes it (the launch-agent and autostart backends live with the
// application; a test backend that touches nothing is here), the messages of
// its error state, and the state last found.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestu::service {

namespace fs = std::filesystem;

enum class LoginItemState : std::uint8_t {
  on = 0,
  off = 1,
  needs_move = 2,
  removed_outside = 3,
  stand_in = 4,
  unavailable = 5,
  error = 6,
};

// "on", "off", "needs_move", "removed_outside", "stand_in", "unavailable", "error".
std::string_view login_item_state_word(LoginItemState state);

struct LoginItemInfo {
  LoginItemState state = LoginItemState::off;
  std::optional<std::string> message;  // only with error

  bool operator==(const LoginItemInfo&) const = default;
};

// What reading the login item found.
struct LoginItemFound {
  enum class Kind : std::uint8_t { absent, foreign, present };
  Kind kind = Kind::absent;
  fs::path exe;  // present: the executable the item starts
};

enum class LoginItemBackendKind : std::uint8_t { launch_agent, autostart, test };

// Where the messages of the error state send the user: the folder that holds
// the login item and the desktop's own settings for login items. The defaults
// are the launch agent's.
struct LoginItemPlaces {
  std::string folder = "~/Library/LaunchAgents";
  std::string settings = "System Settings › General › Login Items";
};

// "Couldn't change the login item: something that is not Kestu's is in its
// place in {folder}."
std::string login_item_foreign_message(const LoginItemPlaces& places);
// "Couldn't add the login item: {error}. Kestu won't open at login until this works."
std::string login_item_add_message(std::string_view error);
// "Couldn't remove the login item: {error}. Remove it in {settings}."
std::string login_item_remove_message(const LoginItemPlaces& places, std::string_view error);

// Reads, writes and removes the per-user login item. Implementations block on
// the file system; any thread. A failure is the error text that the messages
// above put in their place.
class LoginItemBackend {
 public:
  virtual ~LoginItemBackend() = default;
  virtual LoginItemBackendKind kind() const = 0;
  virtual LoginItemPlaces places() const { return {}; }
  virtual LoginItemFound read() = 0;
  virtual std::expected<void, std::string> write(const fs::path& exe) = 0;
  virtual std::expected<void, std::string> remove() = 0;
};

// The backend of test runs: reads absent, writes and removes nothing.
class TestLoginItemBackend final : public LoginItemBackend {
 public:
  LoginItemBackendKind kind() const override { return LoginItemBackendKind::test; }
  LoginItemFound read() override { return {}; }
  std::expected<void, std::string> write(const fs::path&) override { return {}; }
  std::expected<void, std::string> remove() override { return {}; }
};

}  // namespace kestu::service
