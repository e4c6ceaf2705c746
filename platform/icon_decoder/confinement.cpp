#include "platform/icon_decoder/confinement.h"

#include "platform/app_icons.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestu::platform {

namespace {

constexpr rlim_t memory_limit = 256ull << 20;
constexpr rlim_t open_files = 16;
// Landlock's right to truncate a file (its third version); newer than this
// system's kernel headers.
constexpr std::uint64_t landlock_truncate = 1ULL << 14;

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  const struct rlimit value { soft, hard };
  return ::setrlimit(resource, &value) == 0;
}

// What decoding reads after the confinement: the libraries the loaders pull
// in, the loaders, the fonts and their configuration and caches, and the
// locale aliases the C library reads on the way (where
// /usr/share/locale/locale.alias leads).
constexpr std::array<const char*, 9> readable_system_paths{"/usr",
                                                           "/lib",
                                                           "/lib32",
                                                           "/lib64",
                                                           "/libx32",
                                                           "/etc/ld.so.cache",
                                                           "/etc/fonts",
                                                           "/var/cache/fontconfig",
                                                           "/etc/locale.alias"};

std::vector<std::string> readable_paths() {
  std::vector<std::string> paths(readable_system_paths.begin(), readable_system_paths.end());
  // What the program passes to the helper names paths of its own libraries,
  // loaders or fonts: those are read too.
  for (const std::string_view name : icon_decoder_environment) {
    const char* value = std::getenv(std::string(name).c_str());
    for (std::string_view rest = value != nullptr ? value : ""; !rest.empty();) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (entry.starts_with('/')) paths.emplace_back(entry);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return paths;
}

std::string because(std::string_view what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// Landlock: no file written, created, removed or run anywhere, files read only
// from readable_paths(). None when it holds; otherwise why not.
std::optional<std::string> limit_files() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  const std::string_view unlimited = "no Landlock: every file stays readable, and may be overwritten (not grown)";
  if (abi < 1) return because(unlimited, errno);
  constexpr std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = read | LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                           LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                           LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                           LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) attr.handled_access_fs |= landlock_truncate;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return because(unlimited, errno);
  for (const std::string& path : readable_paths()) {
    // A path this system lacks is passed over.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    struct landlock_path_beneath_attr rule {};
    rule.allowed_access = folder ? read : LANDLOCK_ACCESS_FS_READ_FILE;
    rule.parent_fd = fd;
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
  }
  const long restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0);
  const int error = errno;
  ::close(ruleset);
  if (restricted != 0) return because(unlimited, error);
  return std::nullopt;
}

// A seccomp filter refusing the system calls that reach other processes,
// programs or the network. None when it holds; otherwise why not.
std::optional<std::string> refuse_system_calls() {
  const std::string_view unrefused = "no seccomp filter: sockets, other programs and new processes are not refused";
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return because(unrefused, ENOMEM);
  struct Refusal {
    int call;
    int error;
  };
  const Refusal refusals[] = {
      {SCMP_SYS(socket), EPERM},
      {SCMP_SYS(socketpair), EPERM},
      {SCMP_SYS(connect), EPERM},
      {SCMP_SYS(bind), EPERM},
      {SCMP_SYS(listen), EPERM},
      {SCMP_SYS(accept), EPERM},
      {SCMP_SYS(accept4), EPERM},
      {SCMP_SYS(execve), EPERM},
      {SCMP_SYS(execveat), EPERM},
      {SCMP_SYS(fork), EPERM},
      {SCMP_SYS(vfork), EPERM},
      {SCMP_SYS(ptrace), EPERM},
      {SCMP_SYS(process_vm_readv), EPERM},
      {SCMP_SYS(process_vm_writev), EPERM},
      // Its flags lie in memory, out of the filter's sight: "not here" makes
      // the C library start threads with clone, whose flags it sees.
      {SCMP_SYS(clone3), ENOSYS},
      {SCMP_SYS(io_uring_setup), ENOSYS},
      {SCMP_SYS(io_uring_enter), ENOSYS},
      {SCMP_SYS(io_uring_register), ENOSYS},
  };
  // The kernel's own error, not libseccomp's summary of it, for the reason.
  int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
  for (const Refusal& refusal : refusals)
    // A negative number: a call this architecture does not have.
    if (rc == 0 && refusal.call >= 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(refusal.error), refusal.call, 0);
  // clone's flags are its first argument (on the architectures this runs on;
  // s390 has them second): a new thread is allowed, a new process is not.
  if (rc == 0)
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  if (rc == 0) rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
  if (rc != 0) return because(unrefused, -rc);
  return std::nullopt;
}

}  // namespace

DecoderConfinement confine_decoder(pid_t parent) {
  DecoderConfinement confinement;
  // Ended with its parent, before anything else; a parent that ended before
  // this (the helper is then another process's child) ends it here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent) return confinement;
  ::close_range(3, ~0U, 0);
  // A write past the file size limit fails rather than ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // One allocation arena: each arena reserves its own 64 MiB of address space.
  ::mallopt(M_ARENA_MAX, 1);
  const auto cpu_seconds = static_cast<rlim_t>(icon_decoder_cpu_limit.count());
  if (!set_limit(RLIMIT_AS, memory_limit, memory_limit) || !set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1) ||
      !set_limit(RLIMIT_FSIZE, 0, 0) || !set_limit(RLIMIT_NOFILE, open_files, open_files) ||
      !set_limit(RLIMIT_CORE, 0, 0))
    return confinement;
  if (::chdir("/") != 0) return confinement;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return confinement;
  if (auto missing = limit_files()) confinement.missing.push_back(std::move(*missing));
  if (auto missing = refuse_system_calls()) confinement.missing.push_back(std::move(*missing));
  confinement.confined = true;
  return confinement;
}

}  // namespace kestu::platform
