#include "platform/icon_decoder/confinement.h"

#include "platform/app_icons.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace kestu::platform {

namespace {

constexpr rlim_t memory_limit = 256ull << 20;
constexpr rlim_t open_files = 16;
// Landlock's right to truncate a file (its third version); newer than this
// system's kernel headers.
constexpr std::uint64_t landlock_truncate = 1ULL << 14;
// A file's mode changed, with flags (Linux 6.6); newer than this system's
// kernel headers. Negative: unknown here, passed over.
#if defined(__NR_fchmodat2)
constexpr int fchmodat2_call = __NR_fchmodat2;
#elif defined(__x86_64__)
constexpr int fchmodat2_call = 452;
#else
constexpr int fchmodat2_call = -1;
#endif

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
  const std::string_view unlimited = "no Landlock";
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

// Writes `text` to the file at `path`, opened to write only; true when all of
// it was written.
bool write_whole(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

// The flags of the mount that holds `path` that a mount namespace of a user
// may not drop from a bind mount of it (read-only is added to them).
unsigned long locked_mount_flags(const char* path) {
  struct statvfs st {};
  if (::statvfs(path, &st) != 0) return 0;
  unsigned long flags = 0;
  for (const auto& [kept, as] : {std::pair{ST_NOSUID, MS_NOSUID}, std::pair{ST_NODEV, MS_NODEV},
                                 std::pair{ST_NOEXEC, MS_NOEXEC}, std::pair{ST_NOATIME, MS_NOATIME},
                                 std::pair{ST_NODIRATIME, MS_NODIRATIME}, std::pair{ST_RELATIME, MS_RELATIME}})
    if ((st.f_flag & kept) != 0) flags |= as;
  return flags;
}

// Creates the folders of `path` below the folder `under` (which exists).
void make_folders(const std::string& under, std::string_view path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    ::mkdir((under + std::string(path.substr(0, slash))).c_str(), 0755);
}

// Without Landlock: the same reach for reading through namespaces, as the
// desktop's sandboxed image loaders do. In new user and mount namespaces (its
// own user mapped to itself), the root becomes a new empty file system that
// holds only readable_paths(), each bound read-only at its own path: no
// /proc (no other process, its descriptors, environment or memory), no /dev
// (no terminal), no home. None when it holds; otherwise why not (the process
// then keeps the system's root). Needs a process of one thread and
// descriptors to spare.
std::optional<std::string> isolate_files() {
  const std::string_view unisolated = "no user namespaces";
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return because(unisolated, errno);
  // Kernels before 3.19 have no setgroups switch; the map then needs none.
  write_whole("/proc/self/setgroups", "deny");
  if (!write_whole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !write_whole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
    return because(unisolated, errno);
  // Nothing mounted here reaches the system's mount namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return because(unisolated, errno);
  // Each path is held open before the new root covers /tmp, where one may lie.
  std::vector<std::pair<std::string, int>> held;
  for (const std::string& path : readable_paths()) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) held.emplace_back(path, fd);
  }
  const std::string root = "/tmp";
  const bool mounted =
      ::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0755") == 0;
  const int error = mounted ? 0 : errno;
  bool built = mounted;
  for (const auto& [path, fd] : held) {
    if (built) {
      // A path this root cannot hold is passed over, as Landlock passes over
      // a path the system lacks.
      struct stat st {};
      const std::string at = root + path;
      make_folders(root, path);
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        ::mkdir(at.c_str(), 0755);
      else
        ::close(::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      const std::string source = "/proc/self/fd/" + std::to_string(fd);
      if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
          ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | locked_mount_flags(at.c_str()),
                  nullptr) != 0)
        ::umount2(at.c_str(), MNT_DETACH);
    }
    ::close(fd);
  }
  const std::string old_root = root + "/.old";
  built = built && ::mkdir(old_root.c_str(), 0700) == 0 &&
          ::syscall(SYS_pivot_root, root.c_str(), old_root.c_str()) == 0 && ::chdir("/") == 0;
  if (!built) {
    const int why = error != 0 ? error : errno;
    // The system's /tmp back, as it was.
    if (mounted) ::umount2(root.c_str(), MNT_DETACH);
    return because(unisolated, why);
  }
  if (::umount2("/.old", MNT_DETACH) != 0 || ::rmdir("/.old") != 0 ||
      ::mount(nullptr, "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return because(unisolated, errno);
  // No capability left in its own user namespace.
  struct __user_cap_header_struct header {
    _LINUX_CAPABILITY_VERSION_3, 0
  };
  std::array<struct __user_cap_data_struct, 2> none{};
  if (::syscall(SYS_capset, &header, none.data()) != 0) return because(unisolated, errno);
  return std::nullopt;
}

// Writes "kestu-icon: system call <n> is not one decoding makes" on standard
// error and ends the process with SIGSYS: what the filter's trap leads to.
// Async-signal-safe: it runs where the refused call was made, perhaps inside
// the allocator. SA_RESETHAND has put back the default action, so the signal
// it sends itself ends the whole process.
void on_refused_call(int, siginfo_t* info, void*) {
  char line[96] = "kestu-icon: system call ";
  std::size_t length = std::strlen(line);
  char digits[16];
  std::size_t count = 0;
  for (unsigned number = static_cast<unsigned>(info->si_syscall); count == 0 || number > 0; number /= 10)
    digits[count++] = static_cast<char>('0' + number % 10);
  while (count > 0) line[length++] = digits[--count];
  constexpr std::string_view rest = " is not one decoding makes\n";
  rest.copy(line + length, rest.size());
  length += rest.size();
  [[maybe_unused]] const ssize_t written = ::write(2, line, length);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGSYS);
}

// The seccomp filter: the system calls decoding makes, taken from traces of
// this helper over a system's theme icons (PNGs, SVGs, SVGs with text in
// several scripts, so fonts), run as an ordinary user beside hundreds of font
// faces and a font cache out of date in a folder the user may not write, and
// the calls other versions of the C library make instead of these (each
// reads only this process's own state or what it opened, and reaches
// nothing); and nothing else. A call outside the list traps
// (on_refused_call ends the process with SIGSYS), and so does a call of
// another architecture (i386, x32). None when the filter holds; otherwise
// why not.
std::optional<std::string> allow_only_decoding_calls() {
  const std::string_view unrefused = "no seccomp filter: every system call stays allowed";
  struct sigaction trap {};
  trap.sa_sigaction = on_refused_call;
  trap.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
  if (::sigaction(SIGSYS, &trap, nullptr) != 0) return because(unrefused, errno);
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_TRAP);
  if (filter == nullptr) return because(unrefused, ENOMEM);
  // The kernel's own error, not libseccomp's summary of it, for the reason.
  int rc = ::seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
  if (rc == 0) rc = ::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP);
  const auto add = [&](std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args = {}) {
    // A negative number: a call this architecture does not have.
    if (rc == 0 && call >= 0)
      rc = ::seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(args.size()), args.begin());
  };
  const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args = {}) { add(SCMP_ACT_ALLOW, call, args); };
  const auto self = static_cast<scmp_datum_t>(::getpid());

  // Reading: the image on standard input, the libraries, loaders, fonts and
  // their configuration and caches; writing: the answer and these notes.
  allow(SCMP_SYS(read));        // the image, the files opened below
  allow(SCMP_SYS(pread64));     // the loader reads a library's notes (other C libraries)
  allow(SCMP_SYS(write));       // the answer on standard output, a note on standard error
  allow(SCMP_SYS(close));       // the files opened below
  allow(SCMP_SYS(lseek));       // the C library's streams over a file
  allow(SCMP_SYS(newfstatat));  // the size and kind of a file, a folder, a descriptor
  allow(SCMP_SYS(fstat));       // the same on a descriptor (older C libraries)
  allow(SCMP_SYS(statx));       // the same (newer C libraries)
  allow(SCMP_SYS(stat));        // the same by name (older C libraries)
  allow(SCMP_SYS(lstat));       // the same, a link itself (older C libraries)
  allow(SCMP_SYS(fstatfs));     // fontconfig: whether a cache's file system can be mapped
  allow(SCMP_SYS(statfs));      // the same by name (other versions)
  allow(SCMP_SYS(getdents64));  // fontconfig lists its configuration and font folders
  allow(SCMP_SYS(getdents));    // the same (older C libraries)
  allow(SCMP_SYS(getcwd));      // a relative path made whole ("/")
  allow(SCMP_SYS(access));      // fontconfig: which configuration files are readable
  allow(SCMP_SYS(faccessat));   // the same (other C libraries)
  allow(SCMP_SYS(faccessat2));  // the same (newer C libraries)
  allow(SCMP_SYS(readlink));    // fontconfig follows its configuration's links
  allow(SCMP_SYS(readlinkat));  // the same (other C libraries)
  allow(SCMP_SYS(fadvise64));   // fontconfig and freetype announce their reads
  // A file is opened to read only (flags are the second argument of open, the
  // third of openat); one opened to write, create or truncate is refused as
  // Landlock refuses it, so that a library falls back (fontconfig skips
  // writing a cache). creat only creates.
  constexpr scmp_datum_t opened_to_change = O_ACCMODE | O_CREAT | O_TRUNC;
  allow(SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, opened_to_change, 0)});
  allow(SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, opened_to_change, 0)});
  for (const scmp_datum_t change : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}, scmp_datum_t{O_ACCMODE}}) {
    add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE, change)});
    add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE, change)});
  }
  for (const scmp_datum_t change : {scmp_datum_t{O_CREAT}, scmp_datum_t{O_TRUNC}}) {
    add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, change, change)});
    add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, change, change)});
  }
  add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(creat));
  // A file's mode changed, a folder made: fontconfig tries both before it
  // writes a cache into a cache folder it may not write (or that is not
  // there). Refused as the kernel refuses them to a user who does not own the
  // folder, so that it goes on without writing the cache.
  for (const int call :
       {SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), fchmodat2_call, SCMP_SYS(mkdir), SCMP_SYS(mkdirat)})
    add(SCMP_ACT_ERRNO(EACCES), call);
  // Its flags lie in memory, out of the filter's sight: "not here" makes the
  // C library use openat.
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
  // Only the close-on-exec flag of a descriptor it opened (fontconfig), and
  // reading a descriptor's flags (the C library's streams over a descriptor).
  for (const scmp_datum_t command : {F_SETFD, F_GETFD, F_GETFL})
    allow(SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, command)});
  // GLib's log, before it writes a warning or the failure that ends the
  // process (memory that ran out): whether standard error is the journal.
  allow(SCMP_SYS(getpeername), {SCMP_A0(SCMP_CMP_EQ, 2)});
  // The same: whether standard error is a terminal (for colours).
  allow(SCMP_SYS(ioctl), {SCMP_A0(SCMP_CMP_EQ, 2), SCMP_A1(SCMP_CMP_EQ, TCGETS)});

  // Memory: the allocator, the loaded libraries and mapped caches.
  allow(SCMP_SYS(brk));       // the allocator's heap
  allow(SCMP_SYS(mmap));      // the allocator's large blocks, libraries, font and cache files
  allow(SCMP_SYS(munmap));    // their release
  allow(SCMP_SYS(mremap));    // a large block grown in place
  allow(SCMP_SYS(mprotect));  // the loader's relocations, thread stacks' guard pages
  allow(SCMP_SYS(madvise));   // the allocator and thread stacks give back pages

  // Threads (the renderer starts a few): a new thread but no new process.
  allow(SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
  // Its flags lie in memory, out of the filter's sight: "not here" makes the
  // C library start threads with clone, whose flags it sees.
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  allow(SCMP_SYS(futex));            // locks and waits between threads
  allow(SCMP_SYS(set_robust_list));  // a new thread's lock list
  allow(SCMP_SYS(rseq));             // a new thread's restartable sequences
  allow(SCMP_SYS(exit));             // a thread ends
  allow(SCMP_SYS(exit_group));       // the process ends
  allow(SCMP_SYS(rt_sigprocmask));   // a new thread starts with signals blocked
  allow(SCMP_SYS(rt_sigaction));     // the C library's handler for cancelling threads
  allow(SCMP_SYS(rt_sigreturn));     // the end of a signal handler
  allow(SCMP_SYS(restart_syscall));  // a call interrupted by a signal goes on
  allow(SCMP_SYS(sched_yield));      // the renderer's thread pool lets others run
  allow(SCMP_SYS(sigaltstack));      // a thread's own stack for signals (the renderer's runtime)
  allow(SCMP_SYS(nanosleep));        // a thread waits a moment
  allow(SCMP_SYS(clock_nanosleep));  // the same (newer C libraries)
  // The processors it may use, for the size of the renderer's thread pool.
  // The C library also asks for each new thread's own (by its id, which the
  // filter cannot tell from another process's); told "not here" it goes on
  // without.
  allow(SCMP_SYS(sched_getaffinity), {SCMP_A0(SCMP_CMP_EQ, 0)});
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(sched_getaffinity), {SCMP_A0(SCMP_CMP_NE, 0)});
  allow(SCMP_SYS(getrandom));                                   // hash tables' seeds
  allow(SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)});  // a thread's name
  // Signals only to itself: abort ends the process this way, and so does
  // on_refused_call.
  allow(SCMP_SYS(getpid));
  allow(SCMP_SYS(gettid));
  allow(SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
  allow(SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});
  // Its own resource limits, read only (the C library asks for the stack's).
  allow(SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)});
  allow(SCMP_SYS(getrlimit));  // the same (older C libraries)
  // The memory and processors the machine has: the C library's qsort asks once
  // it sorts a larger array (fontconfig sorts its font set), and so do
  // thread pools sizing themselves.
  allow(SCMP_SYS(sysinfo));
  allow(SCMP_SYS(uname));  // the kernel's version, which libraries check
  // Its own user and group, which libraries read before they look for a home.
  for (const int call : {SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid)}) allow(call);
  // The time, where the kernel's shared page does not give it.
  allow(SCMP_SYS(clock_gettime));
  allow(SCMP_SYS(clock_getres));
  allow(SCMP_SYS(gettimeofday));
  allow(SCMP_SYS(time));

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
      !set_limit(RLIMIT_FSIZE, 0, 0) || !set_limit(RLIMIT_CORE, 0, 0))
    return confinement;
  if (::chdir("/") != 0) return confinement;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return confinement;
  // Files before the descriptor limit: the namespaces hold a few paths open
  // at once.
  if (auto no_landlock = limit_files()) {
    if (auto no_namespaces = isolate_files())
      confinement.missing.push_back(*no_landlock + " and " + *no_namespaces +
                                    ": every file the user may read stays readable");
    else
      confinement.missing.push_back(*no_landlock +
                                    ": reads kept to a root of its own in new user and mount namespaces");
  }
  if (!set_limit(RLIMIT_NOFILE, open_files, open_files)) return confinement;
  // No other process of the user may open its memory, descriptors or
  // environment through /proc, nor attach to it (after the namespaces, whose
  // maps it writes through its own /proc files).
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return confinement;
  if (auto missing = allow_only_decoding_calls()) confinement.missing.push_back(std::move(*missing));
  confinement.confined = true;
  return confinement;
}

}  // namespace kestu::platform
