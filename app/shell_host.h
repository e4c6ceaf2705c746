// The application's host over the real window shell, and the folder chooser
// the command folder_pick uses.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "commands/hooks.h"
#include "platform/shell/shell.h"
#include "platform/shell/single_instance.h"

namespace kestu::app {

// AppHost over a Shell. Holds the single instance (none in test runs) until it
// is released or the host goes. The activation policy has no Linux form: it is
// kept here and traced ("activation policy: {word}"). Main thread, but `post`
// and `release_single_instance`.
class ShellHost final : public AppHost {
 public:
  ShellHost(platform::shell::Shell& shell, std::unique_ptr<platform::shell::SingleInstance> instance);

  bool has_window(std::string_view label) const override;
  std::expected<void, std::string> unminimize(std::string_view label) override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override;
  std::expected<void, std::string> create_window(const platform::shell::WindowConfig& config,
                                                 std::string init_script) override;
  std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override;
  std::optional<ActivationPolicy> activation_policy() const override;
  void request_exit(std::optional<int> code) override;
  void cleanup_before_exit() override;
  void release_single_instance() override;
  void post(std::function<void()> task) override;

 private:
  platform::shell::Shell& shell_;
  std::unique_ptr<platform::shell::SingleInstance> instance_;
  std::optional<ActivationPolicy> policy_;
};

// The native choose-a-folder dialog over the main window. pick_folder posts
// the dialog to the main thread and blocks the calling thread until the user
// chooses or cancels; never call it on the main thread.
class ShellFolderPicker final : public commands::FolderPicker {
 public:
  explicit ShellFolderPicker(platform::shell::Shell& shell) : shell_(shell) {}
  std::optional<std::string> pick_folder() override;

 private:
  platform::shell::Shell& shell_;
};

}  // namespace kestu::app
