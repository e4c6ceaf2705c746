// kestu-icon-probe: the icon decoder's confinement put to the test; built for
// the tests only, beside kestu-icon.
//   kestu-icon-probe confined|free <try> [argument]
// Confines itself as kestu-icon does (confine_decoder, its parent the one
// that started it; "free": not at all),
// then tries one thing and prints "done" when it worked or "refused <errno>"
// when the system refused it:
//   socket         create a TCP socket
//   exec           start /bin/echo (which prints "done")
//   fork           start a process
//   thread         start a thread
//   memory         read its own memory through process_vm_readv
//   trace          ask to be traced (ptrace)
//   open <path>    open the file for reading
//   decode <size>  what kestu-icon does: the image on standard input, its
//                  PNG on standard output; exits 1 when it makes none
// Prints each limit the confinement could not give on standard error, as
// kestu-icon does.
//   kestu-icon-probe without landlock|seccomp <program> [argument ...]
// Runs the program as on a kernel without Landlock or without seccomp filters
// (a filter answers their calls as such a kernel does).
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

#include <fcntl.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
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

int attempt(std::string_view what, const char* argument) {
  if (what == "socket") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return answer(fd >= 0, errno);
  }
  if (what == "exec") {
    std::fflush(stdout);
    ::execl("/bin/echo", "echo", "done", nullptr);
    return answer(false, errno);
  }
  if (what == "fork") {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    const int error = errno;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return answer(pid > 0, error);
  }
  if (what == "thread") {
    try {
      std::thread([] {}).join();
      return answer(true, 0);
    } catch (const std::system_error& e) {
      return answer(false, e.code().value());
    }
  }
  if (what == "memory") {
    char from[8] = "secret";
    char to[8] = {};
    iovec local{to, sizeof to};
    iovec remote{from, sizeof from};
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return answer(n == static_cast<ssize_t>(sizeof from), errno);
  }
  if (what == "trace") {
    const long traced = ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    return answer(traced == 0, errno);
  }
  if (what == "open" && argument != nullptr) {
    const int fd = ::open(argument, O_RDONLY | O_CLOEXEC);
    return answer(fd >= 0, errno);
  }
  if (what == "decode" && argument != nullptr) {
    const auto png = kestu::platform::decode_icon(standard_input(), std::atoi(argument));
    if (!png) return 1;
    std::fwrite(png->data(), 1, png->size(), stdout);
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
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 2;
    std::fprintf(stderr, "peak %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (mode == "without") {
    if (argc < 4 || !hide(argv[2])) return 2;
    ::execv(argv[3], argv + 3);
    return 2;
  }
  if (mode == "confined") {
    const auto confinement = kestu::platform::confine_decoder(::getppid());
    if (!confinement.confined) return 2;
    for (const std::string& missing : confinement.missing) std::fprintf(stderr, "kestu-icon: %s\n", missing.c_str());
  } else if (mode != "free") {
    return 2;
  }
  return attempt(argv[2], argc > 3 ? argv[3] : nullptr);
}
