#include "apply/remove_tree.h"

#include "apply/walk.h"
#include "platform/dir_listing.h"
#include "scanner/list.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace kestu::apply {

namespace {

// Folders kept open at once by one walk; deeper ones reopen their parent
// through "..", so a tree of any depth needs no more descriptors than this.
constexpr std::size_t kOpenLevels = 64;

constexpr const char* kMovedDuringDelete = "a folder moved while it was deleted";

enum class Pass : std::uint8_t { Check, Delete, Permit };

TreeError system_error(int number) {
  return {scanner::io_error_text({number, std::system_category()}), number == EACCES || number == EPERM};
}

TreeError system_error(const std::error_code& error) {
  return {scanner::io_error_text(error),
          error == std::errc::permission_denied || error == std::errc::operation_not_permitted};
}

struct Identity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// One open folder of the walk.
struct Level {
  int fd = -1;  // -1 while closed to save descriptors (reopened through "..")
  Identity id;
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
  std::string name;  // its name in its parent
};

// Opens the folder `name` of `dirfd` for listing, never through a link, and
// checks on the descriptor that it is a folder on `device` with nothing
// mounted on it. The Permit pass adds 0700 to it first (an unreadable folder
// can then be listed); a failure to add it is passed over.
std::expected<Level, TreeError> open_folder(int dirfd, const char* name, std::uint64_t device, Pass pass) {
  const int path_fd = ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (path_fd < 0) return std::unexpected(system_error(errno == ELOOP ? ENOTDIR : errno));
  struct statx st;
  if (::statx(path_fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MODE | STATX_INO, &st) != 0) {
    const int failed = errno;
    ::close(path_fd);
    return std::unexpected(system_error(failed));
  }
  const Identity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  const bool mount_root =
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  if (!S_ISDIR(st.stx_mode)) {
    ::close(path_fd);
    return std::unexpected(system_error(ENOTDIR));
  }
  if (id.dev != device || mount_root) {
    ::close(path_fd);
    return std::unexpected(TreeError{MOUNTED_INSIDE});
  }
  if (pass == Pass::Permit) {
    // The descriptor names the checked folder itself; its /proc name reaches
    // exactly that folder, whatever happens to the name meanwhile.
    const std::string self = fmt::format("/proc/self/fd/{}", path_fd);
    (void)::chmod(self.c_str(), (st.stx_mode & 07777) | 0700);
  }
  const int fd = ::openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int failed = errno;
  ::close(path_fd);
  if (fd < 0) return std::unexpected(system_error(failed));
  auto listing = platform::list_dir_bulk(fd, true);
  if (!listing) {
    ::close(fd);
    return std::unexpected(system_error(listing.error()));
  }
  return Level{.fd = fd, .id = id, .entries = std::move(*listing), .next = 0, .name = name};
}

// Reopens the parent of the open folder `child_fd` through "..", which must be
// the folder `parent` was.
std::expected<int, TreeError> reopen_parent(int child_fd, const Identity& parent) {
  const int fd = ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || Identity{static_cast<std::uint64_t>(st.st_dev), st.st_ino} != parent) {
    ::close(fd);
    return std::unexpected(TreeError{kMovedDuringDelete});
  }
  return fd;
}

// Closes every descriptor still open when the walk ends.
struct Stack {
  std::vector<Level> levels;
  ~Stack() {
    for (const Level& level : levels)
      if (level.fd >= 0) ::close(level.fd);
  }
};

// The one walk behind the three passes, depth first over open folders.
// Check and Delete stop at the first error; Permit passes over what fails.
std::expected<void, TreeError> walk_tree(const fs::path& top, std::uint64_t device, Pass pass) {
  if (top.native().find('\0') != std::string::npos) return std::unexpected(system_error(EINVAL));
  const bool permit = pass == Pass::Permit;
  Stack stack;
  auto root = open_folder(AT_FDCWD, top.c_str(), device, pass);
  if (!root) {
    if (permit) return {};
    return std::unexpected(std::move(root.error()));
  }
  stack.levels.push_back(std::move(*root));
  while (!stack.levels.empty()) {
    Level& level = stack.levels.back();
    if (level.next < level.entries.size()) {
      const platform::DirEntry& entry = level.entries[level.next++];
      if (entry.device != device || entry.mount_point) {
        if (permit) continue;
        return std::unexpected(TreeError{MOUNTED_INSIDE});
      }
      if (entry.kind == platform::EntryKind::folder) {
        auto child = open_folder(level.fd, entry.name.c_str(), device, pass);
        if (!child) {
          if (permit) continue;
          return std::unexpected(std::move(child.error()));
        }
        stack.levels.push_back(std::move(*child));
        if (stack.levels.size() > kOpenLevels) {
          Level& far = stack.levels[stack.levels.size() - 1 - kOpenLevels];
          ::close(far.fd);
          far.fd = -1;
        }
      } else if (pass == Pass::Delete && ::unlinkat(level.fd, entry.name.c_str(), 0) != 0) {
        return std::unexpected(system_error(errno));
      }
      continue;
    }
    // Everything in this folder is done: leave it, and delete it from its parent.
    if (stack.levels.size() == 1) {
      ::close(level.fd);
      stack.levels.pop_back();
      if (pass == Pass::Delete && ::rmdir(top.c_str()) != 0) return std::unexpected(system_error(errno));
      break;
    }
    Level& parent = stack.levels[stack.levels.size() - 2];
    if (parent.fd < 0) {
      auto reopened = reopen_parent(level.fd, parent.id);
      if (!reopened) {
        if (permit) return {};
        return std::unexpected(std::move(reopened.error()));
      }
      parent.fd = *reopened;
    }
    const std::string name = std::move(level.name);
    ::close(level.fd);
    stack.levels.pop_back();
    if (pass == Pass::Delete && ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0)
      return std::unexpected(system_error(errno));
  }
  return {};
}

}  // namespace

std::expected<void, TreeError> check_tree_same_disk(const fs::path& folder, std::uint64_t device) {
  auto fingerprint = item_fingerprint(folder);
  if (!fingerprint) return std::unexpected(TreeError{std::move(fingerprint.error())});
  if (fingerprint->dev != device) return std::unexpected(TreeError{MOUNTED_INSIDE});
  return walk_tree(folder, device, Pass::Check);
}

std::expected<void, TreeError> delete_tree_same_disk(const fs::path& folder, std::uint64_t device) {
  return walk_tree(folder, device, Pass::Delete);
}

std::expected<void, TreeError> remove_tree_same_disk(const fs::path& folder, std::uint64_t device) {
  if (auto checked = check_tree_same_disk(folder, device); !checked) return checked;
  return delete_tree_same_disk(folder, device);
}

void make_deletable(const fs::path& path, std::uint64_t device) { (void)walk_tree(path, device, Pass::Permit); }

}  // namespace kestu::apply
