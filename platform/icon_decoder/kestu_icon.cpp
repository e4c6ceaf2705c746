// kestu-icon: the helper program that decodes one application icon for
// kestu, in a process of its own so that an image made to cost a decoder
// gigabytes or minutes costs it only this process.
//   kestu-icon <size>
// Reads the image (at most max_icon_image_bytes) from standard input and
// writes its PNG encoding, the longer side `size` pixels, to standard output
// (decode_icon). Exits with 0 when it wrote one, 1 when the image is refused
// or does not decode, 2 on a wrong call or when it cannot confine itself.
//
// Before it reads a byte it confines itself: no descriptors but its standard
// streams, the working folder "/", at most 256 MiB of address space and 2 s of
// processor time, no file it may grow (and, where the kernel offers Landlock,
// none it may create, change or remove), no gain of privileges. The program
// that starts it also bounds its run in wall-clock time and kills it past
// that (platform/app_icons.h).
#include "platform/app_icons.h"
#include "platform/icon_decoder/icon_decode.h"

#include <linux/landlock.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using kestu::platform::max_icon_image_bytes;

constexpr rlim_t memory_limit = 256ull << 20;
constexpr rlim_t cpu_seconds = 2;
constexpr rlim_t open_files = 16;
// Landlock's right to truncate a file (its third version); newer than this
// system's kernel headers.
constexpr std::uint64_t landlock_truncate = 1ULL << 14;

bool limit(int resource, rlim_t soft, rlim_t hard) {
  const struct rlimit value { soft, hard };
  return ::setrlimit(resource, &value) == 0;
}

// Landlock, where the kernel has it: from here on this process may create,
// change, rename or remove no file anywhere (reading stays allowed). Best
// effort: an older kernel, or one without Landlock, leaves the other limits.
void forbid_writing() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) attr.handled_access_fs |= landlock_truncate;
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return;
  ::syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0);
  ::close(static_cast<int>(ruleset));
}

bool confine() {
  ::close_range(3, ~0U, 0);
  // A write past the file size limit fails rather than ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // One allocation arena: each arena reserves its own 64 MiB of address space.
  ::mallopt(M_ARENA_MAX, 1);
  if (!limit(RLIMIT_AS, memory_limit, memory_limit) || !limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1) ||
      !limit(RLIMIT_FSIZE, 0, 0) || !limit(RLIMIT_NOFILE, open_files, open_files) || !limit(RLIMIT_CORE, 0, 0))
    return false;
  if (::chdir("/") != 0) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  forbid_writing();
  return true;
}

// The whole standard input, or none when it holds more than `cap` bytes or
// cannot be read.
std::optional<std::string> read_input(std::uint64_t cap) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > cap) return std::nullopt;
  }
}

bool write_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!confine() || argc != 2) return 2;
  char* end = nullptr;
  const long size = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || size < 1 || size > 1024) return 2;
  const auto image = read_input(max_icon_image_bytes);
  if (!image) return 1;
  const auto png = kestu::platform::decode_icon(*image, static_cast<int>(size));
  if (!png || !write_output(*png)) return 1;
  return 0;
}
