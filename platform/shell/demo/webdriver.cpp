/*
 * Runs a WebKitWebDriver child process and drives it with JSON over HTTP, using a new curl handle
 * for each request. Session commands go through webdriver_request for the transport and then
 * value_of, which turns the driver's error objects into the same error strings that transport
 * failures give. Both classes are move-only owners whose destructors clean up: one stops the
 * process, the other ends the session with a request. A session must therefore go before the
 * process that serves it.
 */
#include "platform/shell/demo/webdriver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace kestu::platform::shell::demo {

namespace {

// libcurl may hand over one answer in several pieces, so this appends. Returning fewer bytes than
// were passed would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back. The
// socket is closed again so that the driver can bind the number itself. Answers -1 when a step
// fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A transport error passes through unchanged. {"value": null} is a success holding null, while
// {"value": {"error": "no such element", "message": "x"}} becomes the error "no such element: x".
std::expected<nlohmann::json, std::string> value_of(std::expected<nlohmann::json, std::string> answer) {
  if (!answer) return answer;
  if (!answer->is_object() || !answer->contains("value")) return std::unexpected("no value in " + answer->dump());
  auto& value = (*answer)["value"];
  if (value.is_object() && value.contains("error"))
    return std::unexpected(value["error"].get<std::string>() + ": " + value.value("message", ""));
  return value;
}

}  // namespace

// The HTTP status is not examined: an error status with a JSON body still comes back as JSON, and
// value_of finds the error in it. `body` is sent only with POST.
std::expected<nlohmann::json, std::string> webdriver_request(const std::string& method, const std::string& url,
                                                             const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Matches every host, so a proxy named in the environment cannot divert these loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Seconds for the whole transfer, including the time a script run by the command takes to
  // answer.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    // curl keeps this pointer without copying, so `body` must live until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  // With exceptions off, a parse failure gives a discarded value, tested next.
  auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON: " + answer.substr(0, 200));
  return json;
}

std::expected<WebDriverProcess, std::string> WebDriverProcess::start(const std::filesystem::path& log) {
  const int port = free_port();
  if (port <= 0) return std::unexpected("no free port");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: stderr then shares its file offset, and the two streams
  // do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string port_arg = "--port=" + std::to_string(port);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()), nullptr};
  pid_t pid = -1;
  // The driver inherits this process's environment, so variables meant for it must be set before
  // start().
  const int spawned = posix_spawnp(&pid, "WebKitWebDriver", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected("WebKitWebDriver could not be started");
  // From here the object owns the child, so the timeout return below also stops and reaps it.
  WebDriverProcess process(pid, "http://127.0.0.1:" + std::to_string(port));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Any JSON answer ends the wait; a refused connection is an error and leads to another try.
    if (webdriver_request("GET", process.base() + "/status", "")) return process;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped the child, so the destructor must not signal a number the
      // kernel may reuse.
      process.pid_ = -1;
      return std::unexpected("WebKitWebDriver ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("WebKitWebDriver did not answer");
}

// Leaves -1 behind, so that the moved-from object's destructor does not stop the driver.
WebDriverProcess::WebDriverProcess(WebDriverProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), base_(std::move(other.base_)) {}

WebDriverProcess::~WebDriverProcess() {
  // kill with -1 or 0 would signal many processes instead of one.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::expected<WebDriverSession, std::string> WebDriverSession::open(const std::string& base, const std::string& binary,
                                                                    const std::vector<std::string>& args) {
  nlohmann::json body = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto answer = value_of(webdriver_request("POST", base + "/session", body.dump()));
  if (!answer) return std::unexpected(answer.error());
  return WebDriverSession(base, (*answer)["sessionId"].get<std::string>());
}

// The exchange guarantees an empty id in the source, which close() takes as no session.
WebDriverSession::WebDriverSession(WebDriverSession&& other) noexcept
    : base_(std::move(other.base_)), id_(std::exchange(other.id_, std::string())) {}

WebDriverSession::~WebDriverSession() { close(); }

// May be called repeatedly: the id is cleared even if the request fails, so the destructor sends
// no second DELETE.
void WebDriverSession::close() {
  if (id_.empty()) return;
  (void)webdriver_request("DELETE", base_ + "/session/" + id_, "");
  id_.clear();
}

// `path` follows the id directly and needs its leading slash: "/url" gives base/session/ID/url.
std::expected<nlohmann::json, std::string> WebDriverSession::get(const std::string& path) {
  return value_of(webdriver_request("GET", base_ + "/session/" + id_ + path, ""));
}

std::expected<nlohmann::json, std::string> WebDriverSession::post(const std::string& path, const nlohmann::json& body) {
  return value_of(webdriver_request("POST", base_ + "/session/" + id_ + path, body.dump()));
}

std::expected<nlohmann::json, std::string> WebDriverSession::remove(const std::string& path) {
  return value_of(webdriver_request("DELETE", base_ + "/session/" + id_ + path, ""));
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute(const std::string& script,
                                                                     const nlohmann::json& args) {
  // The default `args` is a JSON null, but the protocol wants an array, so null is sent as [].
  return post("/execute/sync", {{"script", script}, {"args", args.is_null() ? nlohmann::json::array() : args}});
}

std::expected<nlohmann::json, std::string> WebDriverSession::execute_async(const std::string& script,
                                                                           const nlohmann::json& args) {
  return post("/execute/async", {{"script", script}, {"args", args.is_null() ? nlohmann::json::array() : args}});
}

std::expected<nlohmann::json, std::string> WebDriverSession::screenshot() {
  const auto flicker = execute(R"js(
const dot = document.createElement('div');
dot.id = '__kestu_shot';
dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
(document.body ?? document.documentElement).append(dot);
let n = 0;
const tick = () => {
  if (!dot.isConnected) return;
  dot.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
  requestAnimationFrame(tick);
};
tick();
)js");
  if (!flicker) return std::unexpected(flicker.error());
  auto shot = get("/screenshot");
  // Runs before the result is returned, so a failed shot removes the dot too. The animation loop
  // stops itself once the dot is disconnected.
  execute("document.getElementById('__kestu_shot')?.remove();");
  return shot;
}

}  // namespace kestu::platform::shell::demo
