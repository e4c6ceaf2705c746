// Test support for the commands: a recording answerer and channel factory, and
// a dispatcher with every command over a scan service on a temporary folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "core/app_identity.h"
#include "service/test_support.h"
#include "testing/testing.h"

namespace kestu::commands::test {

// Records every answer delivered through its replies and every message sent
// on the channels it made.
class Recorder {
 public:
  Reply reply() {
    return Reply([this](Answer answer) {
      std::lock_guard guard(lock_);
      answers_.push_back(std::move(answer));
      changed_.notify_all();
    });
  }

  ChannelFactory channels() {
    return [this](std::string_view value) -> std::expected<Channel, std::string> {
      auto id = platform::shell::parse_channel_value(value);
      if (!id) return std::unexpected(id.error());
      return Channel(*id, [this, id = *id](std::string json) {
        std::lock_guard guard(lock_);
        messages_.emplace_back(id, std::move(json));
      });
    };
  }

  // Waits (up to a generous deadline) until `n` answers arrived; the answers.
  std::vector<Answer> wait_answers(std::size_t n) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(30), [&] { return answers_.size() >= n; });
    return answers_;
  }

  std::vector<Answer> answers() {
    std::lock_guard guard(lock_);
    return answers_;
  }

  std::vector<std::pair<std::uint64_t, std::string>> messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::vector<std::pair<std::uint64_t, std::string>> messages_;
};

// A reports server that keeps the last draft and answers fixed results.
class FakeServer : public ReportsServer {
 public:
  std::optional<reports::Body> last_draft;
  std::expected<reports::FeedbackSent, std::string> send_feedback(const reports::Body& draft) override {
    last_draft = draft;
    return reports::FeedbackSent{"f4"};
  }
  std::expected<std::uint32_t, std::string> delete_reports(service::ScanService&) override {
    return std::unexpected(std::string("This Mac has no report id, so there is nothing of its own to delete."));
  }
  std::expected<reports::ShownReport, std::string> shown_report(service::ScanService&) override {
    return reports::ShownReport{.json = R"({"a":1})", .sent = true, .at_ms = std::nullopt};
  }
};

// A dispatcher with all commands, a service on a temporary data folder and home,
// the update stand-in; `call` runs one call and waits for its one answer.
struct Harness {
  kestu::testing::TempDir temp;
  std::shared_ptr<service::test::FakeWorld> world = std::make_shared<service::test::FakeWorld>();
  std::shared_ptr<service::ScanService> svc;
  Dispatcher dispatcher;

  explicit Harness(bool with_state = true) : Harness(with_state, {}, {}, {}) {}

  // A service on the given data folder and home (made when empty), with the
  // given seams (the fake world's when empty).
  Harness(bool with_state, std::filesystem::path data, std::filesystem::path home,
          std::optional<service::ServiceSeams> seams) {
    if (data.empty()) data = temp.mkdir("data");
    if (home.empty()) home = temp.mkdir("home");
    register_commands(dispatcher);
    if (with_state) {
      svc = service::load_scan_service(data, nullptr, home, std::vector<std::filesystem::path>{home},
                                       seams.value_or(service::test::fake_seams(world)));
      dispatcher.manage(svc);
      updates::UpdatesConfig update_config;
      update_config.data_folder = data;
      update_config.version = std::string(core::kAppVersion);
      dispatcher.manage(std::make_shared<updates::Updates>(std::move(update_config)));
    }
  }

  // One call from `window`; waits for its answer and checks it was the only one.
  Answer call(std::string_view command, std::string_view args = "{}", std::string_view window = "main") {
    Recorder recorder;
    Handled handled = dispatcher.dispatch(window, command, args, recorder.reply(), recorder.channels());
    EXPECT_EQ(handled, Handled::Yes) << command;
    auto answers = recorder.wait_answers(1);
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer(std::unexpected(std::string("no answer"))) : answers.front();
  }
};

}  // namespace kestu::commands::test
