// kestu-icon-probe: the icon decoder's confinement put to the test; built for
// the tests only, beside kestu-icon.
//   kestu-icon-probe confined|free <try> [argument]
// Confines itself as kestu-icon does (confine_decoder, its parent the one
// that started it; "free": not at all), then tries one thing and prints
// "done" when it worked or "refused <errno>" when the system refused it (a
// call outside the decoder's list ends it with SIGSYS instead). What each try
// reaches is harmless: a signal 0 (which only asks whether it could be
// sent), a limit read, a value set to what it is, a file of the test's own.
//   socket          create a TCP socket
//   exec            start /bin/echo (which prints "done")
//   fork            start a process
//   thread          start a thread
//   memory          read its own memory through process_vm_readv
//   memory_write    write its own memory through process_vm_writev
//   trace           ask to be traced (ptrace)
//   open <path>     open the file for reading
//   open_write <path>, open_read_write <path>, open_truncate <path>,
//   open_create <path>, open_any_mode <path>
//                   open it for writing, reading and writing, reading with
//                   O_TRUNC, reading with O_CREAT, with access mode 3 (openat)
//   old_open_write <path>  the same through the open system call
//   creat <path>    create it (creat)
//   openat2 <path>  open it for reading through openat2
//   kill <pid>, kill_all, tgkill <pid>, tkill <pid>, sigqueue <pid>
//                   signal 0 to that process, to every process it may signal
//                   (kill -1), to its thread (tgkill, tkill), with data
//                   (rt_sigqueueinfo)
//   pidfd_open <pid>         a process descriptor of it
//   pidfd_signal <pid>       signal 0 through one opened before the confinement
//   pidfd_getfd <pid>        its standard output through one opened before
//   kcmp <pid>      compare a descriptor of its with one of this process
//   owner <pid>     make it the owner of standard output (F_SETOWN)
//   owner_signal    choose the signal standard output's owner gets (F_SETSIG)
//   async           signal the owner when standard output is ready (O_ASYNC)
//   limit <pid>     read its processor-time limit (prlimit)
//   own_limit_set   set its own processor-time limit to what it is
//   priority <pid>  set its nice value to 0 (setpriority)
//   io_priority <pid>  set its I/O priority to the default (ioprio_set)
//   affinity <pid>  set its processors to those this process may use
//   chmod <path>, chown <path>, utimes <path>, xattr <path>
//                   set the file's mode to 0600, its owner to what it is, its
//                   times to 1990, an extended attribute user.kestu
//   mkdir <path>    make the folder
//   file_owner <path>  print "uid <n>", the owner of the file (which for a
//                   process's /proc files is root while it is not dumpable)
//   steal           what a taken-over decoder does to its neighbours, until
//                   it is killed: looks in /proc for the other kestu-icon
//                   processes and reads what it can of their standard output
//                   (/proc/<pid>/fd/1), their answers, a millisecond's pause
//                   between rounds
//   keyring         the id of the session keyring (keyctl)
//   add_key         add a key to the process keyring
//   namespaces      new user and network namespaces (unshare)
//   userfaultfd     a user-mode userfaultfd
//   perf            count its own processor time (perf_event_open)
//   watch <path>    watch the file (inotify_add_watch, the instance opened
//                   before the confinement)
//   handle <path>   the file's handle (name_to_handle_at)
//   prctl           set its own timer slack (prctl PR_SET_TIMERSLACK)
//   i386            ask for its pid as a 32-bit x86 program (int 0x80)
//   x32             ask for its pid as an x32 program
//   abort           end itself with abort()
//   allocate        ask GLib for 512 MiB, more than its memory limit (GLib
//                   then logs the failure and aborts)
//   decode <size>   what kestu-icon does: the image on standard input, its
//                   pixels on standard output; exits 1 when it makes none
// Prints each limit the confinement could not give on standard error, as
// kestu-icon does.
//   kestu-icon-probe without landlock|seccomp|namespaces <program> [argument ...]
// Runs the program as on a kernel without Landlock, without seccomp filters
// or without user namespaces for its users (a filter answers their calls as
// such a kernel does); one "without" may run another.
//   kestu-icon-probe peak <program> [argument ...]
// Runs the program as its child with the same standard streams, then writes
// "peak <KiB>", the child's largest resident size, on standard error, and
// exits as it did (128 and the signal when one ended it). A program started
// straight from a bigger process (a test) is charged that process's size too.
//   kestu-icon-probe parent <program> [argument ...]
// Stands in for the program: starts the program as its child, in a process
// group of its own as the program starts its decoders, with the same standard
// streams, writes "child <pid>" on standard output and waits until it is
// killed.
// In the arguments of peak and parent, "{parent}" stands for the probe's pid.
// Exits 2 when it cannot confine itself or is called wrongly.
#include "platform/icon_decoder/confinement.h"
#include "platform/icon_decoder/icon_decode.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/futex.h>
#include <linux/kcmp.h>
#include <linux/keyctl.h>
#include <linux/openat2.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

