/*
 * Sends single HTTP requests through libcurl, which is opened on first use and called through a
 * table of function pointers. choose_proxy settles the proxy from a variable lookup, and an
 * HttpAgent carries that choice with its limits. send checks address, method and headers before
 * anything reaches the network, then sets up a new handle and blocks in easy_perform. Meanwhile
 * on_header and on_body fill a Transfer on send's stack, whose flags later tell why a callback
 * stopped the transfer.
 */
#include "core/http.h"

#include "core/app_identity.h"
#include "core/text.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace kestu::core {

namespace {

// A second bar inside libcurl itself, behind the scheme check at the top of send.
constexpr const char* kProtocols = "http,https";

// libcurl's functions. The library and the dozen it needs (TLS, LDAP, SSH,
// Kerberos) are loaded the first time an address is read or a request is
// sent: the program goes online only now and then, from background loops,
// and linking them would have the loader map and bind them before main at
// every start, some 6 ms.
struct Curl {
  // These types have to match libcurl's own declarations: dlsym yields a bare address, so the
  // compiler cannot notice a mismatch. The two variadic functions keep their ellipsis because some
  // platforms pass variadic arguments differently.
  CURLcode (*global_init)(long flags);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart what, char** part, unsigned int flags);
  void (*free)(void* p);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* curl);
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// RTLD_NOW resolves everything at once, so a missing dependency shows here and not in the middle
// of a request. Nothing here closes the library, which keeps the pointers in the table valid.
Curl* load_curl() {
  void* library = ::dlopen(KESTU_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static Curl c;
  bool all = true;
  // Takes the pointer type from the field being filled. One missing function rejects the whole
  // table, so callers test the table pointer once and not each field.
  const auto take = [&](const char* name, auto& fn) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(library, name));
    all = all && fn != nullptr;
  };
  take("curl_global_init", c.global_init);
  take("curl_url", c.url);
  take("curl_url_cleanup", c.url_cleanup);
  take("curl_url_set", c.url_set);
  take("curl_url_get", c.url_get);
  take("curl_free", c.free);
  take("curl_easy_init", c.easy_init);
  take("curl_easy_cleanup", c.easy_cleanup);
  take("curl_easy_setopt", c.easy_setopt);
  take("curl_easy_getinfo", c.easy_getinfo);
  take("curl_easy_perform", c.easy_perform);
  take("curl_easy_strerror", c.easy_strerror);
  take("curl_slist_append", c.slist_append);
  take("curl_slist_free_all", c.slist_free_all);
  if (!all) return nullptr;
  // Once, before any other call of the library, on whichever thread comes first.
  c.global_init(CURL_GLOBAL_DEFAULT);
  return &c;
}

// The library, loaded once; none when it cannot be loaded.
const Curl* curl() {
  // The static is initialised once even when several threads arrive together; the others wait. A
  // failed load is remembered as well, so it is not tried again while the process runs.
  static const Curl* const loaded = load_curl();
  return loaded;
}

