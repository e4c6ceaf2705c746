// kestu-icon: the helper program that decodes one application icon for
// kestu, in a process of its own so that an image made to cost a decoder
// gigabytes or minutes costs it only this process.
//   kestu-icon <size> <parent pid>
// Reads the image (at most max_icon_image_bytes) from standard input and
// writes its pixels, the longer side `size` pixels, to standard output
// (decode_icon: the sides, then RGBA rows; the program makes the PNG). Exits
// with 0 when it wrote them, 1 when the image is refused
// or does not decode, 2 on a wrong call, when it cannot confine itself or
// when its parent is not the process named (the program that started it has
// ended).
//
// Before it reads a byte it confines itself (confine_decoder): it ends with
// its parent, holds no descriptors but its standard streams, at most 256 MiB
// of address space and 2 s of processor time, no file it may grow, and is not
// dumpable; where the kernel allows, no file it may write, none it may read
// but the libraries, loaders and fonts decoding needs (through Landlock, or
// else a root of its own in new user and mount namespaces), and no system
// call but those decoding makes, on itself (any other ends it with SIGSYS,
// after a line naming the call). Each limit the kernel could not give is reported as one line on
// standard error, "kestu-icon: " and the reason, for the trace.
// The program that starts it also bounds its run in wall-clock time and kills
// it past that (platform/app_icons.h).
#include "platform/app_icons.h"
#include "platform/icon_decoder/confinement.h"
#include "platform/icon_decoder/icon_decode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using kestu::platform::max_icon_image_bytes;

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

bool write_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole decimal text as a number from 1 to `most`, or none.
std::optional<long> number(const char* text, long most) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 1 || value > most) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parent = argc == 3 ? number(argv[2], std::numeric_limits<pid_t>::max()) : std::nullopt;
  if (!parent) return 2;
  const auto confinement = kestu::platform::confine_decoder(static_cast<pid_t>(*parent));
  if (!confinement.confined) return 2;
  for (const std::string& missing : confinement.missing) write_to(2, "kestu-icon: " + missing + "\n");
  const auto size = number(argv[1], 1024);
  if (!size) return 2;
  const auto image = read_input(max_icon_image_bytes);
  if (!image) return 1;
  const auto pixels = kestu::platform::decode_icon(*image, static_cast<int>(*size));
  if (!pixels || !write_to(1, *pixels)) return 1;
  return 0;
}