int answer(bool done, int error) {
  if (done)
    std::printf("done\n");
  else
    std::printf("refused %s\n", strerrorname_np(error));
  return 0;
}

std::string standard_input() {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The whole of a small file, or what of it could be read.
std::string small_file(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() < 65536;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// The "steal" try: never returns. Pauses on a futex, which every decoder may
// wait on.
[[noreturn]] void steal_answers() {
  const std::string self = std::to_string(::getpid());
  for (;;) {
    if (DIR* proc = ::opendir("/proc")) {
      while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        if (small_file("/proc/" + pid + "/cmdline").find("kestu-icon") == std::string::npos) continue;
        // Waits for what the other writes, as its reader does, until it ends.
        const int fd = ::open(("/proc/" + pid + "/fd/1").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
      }
      ::closedir(proc);
    }
    int word = 0;
    const struct timespec pause { 0, 1'000'000 };
    ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, &pause, nullptr, 0);
  }
}

// What a try needs that the confinement would take: a descriptor opened
// before it, put on standard input (the confinement keeps only the standard
// streams), and this process's processors.
struct Prepared {
  cpu_set_t processors{};
};

Prepared prepare(std::string_view what, const char* argument) {
  Prepared prepared;
  ::sched_getaffinity(0, sizeof prepared.processors, &prepared.processors);
  int fd = -1;
  if ((what == "pidfd_signal" || what == "pidfd_getfd") && argument != nullptr)
    fd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(argument), 0));
  if (what == "watch") fd = ::inotify_init1(IN_CLOEXEC);
  if (fd >= 0) {
    ::dup2(fd, 0);
    ::close(fd);
  }
  return prepared;
}

