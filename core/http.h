// The HTTP agent of every request the program's own code sends to its maker's
// server (reports, feedback, report deletion), built on libcurl.
//
// Every agent: the user agent "Kestu/0.3.3"; one time limit for the whole
// request, from its start to the end of the reply body (15 s unless the caller
// gives another); http and https only; redirects never followed (a 3xx is
// handed back as it came); TLS with the peer's certificate and host name
// checked; reply bodies capped (10 MiB unless the caller gives less); every
// status handed back as an answer, 4xx and 5xx included. The proxy is chosen
// by `choose_proxy` from the environment when the agent is built; libcurl's
// own reading of the proxy variables is switched off.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestu::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, "http://" or "https://"
  HttpHeaders headers{};
  std::string body{};  // sent with its length when not empty
};

struct HttpReply {
  long status = 0;
  HttpHeaders headers;  // as received, names in their own case
  std::string body;

  // The first header of that name (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind : std::uint8_t {
    refused,    // the address is not an http or https address, or cannot be read
    no_reply,   // no connection, name not found, TLS refused, cut off mid-reply
    timed_out,  // the time limit passed before the reply was whole
    too_big,    // the reply body is larger than the cap
    cancelled,  // the caller's body watch called the transfer off
  };
  Kind kind = Kind::no_reply;
  std::string text;  // libcurl's description of what failed, as a phrase
};

struct HttpLimits {
  std::chrono::milliseconds time{15'000};  // the whole request
  std::uint64_t max_body = 10 * 1024 * 1024;
};

// Called for every chunk of a reply body as it arrives, with the chunk's length
// and the body length the reply announced (none when it announced none).
// Answering false calls the transfer off. Runs on the sending thread.
using BodyChunkWatch = std::function<bool(std::uint64_t chunk, std::optional<std::uint64_t> announced)>;

// Where an address points: scheme (lower case), host, and port (the scheme's
// default when the address names none).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::uint32_t port = 0;

  bool operator==(const UrlOrigin&) const = default;
};

// The origin of an absolute http or https address; none when it cannot be read,
// has another scheme or no host. Pure.
std::optional<UrlOrigin> url_origin(const std::string& url);

// The proxy settings the environment asks for.
struct ProxyChoice {
  std::optional<std::string> proxy;     // none: connect directly
  std::optional<std::string> no_proxy;  // hosts reached directly (libcurl's NOPROXY list)

  bool operator==(const ProxyChoice&) const = default;
};

// Looks up an environment variable: none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The real process environment.
std::optional<std::string> process_env(std::string_view name);

// The proxy is the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy that is set and names a valid proxy: an address with a
// host and the scheme http, https, socks4, socks4a, socks5 or socks5h (a value
// without a scheme means http); an empty, unreadable or other value is passed
// over. The hosts reached directly are the value of NO_PROXY, else no_proxy,
// when set and not empty. Pure but for calling `env`.
ProxyChoice choose_proxy(const EnvLookup& env);

// One agent per request: build it, send, drop it. Not shared between threads.
class HttpAgent {
 public:
  HttpAgent(HttpLimits limits, ProxyChoice proxy);

  // Sends the request and waits for the whole reply, at most the time limit.
  // Answers the reply whatever its status, or the reason none came. Blocks on
  // the network; any thread, never with a lock held.
  std::expected<HttpReply, HttpError> send(const HttpRequest& request) const;
  // The same, with `watch` told of every body chunk before it is kept; the
  // reply fails as `cancelled` when the watch answers false.
  std::expected<HttpReply, HttpError> send(const HttpRequest& request, const BodyChunkWatch& watch) const;

  const HttpLimits& limits() const { return limits_; }
  const ProxyChoice& proxy() const { return proxy_; }

 private:
  HttpLimits limits_;
  ProxyChoice proxy_;
};

// A new agent with the given limits (the defaults unless given) and the proxy
// the process environment asks for now. Any thread.
HttpAgent http_agent(HttpLimits limits = {});

// The user agent every request carries: "Kestu/" and the program's version.
std::string_view http_user_agent();

}  // namespace kestu::core
