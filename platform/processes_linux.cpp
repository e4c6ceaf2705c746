/*
 * Walks /proc with plain system calls to list what other processes run and hold open.
 * read_process_snapshot takes each numeric entry, names it through name_from, then follows its
 * exe, cwd and fd links. process_name uses name_from as well, so this program's name and the
 * others' are formed alike and can be compared. A process can end between two steps, so a failed
 * read leaves out that piece and the walk goes on.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace kestu::platform {

namespace {

// A shorter comm is whole; one of this length may have been cut.
constexpr std::size_t system_name_bytes = 15;

// The bytes of a small /proc file (up to 4 KiB), or empty.
std::string read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string bytes(4096, '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

// The target of a link, or none.
bool read_link(int dirfd, const char* name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(dirfd, name, buffer, sizeof buffer);
  // readlinkat adds no NUL and cuts without an error, so a result that fills the buffer may be
  // incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string name_from(const std::string& proc) {
  std::string comm = read_small(proc + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm.size() < system_name_bytes) return comm;
  // The system kept only the first bytes: look for the whole name.
  std::string exe;
  if (read_link(AT_FDCWD, (proc + "/exe").c_str(), exe)) {
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    const std::string_view base = base_name(exe);
    // The prefix test turns down an unrelated file, for example when exe is the interpreter of a
    // script; the first argument is tried next.
    if (base.starts_with(comm)) return std::string(base);
  }
  const std::string cmdline = read_small(proc + "/cmdline");
  const std::string_view first = std::string_view(cmdline).substr(0, cmdline.find('\0'));
  const std::string_view base = base_name(first);
  if (base.starts_with(comm)) return std::string(base);
  return comm;
}

}  // namespace

std::string process_name(int pid) { return name_from(pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid)); }

ProcessSnapshot read_process_snapshot() {
  ProcessSnapshot snapshot;
  const pid_t own = ::getpid();
  const std::string own_name = process_name(0);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return snapshot;
  while (const dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (end == d->d_name || *end != '\0' || pid <= 0 || pid == own) continue;
    const std::string base = std::string("/proc/") + d->d_name;
    const std::string name = name_from(base);
    // An empty own name must match nothing, or every process whose name could not be read would be
    // left out with it.
    if (!own_name.empty() && name == own_name) continue;
    std::string target;
    if (read_link(AT_FDCWD, (base + "/exe").c_str(), target)) snapshot.executables.push_back({name, target});
    if (read_link(AT_FDCWD, (base + "/cwd").c_str(), target)) snapshot.open_paths.push_back({name, target, true});
    const int fd_dir = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) continue;
    // On success the stream owns fd_dir and closedir closes it; only after a failure must it be
    // closed by hand.
    DIR* fds = ::fdopendir(fd_dir);
    if (fds == nullptr) {
      ::close(fd_dir);
      continue;
    }
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      // Only descriptors that name a path; pipes, sockets and the like do not.
      if (read_link(fd_dir, f->d_name, target) && target.front() == '/')
        snapshot.open_paths.push_back({name, target, false});
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return snapshot;
}

}  // namespace kestu::platform