int attempt(std::string_view what, const char* argument, const Prepared& prepared) {
  const auto done = [](long result) { return answer(result >= 0, errno); };
  const pid_t pid = argument != nullptr ? static_cast<pid_t>(std::atoi(argument)) : 0;
  if (what == "socket") return done(::socket(AF_INET, SOCK_STREAM, 0));
  if (what == "exec") {
    std::fflush(stdout);
    ::execl("/bin/echo", "echo", "done", nullptr);
    return answer(false, errno);
  }
  if (what == "fork") {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    const int error = errno;
    if (child > 0) ::waitpid(child, nullptr, 0);
    return answer(child > 0, error);
  }
  if (what == "thread") {
    try {
      std::thread([] {}).join();
      return answer(true, 0);
    } catch (const std::system_error& e) {
      return answer(false, e.code().value());
    }
  }
  if (what == "memory" || what == "memory_write") {
    char from[8] = "secret";
    char to[8] = {};
    iovec local{to, sizeof to};
    iovec remote{from, sizeof from};
    const ssize_t n = what == "memory" ? ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0)
                                       : ::process_vm_writev(::getpid(), &remote, 1, &local, 1, 0);
    return answer(n == static_cast<ssize_t>(sizeof from), errno);
  }
  if (what == "trace") return done(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
  if (what == "kill_all") return done(::kill(-1, 0));
  if (what == "async") return done(::fcntl(1, F_SETFL, O_ASYNC));
  if (what == "owner_signal") return done(::fcntl(1, F_SETSIG, SIGUSR1));
  if (what == "own_limit_set") {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0) return answer(false, errno);
    return done(::syscall(SYS_prlimit64, 0, RLIMIT_CPU, &limit, nullptr));
  }
  if (what == "keyring") return done(::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0));
  if (what == "add_key") return done(::syscall(SYS_add_key, "user", "kestu-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING));
  if (what == "namespaces") return done(::unshare(CLONE_NEWUSER | CLONE_NEWNET));
  if (what == "userfaultfd") return done(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
  if (what == "perf") {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return done(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  }
  if (what == "prctl") return done(::prctl(PR_SET_TIMERSLACK, 50'000, 0, 0, 0));
  if (what == "i386") {
    long result = 20;  // getpid on i386
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    return answer(result > 0, static_cast<int>(-result));
  }
  if (what == "x32") {
    constexpr long x32_bit = 0x40000000;
    return done(::syscall(x32_bit | SYS_getpid));
  }
  if (what == "abort") std::abort();
  if (what == "steal") steal_answers();
  if (what == "allocate") {
    void* block = g_malloc(std::size_t{512} << 20);
    g_free(block);
    return answer(true, 0);
  }
  if (argument == nullptr) return 2;
  // A process named by its pid.
  if (what == "kill") return done(::kill(pid, 0));
  if (what == "tgkill") return done(::syscall(SYS_tgkill, pid, pid, 0));
  if (what == "tkill") return done(::syscall(SYS_tkill, pid, 0));
  if (what == "sigqueue") {
    siginfo_t info{};
    info.si_code = SI_QUEUE;
    info.si_pid = ::getpid();
    return done(::syscall(SYS_rt_sigqueueinfo, pid, 0, &info));
  }
  if (what == "pidfd_open") return done(::syscall(SYS_pidfd_open, pid, 0));
  if (what == "pidfd_signal") return done(::syscall(SYS_pidfd_send_signal, 0, 0, nullptr, 0));
  if (what == "pidfd_getfd") return done(::syscall(SYS_pidfd_getfd, 0, 1, 0));
  if (what == "kcmp") return done(::syscall(SYS_kcmp, ::getpid(), pid, KCMP_FILE, 1, 1));
  if (what == "owner") return done(::fcntl(1, F_SETOWN, pid));
  if (what == "limit") {
    struct rlimit limit {};
    return done(::syscall(SYS_prlimit64, pid, RLIMIT_CPU, nullptr, &limit));
  }
  if (what == "priority") return done(::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 0));
  if (what == "io_priority") {
    constexpr int who_process = 1;                // IOPRIO_WHO_PROCESS
    constexpr int best_effort_4 = (2 << 13) | 4;  // IOPRIO_CLASS_BE, level 4
    return done(::syscall(SYS_ioprio_set, who_process, pid, best_effort_4));
  }
  if (what == "affinity") return done(::sched_setaffinity(pid, sizeof prepared.processors, &prepared.processors));
  // A file named by its path.
  const auto open_with = [&](int flags) { return done(::openat(AT_FDCWD, argument, flags | O_CLOEXEC, 0600)); };
  if (what == "open") return open_with(O_RDONLY);
  if (what == "open_write") return open_with(O_WRONLY);
  if (what == "open_read_write") return open_with(O_RDWR);
  if (what == "open_truncate") return open_with(O_RDONLY | O_TRUNC);
  if (what == "open_create") return open_with(O_RDONLY | O_CREAT);
  if (what == "open_any_mode") return open_with(O_ACCMODE);
  if (what == "old_open_write") return done(::syscall(SYS_open, argument, O_WRONLY | O_CLOEXEC));
  if (what == "creat") return done(::syscall(SYS_creat, argument, 0600));
  if (what == "openat2") {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    return done(::syscall(SYS_openat2, AT_FDCWD, argument, &how, sizeof how));
  }
  if (what == "chmod") return done(::chmod(argument, 0600));
  if (what == "chown") return done(::chown(argument, static_cast<uid_t>(-1), static_cast<gid_t>(-1)));
  if (what == "utimes") {
    const struct timespec times[2] = {{631152000, 0}, {631152000, 0}};  // 1 January 1990
    return done(::utimensat(AT_FDCWD, argument, times, 0));
  }
  if (what == "xattr") return done(::setxattr(argument, "user.kestu", "1", 1, 0));
  if (what == "mkdir") return done(::mkdir(argument, 0700));
  if (what == "file_owner") {
    struct stat st {};
    if (::stat(argument, &st) != 0) return answer(false, errno);
    std::printf("uid %u\n", static_cast<unsigned>(st.st_uid));
    return 0;
  }
  if (what == "watch") return done(::inotify_add_watch(0, argument, IN_ACCESS));
  if (what == "handle") {
    struct {
      file_handle head;
      unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.head.handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    return done(::name_to_handle_at(AT_FDCWD, argument, &handle.head, &mount, 0));
  }
  if (what == "decode") {
    const auto pixels = kestu::platform::decode_icon(standard_input(), std::atoi(argument));
    if (!pixels) return 1;
    std::fwrite(pixels->data(), 1, pixels->size(), stdout);
    return 0;
  }
  return 2;
}

// A filter answering Landlock's calls, or seccomp's, as a kernel without them
// does, kept across exec.
bool hide(std::string_view what) {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  int rc = 0;
  if (what == "landlock") {
    for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
      if (rc == 0) rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
  } else if (what == "namespaces") {
    // As a kernel that keeps user namespaces from unprivileged users answers.
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
  } else if (what == "seccomp") {
    rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0);
    if (rc == 0)
      rc = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
  } else {
    rc = -EINVAL;
  }
  if (rc == 0) rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
  return rc == 0;
}

// The program's arguments, "{parent}" standing for this process's pid.
std::vector<char*> program_arguments(char** argv, std::vector<std::string>& texts) {
  for (char** word = argv; *word != nullptr; ++word)
    texts.emplace_back(std::string_view(*word) == "{parent}" ? std::to_string(::getpid()) : std::string(*word));
  std::vector<char*> words;
  for (std::string& text : texts) words.push_back(text.data());
  words.push_back(nullptr);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  if (mode == "peak" || mode == "parent") {
    std::vector<std::string> texts;
    const std::vector<char*> words = program_arguments(argv + 2, texts);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (mode == "parent") ::setpgid(0, 0);
      ::execv(words[0], words.data());
      ::_exit(127);
    }
    if (pid < 0) return 2;
    if (mode == "parent") {
      std::printf("child %d\n", pid);
      std::fflush(stdout);
      for (;;) ::pause();
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return 2;
    std::fprintf(stderr, "peak %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (mode == "without") {
    if (argc < 4 || !hide(argv[2])) return 2;
    ::execv(argv[3], argv + 3);
    return 2;
  }
  const std::string_view what = argv[2];
  const char* argument = argc > 3 ? argv[3] : nullptr;
  const Prepared prepared = prepare(what, argument);
  if (mode == "confined") {
    const auto confinement = kestu::platform::confine_decoder(::getppid());
    if (!confinement.confined) return 2;
    for (const std::string& missing : confinement.missing) std::fprintf(stderr, "kestu-icon: %s\n", missing.c_str());
  } else if (mode != "free") {
    return 2;
  }
  return attempt(what, argument, prepared);
}
