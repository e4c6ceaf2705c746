/*
 * Carries the application's host calls to the real window shell, most of them passed straight
 * through with the shell's own result. The activation policy stays in this object, and the single
 * instance is held here until it is released. The folder chooser turns the shell's callback into a
 * blocking call, using a promise that the main thread fulfils.
 */
#include "app/shell_host.h"

#include <future>

#include "core/trace.h"
#include "platform/shell/main_thread.h"

namespace kestu::app {

ShellHost::ShellHost(platform::shell::Shell& shell, std::unique_ptr<platform::shell::SingleInstance> instance)
    : shell_(shell), instance_(std::move(instance)) {}

bool ShellHost::has_window(std::string_view label) const { return shell_.has_window(label); }

std::expected<void, std::string> ShellHost::unminimize(std::string_view label) { return shell_.unminimize(label); }

std::expected<void, std::string> ShellHost::show(std::string_view label) { return shell_.show(label); }

std::expected<void, std::string> ShellHost::focus(std::string_view label) { return shell_.focus(label); }

std::expected<void, std::string> ShellHost::emit_to(std::string_view label, std::string_view event,
                                                    std::string_view payload_json) {
  return shell_.emit_to(label, event, payload_json);
}

std::expected<void, std::string> ShellHost::create_window(const platform::shell::WindowConfig& config,
                                                          std::string init_script) {
  return shell_.create_window(config, std::move(init_script));
}

std::expected<void, std::string> ShellHost::set_activation_policy(ActivationPolicy policy) {
  // Nothing here can fail, so success is the answer for any policy.
  policy_ = policy;
  core::tracef("activation policy: {}", activation_policy_word(policy));
  return {};
}

std::optional<ActivationPolicy> ShellHost::activation_policy() const { return policy_; }

void ShellHost::request_exit(std::optional<int> code) { shell_.request_exit(code); }

void ShellHost::cleanup_before_exit() { shell_.cleanup_before_exit(); }

void ShellHost::release_single_instance() {
  if (instance_) instance_->release();
}

void ShellHost::post(std::function<void()> task) { platform::shell::post_to_main(std::move(task)); }

std::optional<std::string> ShellFolderPicker::pick_folder() {
  // Shared, because std::function needs a copyable closure and a promise can only be moved; both
  // callbacks keep it alive.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answer = chosen->get_future();
  platform::shell::post_to_main([this, chosen] {
    shell_.pick_folder("main", "Choose a folder", [chosen](std::optional<std::filesystem::path> folder) {
      // A cancelled dialog must set a value too, or the caller would wait forever.
      chosen->set_value(folder ? std::optional<std::string>(folder->string()) : std::nullopt);
    });
  });
  return answer.get();
}

}  // namespace kestu::app
