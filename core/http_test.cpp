/*
 * Sends requests with HttpAgent to fake servers started by the tests, then checks both the answer
 * and the servers' logs of what arrived. The logs are what prove that a request was not sent, not
 * repeated or took a certain route. Most tests use direct(), which ignores the environment; the
 * proxy tests set variables through ProxyEnv and build their agent with http_agent(). Proxy
 * precedence and body caps are tables of cases run as parameterised tests.
 */
#include "core/http.h"
#include "core/app_identity.h"
#include "testing/fake_http_server.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <map>

namespace kestu::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::ScopedEnv;

constexpr std::uint64_t kMiB = 1024 * 1024;

// An agent that goes direct whatever the environment says.
HttpAgent direct(HttpLimits limits = {}) { return HttpAgent(limits, ProxyChoice{}); }

// The method stays at its default, GET, with no headers and no body.
HttpRequest get(const std::string& url) { return HttpRequest{.url = url}; }

// ---- proxy choice ----

struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> env;
  ProxyChoice want;
};

class ChooseProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ChooseProxy, FollowsTheOrderOfTheVariables) {
  const auto& env = GetParam().env;
  // The map takes the place of the process environment, so these cases neither read nor change
  // real variables. A name mapped to "" comes back as an empty value, not as none, which the cases
  // with empty variables depend on.
  ProxyChoice got = choose_proxy([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(got.proxy, GetParam().want.proxy);
  EXPECT_EQ(got.no_proxy, GetParam().want.no_proxy);
}

// Each row gives a name, the variables and the expected proxy and no_proxy, where {} stands for
// none. A row that sets several variables shows which one wins: in invalid_passed_over the ftp
// value comes first in order but is dropped, so HTTPS_PROXY supplies the proxy.
// no_proxy_upper_first expects a host list although no proxy was found.
const ProxyCase kProxyCases[] = {
    {"nothing_set", {}, {}},
    {"https_proxy_alone", {{"HTTPS_PROXY", "http://proxy:3128"}}, {"http://proxy:3128", {}}},
    {"all_proxy_first",
     {{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://https:2"}, {"http_proxy", "http://http:3"}},
     {"http://all:1", {}}},
    {"lower_all_before_https",
     {{"all_proxy", "http://all:1"}, {"HTTPS_PROXY", "http://https:2"}},
     {"http://all:1", {}}},
    {"upper_before_lower",
     {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
     {"http://upper:1", {}}},
    {"https_before_http", {{"http_proxy", "http://http:1"}, {"https_proxy", "http://https:2"}}, {"http://https:2", {}}},
    {"invalid_passed_over", {{"ALL_PROXY", "ftp://files:21"}, {"HTTPS_PROXY", "http://good:8"}}, {"http://good:8", {}}},
    {"unreadable_passed_over", {{"ALL_PROXY", "http://"}, {"http_proxy", "http://good:8"}}, {"http://good:8", {}}},
    {"empty_passed_over", {{"ALL_PROXY", ""}, {"HTTP_PROXY", "http://good:8"}}, {"http://good:8", {}}},
    {"no_scheme_means_http", {{"HTTPS_PROXY", "proxy.lan:3128"}}, {"http://proxy.lan:3128", {}}},
    {"socks", {{"all_proxy", "socks5h://127.0.0.1:1080"}}, {"socks5h://127.0.0.1:1080", {}}},
    {"none_valid", {{"ALL_PROXY", "gopher://x"}, {"http_proxy", ""}}, {}},
    {"no_proxy_upper_first", {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, {{}, "a.example"}},
    {"no_proxy_lower", {{"no_proxy", "b.example"}, {"HTTPS_PROXY", "http://p:1"}}, {"http://p:1", "b.example"}},
    {"no_proxy_empty_upper", {{"NO_PROXY", ""}, {"no_proxy", "b.example"}}, {{}, "b.example"}},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ChooseProxy, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- replies ----

TEST(HttpAgent, HandsBackEveryStatusWithItsBody) {
  FakeHttpServer server;
  // 422 and 503 have to arrive as replies with status and body, not as an HttpError.
  server.on("POST", "/api/v1/feedback", FakeReply::text(422, "{\"error\":\"title\"}", {{"X-Why", "title"}}));
  server.on("GET", "/busy", FakeReply::text(503, "later"));
  server.on("GET", "/ok", FakeReply::text(200, "fine"));

  auto posted = direct().send(HttpRequest{.method = "POST",
                                          .url = server.base_url() + "/api/v1/feedback",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = "{\"v\":1}"});
  ASSERT_TRUE(posted.has_value()) << posted.error().text;
  EXPECT_EQ(posted->status, 422);
  EXPECT_EQ(posted->body, "{\"error\":\"title\"}");
  // Asked for in lower case although the server sends "X-Why".
  EXPECT_EQ(posted->header("x-why"), "title");

  auto busy = direct().send(get(server.base_url() + "/busy"));
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "later");

  auto ok = direct().send(get(server.base_url() + "/ok?x=1"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "fine");

  auto log = server.requests();
  // Each send blocks until its reply is whole, so the log holds the three requests in the order
  // they were made.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "{\"v\":1}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // The bare "Expect:" line that send adds takes the header out of the request; it does not send
  // it empty.
  EXPECT_EQ(log[0].header("Expect"), std::nullopt);
  // The query has to reach the server, although the reply was registered for the path alone.
  EXPECT_EQ(log[2].target, "/ok?x=1");
  // The version is written out here and again in the proxy test below, so both change with the
  // program's version.
  for (const auto& r : log) EXPECT_EQ(r.header("User-Agent"), "Kestu/0.3.3");
}

TEST(HttpAgent, AStalledServerEndsAtTheTimeLimit) {
  FakeHttpServer server;
  server.on("GET", "/stall", FakeReply::stall());
  // 300 ms in place of the default 15 s keeps the test short.
  auto got = direct(HttpLimits{.time = 300ms}).send(get(server.base_url() + "/stall"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::timed_out);
  // The request did arrive, so the time ran out waiting for the reply and not while connecting.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpAgent, ARedirectIsHandedBackNotFollowed) {
  FakeHttpServer server;
  server.on("POST", "/api/v1/reports", FakeReply::text(302, "", {{"Location", server.base_url() + "/elsewhere"}}));
  // The redirect's target would answer 200, so following it would change the status and add a
  // second log entry.
  server.on("POST", "/elsewhere", FakeReply::text(200, "taken"));
  auto got = direct().send(HttpRequest{.method = "POST", .url = server.base_url() + "/api/v1/reports", .body = "r"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 302);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/v1/reports");
}

struct CapCase {
  const char* name;
  // 0 leaves the default cap of HttpLimits in place.
  std::uint64_t cap;
  FakeReply reply;
  bool ok;
};

class BodyCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(BodyCap, RefusesABodyOverTheCap) {
  FakeHttpServer server;
  server.on("GET", "/body", GetParam().reply);
  HttpLimits limits;
  if (GetParam().cap != 0) limits.max_body = GetParam().cap;
  auto got = direct(limits).send(get(server.base_url() + "/body"));
  if (GetParam().ok) {
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // Holds because each accepted row sends exactly as many bytes as its cap; a row with a smaller
    // body would fail here.
    EXPECT_EQ(got->body.size(), limits.max_body);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpError::Kind::too_big);
  }
}

// The rows sit on both sides of the limit: 1000 bytes pass a cap of 1000 and 1001 do not, and the
// default cap is tried at 10485760 bytes and one more. The false argument makes the server
// announce no length, so the excess can only be found by counting the bytes that arrive.
const CapCase kCapCases[] = {
    {"at_the_cap", 1000, FakeReply::of_size(1000), true},
    {"announced_over", 1000, FakeReply::of_size(1001), false},
    {"unannounced_over", 1000, FakeReply::of_size(1001, false), false},
    {"default_cap_exactly", 0, FakeReply::of_size(10 * kMiB, false), true},
    {"default_cap_over", 0, FakeReply::of_size(10 * kMiB + 1, false), false},
};

INSTANTIATE_TEST_SUITE_P(Table, BodyCap, ::testing::ValuesIn(kCapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpAgent, RepliesThatStopShortAreFailures) {
  FakeHttpServer server;
  server.on("GET", "/cut", FakeReply::cut_short(100, "only this"));
  server.on("GET", "/closed", FakeReply::close_without_reply());
  for (const char* path : {"/cut", "/closed"}) {
    auto got = direct().send(get(server.base_url() + path));
    ASSERT_FALSE(got.has_value()) << path;
    // A body that ends early must not pass for a whole reply, even when some of it was received.
    EXPECT_EQ(got.error().kind, HttpError::Kind::no_reply) << path;
    // Holds even when libcurl leaves its error buffer empty, because send then takes the general
    // text for the code.
    EXPECT_FALSE(got.error().text.empty());
  }
}

TEST(HttpAgent, BodyWatchSeesEveryChunkAndCanCallTheTransferOff) {
  FakeHttpServer server;
  server.on("GET", "/body", FakeReply::of_size(100'000));
  server.on("GET", "/unannounced", FakeReply::of_size(1'000, false));
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> announced;
  auto whole = direct().send(get(server.base_url() + "/body"), [&](std::uint64_t n, std::optional<std::uint64_t> a) {
    // Chunk sizes depend on the transfer, so the test adds them up and does not expect a certain
    // number of calls.
    seen += n;
    announced = a;
    return true;
  });
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(seen, 100'000u);
  EXPECT_EQ(announced, 100'000u);
  auto unannounced =
      direct().send(get(server.base_url() + "/unannounced"), [&](std::uint64_t, std::optional<std::uint64_t> a) {
        announced = a;
        return true;
      });
  ASSERT_TRUE(unannounced.has_value());
  // The variable still held 100000 from the first transfer, so none here also shows that the watch
  // ran again.
  EXPECT_EQ(announced, std::nullopt);
  int calls = 0;
  auto stopped = direct().send(get(server.base_url() + "/body"), [&](std::uint64_t, std::optional<std::uint64_t>) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::cancelled);
  // Once the watch answers false, on_body ends the transfer, and the watch is not asked about the
  // rest of the 100000 bytes.
  EXPECT_EQ(calls, 1);
}

TEST(UrlOrigin, SchemeHostAndPortWithItsDefault) {
  // Covers a host in mixed case, a port given in the address, and the defaults 443 and 80.
  EXPECT_EQ(url_origin("https://Kestu.Example/api"), (UrlOrigin{"https", "kestu.example", 443}));
  EXPECT_EQ(url_origin("http://127.0.0.1:8080/x?y"), (UrlOrigin{"http", "127.0.0.1", 8080}));
  EXPECT_EQ(url_origin("HTTP://host"), (UrlOrigin{"http", "host", 80}));
  for (const char* url : {"ftp://host/x", "file:///etc/passwd", "not a url", "https://", ""}) {
    EXPECT_EQ(url_origin(url), std::nullopt) << url;
  }
}

TEST(HttpAgent, RefusesAddressesOtherThanHttpAndHttps) {
  testing::TempDir dir;
  // The file exists and can be read, so only the scheme check keeps its content from coming back.
  auto file = dir.write("secret", "x");
  for (std::string url : {"file://" + file.string(), std::string("ftp://127.0.0.1/x"), std::string("not an address"),
                          std::string("gopher://127.0.0.1:70/")}) {
    auto got = direct().send(get(url));
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, HttpError::Kind::refused) << url;
  }
}

TEST(HttpAgent, RefusesHeadersThatWouldSplitTheRequest) {
  FakeHttpServer server;
  // Sent as it stands, this value would become two header lines, X-A and X-B.
  auto got = direct().send(HttpRequest{.url = server.base_url() + "/", .headers = {{"X-A", "1\r\nX-B: 2"}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::refused);
  // An empty log shows the refusal came before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpAgent, NothingListeningIsNoReply) {
  std::string base;
  {
    FakeHttpServer gone;
    // The address outlives its server, so the request goes to a port where nothing listens any
    // more.
    base = gone.base_url();
  }
  auto got = direct().send(get(base + "/"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, HttpError::Kind::no_reply);
}

// ---- proxies from the environment ----

// Clears every proxy variable for one test and sets the given ones.
class ProxyEnv {
 public:
  // Goes through all eight names, so a proxy set on the machine running the tests cannot change a
  // result. Names missing from the map are passed as none, and a map entry outside the eight has
  // no effect.
  explicit ProxyEnv(std::map<std::string, std::string> set) {
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      auto it = set.find(name);
      guards_.push_back(
          std::make_unique<ScopedEnv>(name, it == set.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
  }

 private:
  // The guards last as long as the ProxyEnv, which therefore has to be a named local; a temporary
  // would be gone before the request is sent.
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

TEST(HttpAgent, GoesThroughTheProxyTheEnvironmentNames) {
  FakeHttpServer origin;
  FakeHttpServer proxy(FakeHttpServer::Mode::forward_proxy);
  origin.on("GET", "/api/v1/x", FakeReply::text(200, "from origin"));
  ProxyEnv env({{"HTTPS_PROXY", proxy.base_url()}});

  // http_agent reads the variables as it is built, so it has to come after the ProxyEnv.
  // HTTPS_PROXY also serves this plain http address, because choose_proxy does not tie a variable
  // to a scheme.
  auto got = http_agent().send(get(origin.base_url() + "/api/v1/x"));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "from origin");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // For plain http the proxy gets the full address as its target, not just the path.
  EXPECT_EQ(proxy.requests()[0].target, origin.base_url() + "/api/v1/x");
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].header("User-Agent"), "Kestu/0.3.3");
}

TEST(HttpAgent, HostsInNoProxyAreReachedDirectly) {
  FakeHttpServer origin;
  FakeHttpServer proxy(FakeHttpServer::Mode::forward_proxy);
  origin.on("GET", "/x", FakeReply::text(200, "direct"));
  ProxyEnv env({{"ALL_PROXY", proxy.base_url()}, {"no_proxy", "127.0.0.1"}});

  auto got = http_agent().send(get(origin.base_url() + "/x"));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->body, "direct");
  // The proxy is configured and running, so its empty log shows that the no_proxy entry decided
  // the route.
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(origin.requests().size(), 1u);
}

TEST(HttpAgent, HttpsThroughAProxyAsksItForATunnel) {
  FakeHttpServer proxy(FakeHttpServer::Mode::forward_proxy);
  ProxyEnv env({{"https_proxy", proxy.base_url()}});
  // The proxy refuses the tunnel, so the name is never looked up here.
  auto got = http_agent(HttpLimits{.time = 5s}).send(get("https://kestu.invalid/api/v1/reports"));
  ASSERT_FALSE(got.has_value());
  // The proxy's refusal is not a reply from the server asked for, so it counts as no_reply and not
  // as a status.
  EXPECT_EQ(got.error().kind, HttpError::Kind::no_reply);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  // The tunnel request names the port even though the address leaves it out: 443, the default for
  // https.
  EXPECT_EQ(proxy.requests()[0].target, "kestu.invalid:443");
}

TEST(HttpAgent, LibcurlsOwnProxyVariablesAreNotRead) {
  FakeHttpServer origin;
  FakeHttpServer proxy(FakeHttpServer::Mode::forward_proxy);
  origin.on("GET", "/x", FakeReply::text(200, "direct"));
  ProxyEnv env({{"http_proxy", proxy.base_url()}, {"ALL_PROXY", proxy.base_url()}});

  // direct() carries an empty ProxyChoice, for which send gives libcurl empty text. With the
  // option unset, libcurl would read these variables itself and use the proxy.
  auto got = direct().send(get(origin.base_url() + "/x"));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(ServerBase, IsAnHttpsHostWithoutAPath) {
  const std::string base(kDefaultServerBaseUrl);
  ASSERT_TRUE(base.starts_with("https://")) << base;
  const std::string host = base.substr(8);
  EXPECT_FALSE(host.empty());
  // Rules out a trailing slash too, so a path that starts with a slash can be appended directly.
  EXPECT_EQ(host.find('/'), std::string::npos) << base;
}

}  // namespace
}  // namespace kestu::core
