#include "platform/app_icons.h"

#include "platform/child_process.h"
#include "platform/desktop_entry.h"
#include "platform/icon_decoder/icon_decode.h"
#include "platform/unique_fd.h"
#include "platform/user_dirs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestu::platform {

namespace {

constexpr std::array<int, 12> theme_sizes{16, 22, 24, 32, 48, 64, 72, 96, 128, 192, 256, 512};
// Only these two are decoded (see png_icon); an XPM is passed over, and an
// Icon naming one ("app.xpm") is looked up by its stem.
constexpr std::array<std::string_view, 2> icon_extensions{".png", ".svg"};
constexpr std::array<std::string_view, 3> named_extensions{".png", ".svg", ".xpm"};

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The theme's fixed sizes, nearest to `size` first; of two at the same
// distance the larger, which scales down cleanly.
std::vector<int> sizes_by_nearness(int size) {
  std::vector<int> sizes(theme_sizes.begin(), theme_sizes.end());
  std::stable_sort(sizes.begin(), sizes.end(), [size](int a, int b) {
    const int da = std::abs(a - size);
    const int db = std::abs(b - size);
    if (da != db) return da < db;
    return a > b;
  });
  return sizes;
}

std::optional<fs::path> first_file(const std::vector<fs::path>& folders, const fs::path& rel, std::string_view stem) {
  for (const auto& folder : folders)
    for (std::string_view ext : icon_extensions) {
      fs::path path = folder / rel / (std::string(stem) + std::string(ext));
      if (is_plain_file(path)) return path;
    }
  return std::nullopt;
}

// The process-wide count of decoders running; the others wait their turn.
class DecoderSlots {
 public:
  // A slot taken for the life of the object, waiting until `deadline` at
  // most; false when none came free.
  class Held {
   public:
    Held(DecoderSlots& slots, std::chrono::steady_clock::time_point deadline) : slots_(slots) {
      std::unique_lock lock(slots_.mutex_);
      held_ = slots_.free_changed_.wait_until(lock, deadline, [&] { return slots_.free_ > 0; });
      if (held_) --slots_.free_;
    }
    ~Held() {
      if (!held_) return;
      {
        std::lock_guard lock(slots_.mutex_);
        ++slots_.free_;
      }
      slots_.free_changed_.notify_one();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return held_; }

   private:
    DecoderSlots& slots_;
    bool held_ = false;
  };

