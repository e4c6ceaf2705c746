// A small HTTP/1.1 server on 127.0.0.1 for tests of everything that talks to
// the maker's server: scripted replies per method and path, replies that go
// wrong on purpose, a forward-proxy mode, and a log of every request so a test
// can also assert that nothing was asked. It reaches nothing beyond the
// loopback address.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestu::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// What the server does with one request.
struct FakeReply {
  enum class Kind : std::uint8_t {
    whole,                // the status, the headers and the whole body, then close
    announce_then_stop,   // announces `announced` bytes, sends `body`, then closes
    close_without_reply,  // reads the request and closes
    stall,                // reads the request and says nothing until the client or the server goes
  };
  Kind kind = Kind::whole;
  int status = 200;
  FakeHeaders headers;
  std::string body;
  std::uint64_t filler = 0;     // whole: this many bytes of 'x' follow `body`
  bool announce_length = true;  // whole: with Content-Length (else the close ends the body)
  std::uint64_t announced = 0;  // announce_then_stop: the Content-Length sent

  static FakeReply text(int status, std::string body, FakeHeaders headers = {});
  // Exactly `n` bytes of body, announced or ended by the close.
  static FakeReply of_size(std::uint64_t n, bool announce_length = true);
  static FakeReply cut_short(std::uint64_t announced, std::string sent);
  static FakeReply close_without_reply();
  static FakeReply stall();
};

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", "http://host:port/path" to a proxy, "host:port" for CONNECT
  std::string path;    // the target's path without its query
  FakeHeaders headers;
  std::string body;

  // The first header of that name (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeHttpServer {
 public:
  enum class Mode : std::uint8_t {
    origin,         // answers from its script; unscripted requests get 404
    forward_proxy,  // passes absolute-form requests on to 127.0.0.1 or localhost and
                    // relays the reply; other hosts and CONNECT get 502
  };

  explicit FakeHttpServer(Mode mode = Mode::origin);
  ~FakeHttpServer();  // stops at once, stalled replies included
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Scripts the reply to every later request with this method and path.
  void on(std::string method, std::string path, FakeReply reply);

  // Every request read so far, in the order they were read.
  std::vector<FakeRequest> requests() const;
  // Waits until at least `n` requests were read or the deadline passed.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestu::testing