// The deleters use curl() without a null check: a handle can only come from a loaded library, and
// unique_ptr does not call its deleter for null.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl()->url_cleanup(u); }
};
// url_get hands out strings that must go back through libcurl's own free, not delete.
struct PartDeleter {
  void operator()(char* p) const { curl()->free(p); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using UrlPart = std::unique_ptr<char, PartDeleter>;

// The scheme (lower case) and host of an absolute address, or none when it
// cannot be read or has no host. Schemes libcurl does not know are allowed here.
struct SchemeHost {
  std::string scheme;
  std::string host;
};
// Accepting unknown schemes lets socks5h parse as a proxy, so callers must check the scheme
// themselves. Each part gets its owner right after it is fetched, so that the early returns free
// it.
std::optional<SchemeHost> scheme_and_host(const std::string& url) {
  const Curl* api = curl();
  if (api == nullptr) return std::nullopt;
  UrlHandle u(api->url());
  if (!u || api->url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  if (api->url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  UrlPart scheme_owner(scheme);
  if (api->url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  UrlPart host_owner(host);
  if (host == nullptr || *host == '\0') return std::nullopt;
  return SchemeHost{ascii_lower(scheme), host};
}

// The proxy a variable's value names, with "http://" added when it has no
// scheme; none when it is not a proxy address.
std::optional<std::string> valid_proxy(const std::string& value) {
  if (value.empty()) return std::nullopt;
  std::string url = value.find("://") == std::string::npos ? "http://" + value : value;
  auto parts = scheme_and_host(url);
  if (!parts) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  for (std::string_view s : kSchemes) {
    // Returns the whole text, not one rebuilt from the parts, so the port and any login in it are
    // kept.
    if (parts->scheme == s) return url;
  }
  return std::nullopt;
}

// A CR or LF would end the line early and turn the rest of the text into further request lines.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct EasyDeleter {
  void operator()(CURL* c) const { curl()->easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl()->slist_free_all(l); }
};

// What the callbacks gather while the transfer runs.
struct Transfer {
  HttpReply reply;
  std::uint64_t cap = 0;
  // libcurl reports the same write error whether the cap or the watch ended the transfer; this
  // flag and cancelled tell the two apart.
  bool over_cap = false;
  CURL* easy = nullptr;
  // Borrowed from the caller of send, which is blocked for as long as the callbacks run.
  const BodyChunkWatch* watch = nullptr;
  bool cancelled = false;
};

// libcurl goes on only if the callback returns exactly the number of bytes it was given. The watch
// is asked before the cap is checked, so a chunk that both would refuse counts as cancelled.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->watch != nullptr && *t->watch) {
    // libcurl gives -1 for an unknown length, so a length of 0 is still a real announcement.
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl()->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      announced = static_cast<std::uint64_t>(length);
    }
    if (!(*t->watch)(n, announced)) {
      t->cancelled = true;
      return 0;  // ends the transfer with a write error
    }
  }
  // With a cap of 1000 and 900 bytes held, a chunk of 100 fits and one of 101 ends the transfer.
  // Replies that announce no length meet the cap here.
  if (t->reply.body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  t->reply.body.append(data, n);
  return n;
}

// Gets one header line per call, without a terminating null, the status line and the closing blank
// line included. Skipped lines also return n, since another value would end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->reply.headers.clear();  // a new response (after an interim 1xx) starts afresh
    return n;
  }
  // "X-Why: title" splits at 5 into "X-Why" and " title", and the value is then trimmed. The blank
  // line has no colon and is passed over.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

HttpError failure(HttpError::Kind kind, std::string text) { return HttpError{kind, std::move(text)}; }

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    // A copy, so it stays valid after the reply is gone. Later headers of the same name can be
    // reached through headers.
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::optional<std::string> process_env(std::string_view name) {
  // A string_view need not end in a null, which getenv requires. A variable that is set but empty
  // gives "", not none.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The order of the array is the precedence. With ALL_PROXY naming an ftp address and HTTPS_PROXY a
// valid http one, valid_proxy drops the first and the second is taken. The NO_PROXY value is
// looked up separately and is kept even when no proxy was found.
ProxyChoice choose_proxy(const EnvLookup& env) {
  static constexpr std::array<std::string_view, 6> kProxyVars = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                                 "https_proxy", "HTTP_PROXY", "http_proxy"};
  ProxyChoice choice;
  for (std::string_view var : kProxyVars) {
    if (auto value = env(var)) {
      if (auto proxy = valid_proxy(*value)) {
        choice.proxy = std::move(proxy);
        break;
      }
    }
  }
  for (std::string_view var : {std::string_view("NO_PROXY"), std::string_view("no_proxy")}) {
    if (auto value = env(var); value && !value->empty()) {
      choice.no_proxy = std::move(value);
      break;
    }
  }
  return choice;
}

HttpAgent::HttpAgent(HttpLimits limits, ProxyChoice proxy) : limits_(limits), proxy_(std::move(proxy)) {}

// Lowers the host as well as the scheme, so that two origins can be compared with ==.
// CURLU_DEFAULT_PORT fills in a port the address leaves out: 443 for https, 80 for http.
std::optional<UrlOrigin> url_origin(const std::string& url) {
  const Curl* api = curl();
  if (api == nullptr) return std::nullopt;
  UrlHandle u(api->url());
  if (!u || api->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (api->url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  UrlPart scheme_owner(scheme);
  if (api->url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  UrlPart host_owner(host);
  if (api->url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  UrlPart port_owner(port);
  UrlOrigin origin{ascii_lower(scheme), ascii_lower(host), 0};
  if ((origin.scheme != "http" && origin.scheme != "https") || origin.host.empty()) return std::nullopt;
  try {
    // stoul throws on text that is not a number or does not fit; that becomes none.
    origin.port = static_cast<std::uint32_t>(std::stoul(port));
  } catch (...) {
    return std::nullopt;
  }
  return origin;
}

std::expected<HttpReply, HttpError> HttpAgent::send(const HttpRequest& request) const {
  // An empty std::function tests false, so on_body skips the watch.
  return send(request, BodyChunkWatch{});
}

std::expected<HttpReply, HttpError> HttpAgent::send(const HttpRequest& request, const BodyChunkWatch& watch) const {
  auto target = scheme_and_host(request.url);
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    return std::unexpected(failure(HttpError::Kind::refused, "the address is not an http or https address"));
  }
  if (request.method.empty() || has_line_break(request.method)) {
    return std::unexpected(failure(HttpError::Kind::refused, "the request method is not valid"));
  }

  const Curl* api = curl();
  std::unique_ptr<CURL, EasyDeleter> easy(api != nullptr ? api->easy_init() : nullptr);
  if (!easy) return std::unexpected(failure(HttpError::Kind::no_reply, "the HTTP client could not start"));
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // On failure slist_append returns null and leaves the old list intact, still owned by headers.
    // On success the new list contains the old nodes, so ownership must be released before reset,
    // which would otherwise free them.
    curl_slist* grown = api->slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // A colon in the name would move the point where the receiver splits name from value.
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
      return std::unexpected(failure(HttpError::Kind::refused, "a request header is not valid"));
    }
    if (!add_header(name + ": " + value)) {
      return std::unexpected(failure(HttpError::Kind::no_reply, "the HTTP client ran out of memory"));
    }
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!add_header("Expect:")) {
    return std::unexpected(failure(HttpError::Kind::no_reply, "the HTTP client ran out of memory"));
  }

  Transfer transfer;
  transfer.cap = limits_.max_body;
  transfer.easy = c;
  transfer.watch = &watch;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  // http_user_agent returns a view, while libcurl needs a terminated string.
  const std::string user_agent(http_user_agent());

  // Calls through the pointer bypass libcurl's type-checking macros, so each value must already
  // have the type the option reads: hence 1L and the curl_off_t casts.
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, error_text.data());
  api->easy_setopt(c, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters as send may run on any
  // thread.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer; libcurl takes 0 as no limit.
  api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.time.count()));
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api->easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api->easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  api->easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // An empty text switches libcurl's own reading of the proxy variables off.
  api->easy_setopt(c, CURLOPT_PROXY, proxy_.proxy ? proxy_.proxy->c_str() : "");
  // Empty text, unlike an unset option, also stops libcurl from reading the no_proxy variables
  // itself.
  api->easy_setopt(c, CURLOPT_NOPROXY, proxy_.no_proxy ? proxy_.no_proxy->c_str() : "");
  // Keeps the headers of a proxy's CONNECT answer away from on_header, so they do not mix with the
  // reply's.
  api->easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api->easy_setopt(c, CURLOPT_MAXCONNECTS, 10L);
  api->easy_setopt(c, CURLOPT_MAXAGE_CONN, 15L);
  // Ends a reply whose announced length is over the cap before its body is gathered; on_body
  // counts what does arrive.
  api->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body));
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  api->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api->easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api->easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // This changes only the word in the request line. A POST needs no override, as setting the
    // body fields below already makes it one.
    if (request.method != "POST") api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "POST" || !request.body.empty()) {
    // The explicit size lets a body with null bytes go out whole. libcurl does not copy
    // POSTFIELDS, so request.body has to stay unchanged until easy_perform returns.
    api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api->easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = api->easy_perform(c);
  // An HTTP error status still counts as CURLE_OK, so 4xx and 5xx leave here as replies.
  if (code == CURLE_OK) {
    long status = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.reply.status = status;
    return std::move(transfer.reply);
  }
  // libcurl does not fill the buffer for every failure; its general text for the code stands in.
  std::string text = error_text[0] != '\0' ? std::string(error_text.data()) : api->easy_strerror(code);
  if (code == CURLE_WRITE_ERROR && transfer.cancelled) {
    return std::unexpected(failure(HttpError::Kind::cancelled, "the transfer was called off"));
  }
  // The cap shows up in two ways: libcurl's own check of the length, or on_body stopping the
  // transfer.
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && transfer.over_cap)) {
    return std::unexpected(failure(HttpError::Kind::too_big, "the reply is larger than expected"));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(failure(HttpError::Kind::timed_out, text));
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    return std::unexpected(failure(HttpError::Kind::refused, text));
  }
  return std::unexpected(failure(HttpError::Kind::no_reply, text));
}

HttpAgent http_agent(HttpLimits limits) { return HttpAgent(limits, choose_proxy(process_env)); }

std::string_view http_user_agent() {
  // Static, so the returned view stays valid.
  static const std::string agent = "Kestu/" + std::string(kAppVersion);
  return agent;
}

}  // namespace kestu::core
