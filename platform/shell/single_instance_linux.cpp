/*
 * Decides by a file lock whether this process becomes the running instance or hands its start to
 * the one already running. The lock holder binds a Unix socket and serves peers one at a time on
 * its own thread; a process that finds the lock taken encodes its start, connects with retries and
 * waits for a one-byte answer. The encoder and decoder share one length-prefixed layout and must
 * change together. The lock is held for as long as the socket path is in use, from clearing a
 * stale socket to removing its own. An eventfd ends the listener thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/shell/single_instance.h"

#include "platform/unique_fd.h"

namespace kestu::platform::shell {

namespace {

namespace fs = std::filesystem;

// How long a peer may take to send its whole message and read the answer.
constexpr auto peer_limit = std::chrono::milliseconds(2000);
// How long a second start waits for the running instance to listen.
constexpr auto connect_limit = std::chrono::seconds(3);
// Sent once a message has been read whole and decoded; the second start counts itself as taken
// over on this byte and nothing else.
constexpr char ack = 'K';

std::string os_error(int error) { return std::strerror(error); }

using Fd = platform::UniqueFd;

// Most significant byte first: 258 is appended as 00 00 01 02.
void put_u32(std::string& out, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  // The cast to unsigned char matters: where char is signed, a byte such as 0xFF would widen to
  // 0xFFFFFFFF and overwrite the bytes already gathered in `n`.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(in[i]);
  in.remove_prefix(4);
  return n;
}

// Takes a length and that many bytes off the front of `in`. A length of 0 gives an empty text. On
// failure the length may already be consumed, so callers give up rather than read on.
std::optional<std::string> take_text(std::string_view& in) {
  auto length = take_u32(in);
  if (!length || *length > in.size()) return std::nullopt;
  std::string text(in.substr(0, *length));
  in.remove_prefix(*length);
  return text;
}

// A folder only this user may enter: a real folder (no link), owned by us,
// with no rights for group or others.
std::expected<void, std::string> check_private(const fs::path& folder) {
  struct stat st {};
  // lstat looks at the path itself, so a link to a private folder is refused as not being a
  // folder.
  if (::lstat(folder.c_str(), &st) != 0)
    return std::unexpected("The folder " + folder.string() + " cannot be used: " + os_error(errno) + ".");
  // The mask covers all group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected("The folder " + folder.string() + " is not private to this user.");
  return {};
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits until the socket is ready for `events` or the deadline has passed;
// false then.
bool ready_before(int fd, short events, Deadline deadline) {
  for (;;) {
    // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired. It is worked
    // out anew on each pass, so interruptions do not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    // The cap keeps the value within poll's int; a longer wait just goes round the loop again.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // Also true for a hang-up or socket error, which poll reports unasked; the recv or send that
    // follows then tells the caller.
    if (r > 0) return true;
  }
}

// Reads exactly `size` bytes, all of them before the deadline, however the
// peer spreads them out.
bool read_all(int fd, char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    if (!ready_before(fd, POLLIN, deadline)) return false;
    // Does not block even if poll's report proves wrong, since a blocking recv would ignore the
    // deadline. A result of 0 means the peer closed early, which counts as failure below.
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size, Deadline deadline) {
  while (size > 0) {
    if (!ready_before(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // An equal length is refused too, because the terminating zero copied below needs one byte of
  // sun_path.
  if (text.size() >= sizeof address.sun_path)
    return std::unexpected("The socket path " + text + " is too long for this system.");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// One connection to the listener: checked, read, answered, handed on.
void serve_peer(int fd, const SingleInstance::OnSecondStart& on_second_start) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel supplies these credentials, so they do not depend on anything the peer sends. A
  // mismatch closes the connection without an answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
  // One limit for the whole message: a peer that sends a byte now and then
  // must not hold the socket against a real second start.
  const Deadline deadline = std::chrono::steady_clock::now() + peer_limit;
  char header[4];
  if (!read_all(fd, header, sizeof header, deadline)) return;
  std::string_view header_view(header, sizeof header);
  const std::uint32_t size = take_u32(header_view).value_or(0);
  // Checked before the body is allocated, so a false length cannot claim more than the limit. The
  // 4 bytes taken off are the length field, which max_hand_over_bytes includes.
  if (size == 0 || size > max_hand_over_bytes - 4) return;
  std::string body(size, '\0');
  if (!read_all(fd, body.data(), body.size(), deadline)) return;
  auto start = decode_second_start(body);
  if (!start) return;
  // Answered before the callback runs, so the second start need not wait for its work. If the
  // answer cannot be written, the start is dropped, matching the failure the sender sees.
  if (!write_all(fd, &ack, 1, deadline)) return;
  if (on_second_start) on_second_start(std::move(*start));
}

}  // namespace

std::expected<std::string, std::string> encode_second_start(const SecondStart& start) {
  // The three fours are the length field, the argument count and the folder's length. One argument
  // "a" and the folder "/" make 12 + 1 + 5 = 18 bytes, and the length field then says 14. The
  // limit check below also keeps every cast to 32 bits from losing digits.
  std::size_t size = 4 + 4 + 4 + start.working_folder.size();
  for (const auto& arg : start.args) size += 4 + arg.size();
  if (size > max_hand_over_bytes) return std::unexpected("The arguments are too long to hand to the running Kestu.");
  std::string message;
  message.reserve(size);
  put_u32(message, static_cast<std::uint32_t>(size - 4));
  put_u32(message, static_cast<std::uint32_t>(start.args.size()));
  for (const auto& arg : start.args) {
    put_u32(message, static_cast<std::uint32_t>(arg.size()));
    message += arg;
  }
  put_u32(message, static_cast<std::uint32_t>(start.working_folder.size()));
  message += start.working_folder;
  return message;
}

// Bounds the count by the bytes present before looping, so a huge count fails at once. Missing
// bytes for the folder are caught later by take_text.
std::optional<SecondStart> decode_second_start(std::string_view body) {
  auto count = take_u32(body);
  // Every argument takes at least its 4-byte length.
  if (!count || *count > body.size() / 4) return std::nullopt;
  SecondStart start;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = take_text(body);
    if (!arg) return std::nullopt;
    start.args.push_back(std::move(*arg));
  }
  auto folder = take_text(body);
  if (!folder || !body.empty()) return std::nullopt;
  start.working_folder = std::move(*folder);
  return start;
}

std::expected<fs::path, std::string> private_runtime_folder(std::string_view name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    // A runtime folder that fails the check is passed over without an error, and the one under
    // /tmp is tried.
    if (check_private(runtime)) return fs::path(runtime);
  }
  const fs::path folder = fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()));
  // An existing folder is accepted here only to be examined next: anyone can create names in /tmp,
  // so its owner and mode must still be checked.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("The folder " + folder.string() + " cannot be made: " + os_error(errno) + ".");
  if (auto ok = check_private(folder); !ok) return std::unexpected(ok.error());
  return folder;
}

// Lives on the heap at a fixed address because the listener thread keeps a raw pointer to it. The
// thread must be joined before this is destroyed.
struct SingleInstance::State {
  fs::path socket_path;
  Fd lock;
  Fd listener;
  Fd wake;  // an eventfd that stops the listener thread
  OnSecondStart on_second_start;
  std::thread thread;
  bool released = false;

  void listen_loop() {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so a stop request wins over connections still queued. The
      // eventfd is never read and therefore stays signalled.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Served on this thread, callback included, so the next peer waits in the listen backlog
      // until this one is done.
      if (peer) serve_peer(peer.get(), on_second_start);
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() { release(); }

const fs::path& SingleInstance::socket_path() const { return state_->socket_path; }

// Must not be called from the on_second_start callback: that runs on the listener thread, which
// cannot join itself.
void SingleInstance::release() {
  State& s = *state_;
  if (std::exchange(s.released, true)) return;
  const std::uint64_t one = 1;
  if (::write(s.wake.get(), &one, sizeof one) < 0) {
    // The thread still ends when the listener closes below.
  }
  if (s.thread.joinable()) s.thread.join();
  // Closed only after the join, as the thread polls this descriptor. The unlink comes while the
  // lock is still held; later it could delete a successor's new socket.
  s.listener.reset();
  ::unlink(s.socket_path.c_str());
  s.lock.reset();  // frees the lock last, so no newcomer finds our socket
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(std::string_view name,
                                                                             const SecondStart& self,
                                                                             OnSecondStart on_second_start,
                                                                             std::optional<fs::path> folder) {
  if (!folder) {
    auto found = private_runtime_folder(name);
    if (!found) return std::unexpected(found.error());
    folder = *found;
  } else if (auto ok = check_private(*folder); !ok) {
    return std::unexpected(ok.error());
  }
  auto state = std::make_unique<State>();
  state->socket_path = *folder / (std::string(name) + ".sock");
  const fs::path lock_path = *folder / (std::string(name) + ".lock");
  auto address = socket_address(state->socket_path);
  if (!address) return std::unexpected(address.error());

  // O_CLOEXEC keeps programs started from here from inheriting the descriptor and, with it, the
  // lock. The file itself is left in place on release; what counts is the lock on it.
  state->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!state->lock)
    return std::unexpected("The lock file " + lock_path.string() + " cannot be opened: " + os_error(errno) + ".");

  // The kernel drops this lock when its holder ends, even by a crash, so a leftover lock file does
  // not block a new start.
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected("The lock file cannot be locked: " + os_error(errno) + ".");
    // Another instance runs: hand this start over.
    auto message = encode_second_start(self);
    if (!message) return std::unexpected(message.error());
    const auto deadline = std::chrono::steady_clock::now() + connect_limit;
    // Pauses run 5, 10, 20, 40, 80 and then 100 ms, quick at first because the other process is
    // usually just about to listen.
    for (auto pause = std::chrono::milliseconds(5);; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd) return std::unexpected("No socket for the hand-over: " + os_error(errno) + ".");
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        // Twice the peer's limit, which leaves room to wait while another peer is being served and
        // then for this exchange.
        const Deadline answered_by = std::chrono::steady_clock::now() + 2 * peer_limit;
        char answer = 0;
        if (write_all(fd.get(), message->data(), message->size(), answered_by) &&
            read_all(fd.get(), &answer, 1, answered_by) && answer == ack)
          return Acquired{};
        // No further try once connected: the start may have been accepted with only the answer
        // lost, and a repeat could deliver it twice.
        return std::unexpected(std::string("The running Kestu did not take this start over."));
      }
      // The running instance may still be setting up its socket.
      if (std::chrono::steady_clock::now() > deadline)
        return std::unexpected("The running Kestu does not answer: " + os_error(errno) + ".");
      std::this_thread::sleep_for(pause);
    }
  }

  // We are the running instance. A socket left behind by one that ended is stale.
  struct stat st {};
  // Holding the lock shows that no running instance owns this socket, so it may be removed; bind
  // would fail while the path exists.
  if (::lstat(state->socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return std::unexpected("Something that is not Kestu's socket is in the way: " + state->socket_path.string() +
                             ".");
    ::unlink(state->socket_path.c_str());
  }
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return std::unexpected("No socket for the single instance: " + os_error(errno) + ".");
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected("The socket " + state->socket_path.string() + " cannot be made: " + os_error(errno) + ".");
  ::chmod(state->socket_path.c_str(), 0600);
  // From here on, failures remove the socket by hand, since release() runs only for a finished
  // SingleInstance.
  if (::listen(state->listener.get(), 8) != 0) {
    ::unlink(state->socket_path.c_str());
    return std::unexpected("The socket cannot listen: " + os_error(errno) + ".");
  }
  state->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake) {
    ::unlink(state->socket_path.c_str());
    return std::unexpected("No event for the listener: " + os_error(errno) + ".");
  }
  // Set before the thread starts, because the thread reads it without any locking.
  state->on_second_start = std::move(on_second_start);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->listen_loop(); });
  return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))};
}

}  // namespace kestu::platform::shell
