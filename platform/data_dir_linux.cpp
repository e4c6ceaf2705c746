/*
 * Finds the home and data folders from the environment, falling back to the user database for the
 * home, and closes a data folder to other users. The lookups only build paths; keep_folder_private
 * is the one that touches the folder, working through a single descriptor where it can so that the
 * check and the mode change concern the same folder.
 */
#include "platform/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

namespace kestu::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; 16384 bytes then serve.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> app_data_folder(std::string_view identifier) {
  if (auto base = absolute_env("XDG_DATA_HOME")) return *base / identifier;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / identifier;
}

std::expected<void, std::string> keep_folder_private(const std::filesystem::path& folder) {
  // The folder itself, or the one a link names: the program's files go there.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  // A folder its owner can't read fails to open but can still be examined by path.
  if (fd < 0 ? ::stat(folder.c_str(), &st) != 0 : ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return {};  // missing (or a link to nothing): each writer makes its folders private
  }
  std::expected<void, std::string> kept;
  if (!S_ISDIR(st.st_mode)) {
    // Not a folder: the writers answer that themselves.
  } else if (st.st_uid != ::geteuid()) {
    kept = std::unexpected("Kestu can't use its data folder " + folder.string() + ": it belongs to another user.");
  } else if ((st.st_mode & 077) != 0) {
    // For example, 02755 becomes 02700.
    const mode_t tight = st.st_mode & 07700;
    const int changed = fd >= 0 ? ::fchmod(fd, tight) : ::chmod(folder.c_str(), tight);
    // A failed change is tolerated when others can only read: 0755 passes, 0775 is refused.
    if (changed != 0 && (st.st_mode & 022) != 0) {
      kept = std::unexpected("Kestu can't use its data folder " + folder.string() +
                             ": other users can change what is in it, and it could not be made private.");
    }
  }
  if (fd >= 0) ::close(fd);
  return kept;
}

}  // namespace kestu::platform
