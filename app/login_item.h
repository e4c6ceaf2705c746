// The login item: a small file in the user's folders that makes the desktop
// start the program with "--login" when the user logs in.
//
// Two backends share one contract: `LaunchAgentBackend`, the per-user launch
// agent property list (~/Library/LaunchAgents/<identifier>.login.plist), and
// `AutostartBackend`, the XDG autostart entry
// (~/.config/autostart/<identifier>.desktop) that the Linux program uses;
// `native_login_item_backend` picks this platform's one (login_item_linux.cpp).
// Reading never follows a symbolic link and never fails: whatever is not the
// program's own file is `foreign`, and writing and removing leave a foreign file
// untouched. Writes go through a fresh temporary file and a rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::app {

namespace fs = std::filesystem;

// What reading the login item found.
struct LoginPlistState {
  enum class Kind : std::uint8_t {
    absent,   // there is no file
    foreign,  // something else is in its place: not a plain file, unreadable, not UTF-8,
              // without the right label or without program arguments
    present,  // the file is ours
  };
  Kind kind = Kind::absent;
  std::string exe;  // present: the first program argument, the executable it starts

  bool operator==(const LoginPlistState&) const = default;
};

// The label of the login item: the application identifier and ".login".
std::string login_item_label(std::string_view identifier);

// ---- launch agent ----

// The LaunchAgents folder joined with the label and ".plist". Pure.
fs::path login_plist_path(const fs::path& agents_dir, std::string_view identifier);

// The 23 lines of the launch agent that starts `exe` (UTF-8) with "--login";
// "&", "<" and ">" of `exe` are escaped, nothing else. Pure.
std::string login_plist_text(std::string_view identifier, std::string_view exe);

// The unescaped text of the first <string> at or after the first
// "<key>" + key + "</key>", or none. Pure.
std::optional<std::string> plist_string_after_key(std::string_view text, std::string_view key);

// ---- autostart entry ----

// The autostart folder joined with the identifier and ".desktop". Pure.
fs::path autostart_entry_path(const fs::path& autostart_dir, std::string_view identifier);

// The desktop entry that starts `exe` (UTF-8) with "--login": Exec holds the
// executable quoted and escaped as desktop entries require, and the key
// X-Kestu-Label holds the label. Pure.
std::string autostart_entry_text(std::string_view identifier, std::string_view exe);

// The arguments of a desktop entry's Exec value (string escapes undone, quotes
// taken apart, "%%" read as "%"); none when the value cannot be read. Pure.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view value);

// ---- the backends ----

// A login item kept in one file of one folder. Holds only its paths and texts;
// no lock. The operations block on the file system; any thread.
class FileLoginItemBackend {
 public:
  virtual ~FileLoginItemBackend() = default;

  const fs::path& folder() const { return folder_; }
  const fs::path& path() const { return path_; }

  // Finds what is at `path()`, without following a symbolic link. Never fails.
  LoginPlistState login_item_read() const;
  // Writes the item for `exe` through a fresh temporary file and a rename,
  // making the folder when missing. Fails with "<path> is not Kestu's own
  // file" when a foreign file is in place, "this copy's path is not text" when
  // `exe` is not UTF-8, else with the system's error text.
  std::expected<void, std::string> login_item_write(const fs::path& exe) const;
  // Removes the item; succeeds at once when there is none; fails like a write
  // on a foreign file, else with the system's error text.
  std::expected<void, std::string> login_item_remove() const;

  // The messages of the login item's error state, naming this backend's folder
  // and the place of the desktop's own login-item settings.
  std::string foreign_message() const;
  std::string add_failed_message(std::string_view error) const;
  std::string remove_failed_message(std::string_view error) const;

 protected:
  FileLoginItemBackend(fs::path folder, fs::path file_name, std::string label, std::string folder_shown,
                       std::string settings_shown);

  const std::string& label() const { return label_; }
  // The file's text for `exe` (valid UTF-8).
  virtual std::string render(std::string_view exe) const = 0;
  // What a UTF-8 file at `path()` holds: present or foreign (or absent for an
  // item the user switched off in the desktop's own settings).
  virtual LoginPlistState parse(std::string_view text) const = 0;

 private:
  fs::path folder_;
  fs::path path_;
  std::string label_;
  std::string folder_shown_;    // "~/Library/LaunchAgents"
  std::string settings_shown_;  // "System Settings › General › Login Items"
};

// The per-user launch agent in `agents_dir` (the home's Library/LaunchAgents).
class LaunchAgentBackend final : public FileLoginItemBackend {
 public:
  LaunchAgentBackend(fs::path agents_dir, std::string_view identifier);

 protected:
  std::string render(std::string_view exe) const override;
  LoginPlistState parse(std::string_view text) const override;

 private:
  std::string identifier_;
};

// The XDG autostart entry in `autostart_dir`, shown in messages as
// `folder_shown` ("~/.config/autostart"). An entry of ours that the desktop's
// startup-apps settings switched off (Hidden=true, or
// X-GNOME-Autostart-enabled=false) reads as absent: it no longer starts.
class AutostartBackend final : public FileLoginItemBackend {
 public:
  AutostartBackend(fs::path autostart_dir, std::string_view identifier, std::string folder_shown);

 protected:
  std::string render(std::string_view exe) const override;
  LoginPlistState parse(std::string_view text) const override;

 private:
  std::string identifier_;
};

// The autostart folder the desktop reads: $XDG_CONFIG_HOME/autostart when that
// variable holds an absolute path, else <home>/.config/autostart; with the
// text messages show for it ("~/..." under the home). Pure but for `config_home`.
struct AutostartFolder {
  fs::path path;
  std::string shown;
};
AutostartFolder autostart_folder(const fs::path& home, const std::optional<std::string>& config_home);

// The backend this platform's program uses for the user whose home is `home`.
// Reads the environment; any thread.
std::unique_ptr<FileLoginItemBackend> native_login_item_backend(const fs::path& home, std::string_view identifier);

}  // namespace kestu::app