 private:
  std::mutex mutex_;
  std::condition_variable free_changed_;
  int free_ = icon_decoders_at_once;
};

DecoderSlots& decoder_slots() {
  static DecoderSlots slots;
  return slots;
}

// The largest answer read from a decoder: a 64-px PNG is a few kilobytes.
constexpr std::size_t max_answer_bytes = 256 << 10;

// The decoder's whole environment: those of icon_decoder_environment that ours
// sets.
std::vector<std::string> decoder_environment() {
  std::vector<std::string> env;
  for (std::string_view name : icon_decoder_environment)
    if (const char* value = std::getenv(std::string(name).c_str())) env.push_back(std::string(name) + "=" + value);
  return env;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits until the child has ended or `deadline` has passed; true when it
// ended (it is then a zombie, still to be reaped).
bool await_end(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      const int n = ::poll(&ended, 1, milliseconds_until(deadline));
      if (n > 0) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
    } else {
      // Without a process descriptor (an old kernel): ask every millisecond.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The decoder's exit status when it could not confine itself (or was called
// wrongly): it ends so before it reads a byte of the image.
constexpr int decoder_unconfined = 2;

// Reads what is there to read of `fd` (non-blocking) into `into`, keeping at
// most `cap` bytes and dropping the rest. False once the writer closed it or
// it failed; true while more may come.
bool drain(int fd, std::string& into, std::size_t cap) {
  for (;;) {
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    into.append(buffer.data(), std::min(static_cast<std::size_t>(got), cap - std::min(cap, into.size())));
  }
}

// Hands each whole line of `text` to `note` (a last line without its break
// too), when there is one.
void hand_over_notes(std::string_view text, const std::function<void(std::string_view)>& note) {
  if (!note) return;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) note(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// Hands the image to the decoder and reads its answer, all within `turn`'s
// time limit: the image goes over a socket (a write to a decoder that died
// raises no signal), the answer comes over a pipe and what it says of itself
// over another (handed to turn.note once it ended). The answer when the
// decoder wrote at most max_answer_bytes and exited with 0 in time. Busy when
// no decoder ran on the image: none could be started (a missing program, no
// socket or pipe) or it exited with decoder_unconfined. Refused otherwise: a
// decoder that ran judged it. The decoder is always reaped: killed with its
// process group when it is late.
std::expected<std::string, IconRefusal> run_decoder(const fs::path& decoder, std::string_view image, int size,
                                                    const DecoderTurn& turn) {
  const auto deadline = std::chrono::steady_clock::now() + turn.time_limit;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(IconRefusal::busy);
  UniqueFd to_child(pair[0]), child_in(pair[1]);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(IconRefusal::busy);
  UniqueFd from_child(pipe[0]), child_out(pipe[1]);
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(IconRefusal::busy);
  UniqueFd notes_from_child(pipe[0]), child_err(pipe[1]);
  // The decoder closes every other descriptor and moves to "/" itself before
  // it reads a byte.
  const auto pid = spawn_in_own_group({decoder.string(), std::to_string(size)}, decoder_environment(), child_in.get(),
                                      child_out.get(), child_err.get());
  child_in.reset();
  child_out.reset();
  child_err.reset();
  if (!pid) return std::unexpected(IconRefusal::busy);
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  ::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(from_child.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(notes_from_child.get(), F_SETFL, O_NONBLOCK);

  std::string answer;
  std::string notes;
  bool answered = false;  // the decoder closed its output
  bool failed = false;
  std::size_t sent = 0;
  if (image.empty()) to_child.reset();
  while (!answered && !failed && std::chrono::steady_clock::now() < deadline) {
    std::array<pollfd, 3> fds{};
    fds[0] = pollfd{from_child.get(), POLLIN, 0};
    // A descriptor below zero is passed over by poll.
    fds[1] = pollfd{notes_from_child.get(), POLLIN, 0};
    fds[2] = pollfd{to_child.get(), POLLOUT, 0};
    if (::poll(fds.data(), fds.size(), milliseconds_until(deadline)) < 0) {
      failed = errno != EINTR;
      continue;
    }
    if (to_child.get() >= 0 && fds[2].revents != 0) {
      ssize_t wrote = -1;
      int error = EPIPE;  // no room to write: the decoder closed its input
      if ((fds[2].revents & POLLOUT) != 0) {
        wrote = ::send(to_child.get(), image.data() + sent, image.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        error = errno;
      }
      if (wrote > 0) sent += static_cast<std::size_t>(wrote);
      // The whole image sent, or the decoder stopped reading: it reads no more.
      if (sent == image.size() || (wrote < 0 && error != EAGAIN && error != EINTR)) to_child.reset();
    }
    if (notes_from_child.get() >= 0 && fds[1].revents != 0 &&
        !drain(notes_from_child.get(), notes, max_decoder_note_bytes))
      notes_from_child.reset();
    if (fds[0].revents != 0) {
      std::array<char, 16384> buffer;
      const ssize_t got = ::read(from_child.get(), buffer.data(), buffer.size());
      if (got == 0) answered = true;
      if (got > 0) answer.append(buffer.data(), static_cast<std::size_t>(got));
      failed = (got < 0 && errno != EAGAIN && errno != EINTR) || answer.size() > max_answer_bytes;
    }
  }
  int status = 0;
  const bool ended = answered && !failed && await_end(*pid, pidfd.get(), deadline);
  if (!ended) kill_group_and_reap(*pid);
  // What the decoder wrote of itself before it ended; nothing waits for more.
  if (notes_from_child.get() >= 0) drain(notes_from_child.get(), notes, max_decoder_note_bytes);
  hand_over_notes(notes, turn.note);
  if (ended && ::waitpid(*pid, &status, 0) == *pid) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return answer;
    if (WIFEXITED(status) && WEXITSTATUS(status) == decoder_unconfined) return std::unexpected(IconRefusal::busy);
    return std::unexpected(IconRefusal::refused);
  }
  if (ended) kill_group_and_reap(*pid);
  return std::unexpected(IconRefusal::refused);
}

}  // namespace

std::vector<fs::path> icon_folders(const fs::path& home) {
  std::vector<fs::path> folders{user_data_folder(home) / "icons"};
  for (const auto& dir : system_data_folders()) folders.push_back(dir / "icons");
  folders.emplace_back("/usr/share/pixmaps");
  return folders;
}

std::optional<fs::path> desktop_entry_icon(std::string_view entry_text, int size,
                                           const std::vector<fs::path>& folders) {
  const auto entry = DesktopEntry::parse(entry_text);
  const std::optional<std::string> icon = entry ? entry->string("Icon") : std::nullopt;
  if (!icon || icon->empty() || icon->find('\0') != std::string::npos) return std::nullopt;
  if (icon->front() == '/') {
    if (is_plain_file(*icon)) return fs::path(*icon);
    return std::nullopt;
  }
  // A name, never a path: it must not lead out of the icon folders.
  if (icon->find('/') != std::string::npos || *icon == "." || *icon == "..") return std::nullopt;
  std::string_view stem = *icon;
  for (std::string_view ext : named_extensions)
    if (stem.ends_with(ext)) stem.remove_suffix(ext.size());
  for (int s : sizes_by_nearness(size)) {
    const std::string dims = std::to_string(s) + "x" + std::to_string(s);
    if (auto found = first_file(folders, fs::path("hicolor") / dims / "apps", stem)) return found;
  }
  if (auto found = first_file(folders, "hicolor/scalable/apps", stem)) return found;
  return first_file(folders, "", stem);
}

fs::path default_icon_decoder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path() : self.parent_path()) / "kestu-icon";
}

std::expected<std::string, IconRefusal> png_icon(std::string_view image, int size, const fs::path& decoder,
                                                 const DecoderTurn& turn) {
  if (size <= 0 || !icon_format(image)) return std::unexpected(IconRefusal::refused);
  std::expected<std::string, IconRefusal> answer;
  {
    const DecoderSlots::Held slot(decoder_slots(), std::chrono::steady_clock::now() + turn.wait);
    if (!slot || (turn.before_start && !turn.before_start())) return std::unexpected(IconRefusal::busy);
    answer = run_decoder(decoder, image, size, turn);
  }
  if (answer && !is_icon_answer(*answer, size)) return std::unexpected(IconRefusal::refused);
  return answer;
}

}  // namespace kestu::platform
