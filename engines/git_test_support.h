// Test support: fixture repositories made with the real git, isolated from the
// user's configuration (a temp home, no global or system configuration).
#pragma once

#include "core/tools.h"
#include "platform/git_path.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestu::engines::test {

namespace fs = std::filesystem;

// The first git of the platform's candidate places that exists; none skips.
inline std::optional<fs::path> installed_git() {
  for (const auto& candidate : platform::git_program_candidates()) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// A temp folder with its own home: HOME points into it for the life of the
// object, so neither the fixtures' git nor the code under test reads the
// user's configuration.
class GitFixture {
 public:
  GitFixture()
      : home_(dir_.mkdir("home")),
        home_env_("HOME", home_.string()),
        global_env_("GIT_CONFIG_GLOBAL", "/dev/null"),
        system_env_("GIT_CONFIG_NOSYSTEM", "1"),
        xdg_env_("XDG_CONFIG_HOME", home_.string()) {
    git_ = installed_git();
  }

  const testing::TempDir& dir() const { return dir_; }
  const fs::path& home() const { return home_; }
  const std::optional<fs::path>& git() const { return git_; }

  // Runs git in `repo` with the fixture identity; fails the test on a non-zero exit.
  std::string run(const fs::path& repo, std::vector<std::string> args) const {
    std::vector<std::string> argv = {git_->string(),
                                     "-C",
                                     repo.string(),
                                     "-c",
                                     "user.name=Kestu Test",
                                     "-c",
                                     "user.email=test@example.com",
                                     "-c",
                                     "init.defaultBranch=main",
                                     "-c",
                                     "commit.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = core::run_tool(argv, 60);
    EXPECT_TRUE(out && out->code == 0) << (out ? out->output : std::string("git did not run"));
    return out ? out->output : std::string();
  }

  // A new repository at dir/rel.
  fs::path init(const fs::path& rel) const {
    fs::path repo = dir_.mkdir(rel);
    run(repo, {"init", "-q"});
    return repo;
  }

  void commit_all(const fs::path& repo, const std::string& message = "commit") const {
    run(repo, {"add", "-A"});
    run(repo, {"commit", "-q", "--allow-empty", "-m", message});
  }

 private:
  testing::TempDir dir_;
  fs::path home_;
  testing::ScopedEnv home_env_, global_env_, system_env_, xdg_env_;
  std::optional<fs::path> git_;
};

}  // namespace kestu::engines::test
