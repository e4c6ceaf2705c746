#include "platform/user_dirs.h"

#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestu::platform {

namespace fs = std::filesystem;

namespace {

// user-dirs.dirs is a few hundred bytes; a far larger file is not one.
constexpr std::streamsize user_dirs_limit = 64 * 1024;

fs::path env_folder(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return fs::path(value);
  return fallback;
}

std::optional<std::string_view> key_of(std::string_view english) {
  if (english == "Desktop") return "XDG_DESKTOP_DIR";
  if (english == "Downloads") return "XDG_DOWNLOAD_DIR";
  if (english == "Documents") return "XDG_DOCUMENTS_DIR";
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of one line as a path: "$HOME/x" below the home folder, "/x" as
// it stands; none for anything else. The shell-style quoting the file uses
// allows backslash escapes inside the double quotes.
std::optional<fs::path> line_folder(std::string_view value, const fs::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text.push_back(value[i]);
  }
  if (text.find('\0') != std::string::npos) return std::nullopt;
  constexpr std::string_view home_var = "$HOME";
  if (text.starts_with(home_var)) {
    std::string_view rest = std::string_view(text).substr(home_var.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty()) return home;
    return home / fs::path(std::string(rest));
  }
  if (text.starts_with('/')) return fs::path(text);
  return std::nullopt;
}

// Whether `folder` is the home folder under any spelling, or through a link:
// tidying it as the desktop would move the user's own files about.
bool names_home(const fs::path& folder, const fs::path& home) {
  if (path_equal(folder.lexically_normal(), home.lexically_normal())) return true;
  struct stat a {
  }, b{};
  return ::stat(folder.c_str(), &a) == 0 && ::stat(home.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The absolute entries of the colon-separated list in the variable, in
// order; `fallback` when it has none.
std::vector<fs::path> env_folders(const char* name, std::vector<fs::path> fallback) {
  std::vector<fs::path> folders;
  if (const char* dirs = std::getenv(name); dirs != nullptr) {
    std::string_view rest(dirs);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (part.starts_with('/')) folders.emplace_back(std::string(part));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (folders.empty()) return fallback;
  return folders;
}

}  // namespace

std::vector<fs::path> system_data_folders() { return env_folders("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}); }

std::vector<fs::path> system_config_folders() { return env_folders("XDG_CONFIG_DIRS", {"/etc/xdg"}); }

fs::path user_cache_folder(const fs::path& home) { return env_folder("XDG_CACHE_HOME", home / ".cache"); }

fs::path user_data_folder(const fs::path& home) { return env_folder("XDG_DATA_HOME", home / ".local/share"); }

fs::path user_config_folder(const fs::path& home) { return env_folder("XDG_CONFIG_HOME", home / ".config"); }

std::optional<fs::path> user_folder(const fs::path& home, std::string_view english) {
  const auto key = key_of(english);
  if (!key) return std::nullopt;
  const fs::path fallback = home / fs::path(std::string(english));
  const fs::path list = user_config_folder(home) / "user-dirs.dirs";
  auto unless_home = [&](fs::path folder) -> std::optional<fs::path> {
    if (names_home(folder, home)) return std::nullopt;
    return folder;
  };
  std::ifstream in(list);
  if (!in) return unless_home(fallback);
  std::string line;
  std::streamsize read = 0;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    read += static_cast<std::streamsize>(line.size()) + 1;
    if (read > user_dirs_limit) return unless_home(fallback);
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || trim(text.substr(0, eq)) != *key) continue;
    found = line_folder(trim(text.substr(eq + 1)), home);
    if (!found) return unless_home(fallback);  // a line this reader cannot follow changes nothing
  }
  if (!found) return unless_home(fallback);
  return unless_home(*found);
}

}  // namespace kestu::platform
