// Test support: runs the current test again in a copy of this test binary,
// started through a prefix such as setpriv (to act as another user) or unshare
// (to mount in a namespace of its own). The copy finds its fixture folder with
// `rerun_fixture()` and runs the test's checks there.
#pragma once

#include "core/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply::testing_support {

namespace fs = std::filesystem;

inline constexpr const char* rerun_env = "KESTU_APPLY_RERUN_DIR";

// In a copy started by `rerun_current_test`, the fixture folder it was given;
// none in the ordinary run.
inline std::optional<fs::path> rerun_fixture() {
  const char* dir = std::getenv(rerun_env);
  if (dir == nullptr) return std::nullopt;
  return fs::path(dir);
}

// The prefix that drops to the unprivileged user 65534.
inline std::vector<std::string> as_nobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

enum class RerunOutcome { passed, failed, skipped, not_started };

struct Rerun {
  RerunOutcome outcome = RerunOutcome::not_started;
  std::string output;
  int code = 0;  // the copy's exit status, -1 when a signal ended it
};

// Runs this test alone in a copy of this binary: `prefix` followed by
// "/usr/bin/env", KESTU_APPLY_RERUN_DIR=`fixture`, the binary and its filter.
// A prefix that runs a shell script receives these as its last arguments.
// `not_started` when the copy's test never ran (the prefix was refused).
inline Rerun rerun_current_test(std::vector<std::string> prefix, const fs::path& fixture) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  prefix.push_back("/usr/bin/env");
  prefix.push_back(std::string(rerun_env) + "=" + fixture.string());
  prefix.push_back(fs::read_symlink("/proc/self/exe").string());
  prefix.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  Rerun run;
  auto out = core::run_tool(prefix, 120);
  if (!out) {
    run.output = "could not start " + prefix.front();
    return run;
  }
  run.output = out->output;
  run.code = out->code;
  if (run.output.find("[ RUN      ]") == std::string::npos) return run;
  if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos)
    run.outcome = RerunOutcome::skipped;
  else if (out->code == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos)
    run.outcome = RerunOutcome::passed;
  else
    run.outcome = RerunOutcome::failed;
  return run;
}

// Runs the current test again through `prefix`; skips with the reason when
// the copy could not start or skipped itself, and fails when the copy failed.
#define KESTU_RERUN_OR_SKIP(prefix, fixture, why_skipped)                                                    \
  do {                                                                                                       \
    const auto rerun_ = ::kestu::apply::testing_support::rerun_current_test((prefix), (fixture));            \
    using ::kestu::apply::testing_support::RerunOutcome;                                                     \
    if (rerun_.outcome == RerunOutcome::not_started) GTEST_SKIP() << (why_skipped) << ": " << rerun_.output; \
    if (rerun_.outcome == RerunOutcome::skipped) GTEST_SKIP() << rerun_.output;                              \
    EXPECT_EQ(rerun_.outcome, RerunOutcome::passed) << rerun_.output;                                        \
  } while (false)

}  // namespace kestu::apply::testing_support
