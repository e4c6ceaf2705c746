// A small WebDriver client for the window tests and the window benchmark:
// talks to WebKitWebDriver on 127.0.0.1 with libcurl.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestu::platform::shell::demo {

// A WebKitWebDriver process on a free port of 127.0.0.1, stopped when the
// object goes.
class WebDriverProcess {
 public:
  // Starts the driver (output to `log`) and waits until it answers /status.
  static std::expected<WebDriverProcess, std::string> start(const std::filesystem::path& log);
  WebDriverProcess(WebDriverProcess&& other) noexcept;
  WebDriverProcess& operator=(WebDriverProcess&&) = delete;
  ~WebDriverProcess();

  const std::string& base() const { return base_; }  // "http://127.0.0.1:PORT"

 private:
  WebDriverProcess(pid_t pid, std::string base) : pid_(pid), base_(std::move(base)) {}
  pid_t pid_ = -1;
  std::string base_;
};

// One session. Commands answer the "value" member, or the error text.
class WebDriverSession {
 public:
  // Starts `binary` with `args` through the driver.
  static std::expected<WebDriverSession, std::string> open(const std::string& base, const std::string& binary,
                                                           const std::vector<std::string>& args);
  WebDriverSession(WebDriverSession&& other) noexcept;
  WebDriverSession& operator=(WebDriverSession&&) = delete;
  ~WebDriverSession();

  std::expected<nlohmann::json, std::string> get(const std::string& path);
  std::expected<nlohmann::json, std::string> post(const std::string& path, const nlohmann::json& body);
  // A DELETE command, such as "/window" to close the current window.
  std::expected<nlohmann::json, std::string> remove(const std::string& path);
  // Runs `script` as a function body with `args`; answers its return value.
  std::expected<nlohmann::json, std::string> execute(const std::string& script, const nlohmann::json& args = {});
  // Runs `script` with a last argument `done` that it must call with the result.
  std::expected<nlohmann::json, std::string> execute_async(const std::string& script, const nlohmann::json& args = {});
  // The window as a base64 PNG. WebKit takes the shot after the view's next
  // drawing update, and a still page painted without compositing (software GL)
  // sends none until something on it changes, so one pixel in the bottom
  // right corner flickers by one step of alpha until the shot is taken.
  std::expected<nlohmann::json, std::string> screenshot();
  void close();

 private:
  WebDriverSession(std::string base, std::string id) : base_(std::move(base)), id_(std::move(id)) {}
  std::string base_, id_;
};

// Raw HTTP to the driver: the parsed JSON answer, or the error text.
std::expected<nlohmann::json, std::string> webdriver_request(const std::string& method, const std::string& url,
                                                             const std::string& body);

}  // namespace kestu::platform::shell::demo
