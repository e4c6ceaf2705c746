/*
 * Answers HTTP requests on the loopback address for tests. One thread accepts connections and
 * gives each its own thread, which reads a single request, logs it, then plays the scripted reply
 * or, in proxy mode, relays the request to a loopback origin. Script, log and thread list share
 * one mutex, which is not held while a socket is waited on. Reads and writes also poll an eventfd,
 * so a single write to it from the destructor wakes the threads, which are joined before the
 * descriptors close.
 */
#include "testing/fake_http_server.h"

#include "core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestu::testing {

namespace {

// Tested only before another read, so the buffer can pass it by up to one 16384-byte chunk, and a
// head completed by that chunk is still accepted.
constexpr std::size_t kMaxHead = 64 * 1024;

std::optional<std::string> find_header(const FakeHeaders& headers, std::string_view name) {
  const std::string wanted = core::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (core::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// A status without a phrase here still gets a well-formed line: 500 gives "HTTP/1.1 500 Status".
std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Content";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Waits until `fd` is ready for `events` or the stop descriptor fires. True when
// ready; false when stopped or the wait failed.
bool wait_ready(int fd, short events, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    // There is no timeout: with a silent peer, only the stop descriptor ends this wait.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Tested before `fd`, so a stop wins even when data is ready as well.
    if (fds[1].revents != 0) return false;
    // Hang-ups and errors count as ready too; the send or recv that follows then reports them.
    return fds[0].revents != 0;
  }
}

bool send_all(int fd, std::string_view bytes, int stop_fd) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a vanished client from killing the test process with SIGPIPE.
    // MSG_DONTWAIT makes a full socket buffer return EAGAIN, so the waiting happens in wait_ready,
    // where a stop can interrupt it.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, stop_fd)) return false;
      continue;
    }
    if (n < 0) return false;  // the client went away
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads more bytes into `buf`; false at the end of the stream, on failure or stop.
bool read_more(int fd, std::string& buf, int stop_fd) {
  char chunk[16384];
  for (;;) {
    if (!wait_ready(fd, POLLIN, stop_fd)) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Reads one request: its head and a body of Content-Length bytes.
std::optional<FakeRequest> read_request(int fd, int stop_fd) {
  std::string buf;
  std::size_t head_end;
  // The whole buffer is searched again after each read, so a blank line split across two reads is
  // still found.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead || !read_more(fd, buf, stop_fd)) return std::nullopt;
  }
  std::string_view head(buf.data(), head_end);
  FakeRequest req;
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  // Both spaces must exist. In "GET /a HTTP/1.1" they stand at 3 and 6, which gives the
  // two-character target "/a"; "GET /a" has one space and is rejected.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view h = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  // Stays 0 when the header is missing or does not start with a number, and the request then has
  // an empty body.
  std::uint64_t length = 0;
  if (auto cl = find_header(req.headers, "Content-Length")) {
    std::from_chars(cl->data(), cl->data() + cl->size(), length);
  }
  // The last read may have gone past the head, so the body starts with whatever is already
  // buffered.
  req.body = buf.substr(head_end + 4);
  while (req.body.size() < length) {
    if (!read_more(fd, req.body, stop_fd)) return std::nullopt;
  }
  // The loop above ensured at least `length` bytes, so this only trims what came after the body.
  req.body.resize(static_cast<std::size_t>(length));
  std::string_view path = req.target;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  req.path = std::string(path.substr(0, path.find('?')));
  return req;
}

// Without `length` no Content-Length is written, and the client must take the close as the end of
// the body.
std::string reply_head(int status, const FakeHeaders& headers, std::optional<std::uint64_t> length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const { return find_header(headers, name); }

FakeReply FakeReply::text(int status, std::string body, FakeHeaders headers) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Only the count is stored; serve produces the bytes in chunks, so a huge reply takes little
// memory.
FakeReply FakeReply::of_size(std::uint64_t n, bool announce_length) {
  FakeReply r;
  r.filler = n;
  r.announce_length = announce_length;
  return r;
}

// For example, cut_short(100, "abc") announces 100 bytes, sends three and closes, leaving the
// client 97 short.
FakeReply FakeReply::cut_short(std::uint64_t announced, std::string sent) {
  FakeReply r;
  r.kind = Kind::announce_then_stop;
  r.announced = announced;
  r.body = std::move(sent);
  return r;
}

FakeReply FakeReply::close_without_reply() {
  FakeReply r;
  r.kind = Kind::close_without_reply;
  return r;
}

FakeReply FakeReply::stall() {
  FakeReply r;
  r.kind = Kind::stall;
  return r;
}

// `mu` guards the script, the log and the connection list. The mode, port and descriptors are set
// before the acceptor starts and not changed while threads run, so they are read without it.
struct FakeHttpServer::State {
  Mode mode = Mode::origin;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable logged;
  std::map<std::pair<std::string, std::string>, FakeReply> script;
  std::vector<FakeRequest> log;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> connections;

  std::thread acceptor;

  void accept_loop() {
    for (;;) {
      if (!wait_ready(listen_fd, POLLIN, stop_fd)) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The new thread may start at once, but it needs this mutex only to log its request, so it
      // waits briefly at most.
      std::lock_guard lock(mu);
      connections.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  void serve(int fd) {
    auto req = read_request(fd, stop_fd);
    if (!req) return;
    FakeReply reply;
    {
      // The request is logged before any reply goes out, so a client that has its answer will find
      // its request in the log. The reply is copied, so on() can change the script while this one
      // is being sent.
      std::lock_guard lock(mu);
      log.push_back(*req);
      auto it = script.find({req->method, req->path});
      if (it != script.end()) {
        reply = it->second;
      } else {
        reply = FakeReply::text(404, "not scripted");
      }
    }
    logged.notify_all();
    // A proxy logs the request but ignores the script.
    if (mode == Mode::forward_proxy) {
      forward(fd, *req);
      return;
    }
    switch (reply.kind) {
      case FakeReply::Kind::whole: {
        std::uint64_t length = reply.body.size() + reply.filler;
        if (!send_all(
                fd,
                reply_head(reply.status, reply.headers, reply.announce_length ? std::optional(length) : std::nullopt),
                stop_fd) ||
            !send_all(fd, reply.body, stop_fd)) {
          return;
        }
        const std::string chunk(64 * 1024, 'x');
        // A filler of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
        for (std::uint64_t left = reply.filler; left > 0;) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
          if (!send_all(fd, std::string_view(chunk).substr(0, n), stop_fd)) return;
          left -= n;
        }
        ::shutdown(fd, SHUT_WR);
        // The write side was shut first because a client without a Content-Length reads until the
        // end of the stream; otherwise it and this wait would hold each other up.
        drain(fd);
        return;
      }
      case FakeReply::Kind::announce_then_stop:
        if (send_all(fd, reply_head(reply.status, reply.headers, reply.announced), stop_fd)) {
          send_all(fd, reply.body, stop_fd);
        }
        return;
      case FakeReply::Kind::close_without_reply:
        return;
      case FakeReply::Kind::stall:
        // Nothing is sent, and reading on keeps the connection open.
        drain(fd);
        return;
    }
  }

  // Waits until the client closes its side or the server stops, so the client
  // reads everything before the connection goes.
  void drain(int fd) {
    std::string ignored;
    while (read_more(fd, ignored, stop_fd)) ignored.clear();
  }

  // Passes an absolute-form request to a loopback origin and relays its reply.
  void forward(int fd, const FakeRequest& req) {
    auto refuse = [&] { send_all(fd, reply_head(502, {}, 0), stop_fd); };
    constexpr std::string_view kHttp = "http://";
    if (req.method == "CONNECT" || !req.target.starts_with(kHttp)) return refuse();
    std::string_view rest = std::string_view(req.target).substr(kHttp.size());
    std::string_view authority = rest.substr(0, rest.find('/'));
    std::size_t colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    std::uint16_t port = 80;
    if (colon != std::string_view::npos) {
      std::string_view p = authority.substr(colon + 1);
      // An empty port or one above 65535 fails to parse and is refused.
      if (std::from_chars(p.data(), p.data() + p.size(), port).ec != std::errc()) return refuse();
    }
    if (host != "127.0.0.1" && host != "localhost") return refuse();
    int origin = connect_loopback(port);
    if (origin < 0) return refuse();
    std::string origin_target(rest.substr(authority.size()));
    if (origin_target.empty()) origin_target = "/";
    std::string out = req.method + " " + origin_target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : req.headers) {
      std::string lower = core::ascii_lower(name);
      // These headers concern the client's link to the proxy. The single "Connection: close" added
      // below makes the origin close after its reply, which is what ends the relay loop.
      if (lower == "proxy-connection" || lower == "connection" || lower == "proxy-authorization") continue;
      out += name + ": " + value + "\r\n";
    }
    out += "Connection: close\r\n\r\n" + req.body;
    if (send_all(origin, out, stop_fd)) {
      std::string buf;
      while (read_more(origin, buf, stop_fd)) {
        if (!send_all(fd, buf, stop_fd)) break;
        buf.clear();
      }
    }
    ::close(origin);
  }
};

FakeHttpServer::FakeHttpServer(Mode mode) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.mode = mode;
  s.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.stop_fd < 0 || s.listen_fd < 0) throw std::runtime_error("fake server: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which getsockname then reads back, so servers can run
  // side by side.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.listen_fd, 64) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  }
  s.port = ntohs(addr.sin_port);
  // Started last, since the loop reads the descriptors without a lock. Clients can connect even
  // before it runs, because the socket is already listening.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  State& s = *state_;
  // Nothing reads the counter back, so the descriptor stays readable and one write stops current
  // and later waits alike.
  const std::uint64_t one = 1;
  (void)!::write(s.stop_fd, &one, sizeof one);
  // Joined first, so no connection can be added after the list is taken below.
  s.acceptor.join();
  std::vector<std::thread> connections;
  {
    // The lock is released before joining, because a connection thread may still need it to log
    // its request.
    std::lock_guard lock(s.mu);
    connections.swap(s.connections);
  }
  for (auto& t : connections) t.join();
  ::close(s.listen_fd);
  ::close(s.stop_fd);
}

std::uint16_t FakeHttpServer::port() const { return state_->port; }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Replaces any earlier reply for the same pair. Requests are matched with their query removed, so
// `path` must not contain one.
void FakeHttpServer::on(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  state_->script[{std::move(method), std::move(path)}] = std::move(reply);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

// The log size is checked before waiting, so a count already reached returns true at once.
bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mu);
  return state_->logged.wait_for(lock, deadline, [&] { return state_->log.size() >= n; });
}

}  // namespace kestu::testing
