// The login item: a small file in the user's folders that makes the desktop
// start the program with "--login" when the user logs in.
//
// Two backends share one contract: `LaunchAgentBackend`, the per-user launch
// agent property list (~/Library/LaunchAgents/<identifier>.login.plist), and
// `AutostartBackend`, the XDG autostart entry
// (~/.config/autostart/<identifier>, ending in ".desktop" once) that the Linux program uses;
// `native_login_item_backend` picks this platform's one (login_item_linux.cpp).
// Reading never follows a symbolic link and never fails: whatever is not the
// program's own file is `foreign`, and writing and removing leave a foreign file
// untouched. Writes go through a fresh temporary file and a rename.
#pragma once

#include "service/login_item.h"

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

using service::LoginItemFound;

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

// The autostart folder joined with the identifier and ".desktop", that suffix
// only once ("app.kestu.desktop" gives "app.kestu.desktop"). Pure.
fs::path autostart_entry_path(const fs::path& autostart_dir, std::string_view identifier);

// The desktop entry that starts `exe` (UTF-8) with "--login": Exec holds the
// executable quoted and escaped as desktop entries require, and the key
// X-Kestu-Label holds the label. Pure.
std::string autostart_entry_text(std::string_view identifier, std::string_view exe);

// The arguments of a desktop entry's Exec value (string escapes undone, quotes
// taken apart, "%%" read as "%"); none when the value cannot be read. Pure.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view value);

// ---- the backends ----

// A login item kept in one file of one folder. Holds only its paths; no lock.
// The operations block on the file system; any thread.
class FileLoginItemBackend : public service::LoginItemBackend {
 public:
  const fs::path& folder() const { return folder_; }
  const fs::path& path() const { return path_; }

  // Finds what is at `path()`, without following a symbolic link. Never fails:
  // not a plain file, unreadable, not UTF-8, without the label or without an
  // executable is foreign.
  LoginItemFound login_item_read() const;
  // Writes the item for `exe` through a fresh temporary file and a rename,
  // making the folder when missing. Fails with "<path> is not Kestu's own
  // file" when a foreign file is in place, "this copy's path is not text" when
  // `exe` is not UTF-8, else with the system's error text.
  std::expected<void, std::string> login_item_write(const fs::path& exe) const;
  // Removes the item; succeeds at once when there is none; fails like a write
  // on a foreign file, else with the system's error text.
  std::expected<void, std::string> login_item_remove() const;

  LoginItemFound read() override { return login_item_read(); }
  std::expected<void, std::string> write(const fs::path& exe) override { return login_item_write(exe); }
  std::expected<void, std::string> remove() override { return login_item_remove(); }

 protected:
  FileLoginItemBackend(fs::path folder, fs::path file_name, std::string label);

  const std::string& label() const { return label_; }
  // The file's text for `exe` (valid UTF-8).
  virtual std::string render(std::string_view exe) const = 0;
  // What a UTF-8 file at `path()` holds: present or foreign (or absent for an
  // item the user switched off in the desktop's own settings).
  virtual LoginItemFound parse(std::string_view text) const = 0;

 private:
  fs::path folder_;
  fs::path path_;
  std::string label_;
};

// The per-user launch agent in `agents_dir` (the home's Library/LaunchAgents).
class LaunchAgentBackend final : public FileLoginItemBackend {
 public:
  LaunchAgentBackend(fs::path agents_dir, std::string_view identifier);

  service::LoginItemBackendKind kind() const override { return service::LoginItemBackendKind::launch_agent; }

 protected:
  std::string render(std::string_view exe) const override;
  LoginItemFound parse(std::string_view text) const override;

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

  service::LoginItemBackendKind kind() const override { return service::LoginItemBackendKind::autostart; }
  service::LoginItemPlaces places() const override;

 protected:
  std::string render(std::string_view exe) const override;
  LoginItemFound parse(std::string_view text) const override;

 private:
  std::string identifier_;
  std::string folder_shown_;
};

// The autostart folder the desktop reads: $XDG_CONFIG_HOME/autostart when that
// variable holds an absolute path, else <home>/.config/autostart; with the
// text messages show for it ("~/..." under the home). Pure.
struct AutostartFolder {
  fs::path path;
  std::string shown;
};
AutostartFolder autostart_folder(const fs::path& home, const std::optional<std::string>& config_home);

// The backend this platform's program uses for the user whose home is `home`.
// Reads the environment; any thread.
std::shared_ptr<FileLoginItemBackend> native_login_item_backend(const fs::path& home, std::string_view identifier);

}  // namespace kestu::app
