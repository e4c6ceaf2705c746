/*
 * Checks both outcomes of as_nobody: a usable command prefix, or a reason naming the outermost
 * closed step. One temp folder holds an open and a closed branch, and its own mode changes between
 * two groups of cases. Without root only the refusal can be tested, and the test ends there.
 */
#include "testing/testing.h"

#include "core/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestu::testing {
namespace {

TEST(AsNobody, NamesTheFirstStepNobodyCannotPass) {
  TempDir dir;
  if (::geteuid() != 0) {
    const auto prefix = as_nobody({dir.path()});
    ASSERT_FALSE(prefix.has_value());
    EXPECT_EQ(prefix.error(), "Only root can run a command as another user.");
    return;
  }
  // The script prints its effective user id, which shows that the prefix really changed the user.
  const fs::path tool = write_script(dir / "open/tool", "/usr/bin/id -u");
  const fs::path data = dir.write("open/data", "x");
  dir.write("closed/deeper/f", "x");
  ::chmod(data.c_str(), 0644);
  ::chmod((dir / "closed").c_str(), 0700);
  struct Case {
    const char* what;
    std::vector<fs::path> reach;
    fs::path blocked;  // empty: nobody reaches every path
  };
  // The temp folder itself is made with mode 0700; the first cases run before it is opened.
  const Case closed_root[] = {
      {"a script in a closed folder", {tool}, dir.path()},
  };
  // The data file has mode 0644, so nobody can read it but fails the execute test on the last
  // step.
  const Case opened[] = {
      {"a script in an open folder", {tool, dir / "open"}, {}},
      {"a file nobody may not run", {dir / "open", data}, data},
      {"a path below a closed folder", {tool, dir / "closed/deeper/f"}, dir / "closed"},
  };
  auto check = [](const Case& c) {
    const auto prefix = as_nobody(c.reach);
    if (c.blocked.empty()) {
      ASSERT_TRUE(prefix.has_value()) << c.what << ": " << prefix.error();
      std::vector<std::string> args = *prefix;
      // The first path is the command to run, so a case that expects success must list an
      // executable first.
      args.push_back(c.reach.front());
      const auto out = core::run_tool(args, 30);
      ASSERT_TRUE(out.has_value()) << c.what;
      EXPECT_EQ(out->output, "65534\n") << c.what;
    } else {
      ASSERT_FALSE(prefix.has_value()) << c.what;
      EXPECT_EQ(prefix.error(),
                "The user nobody (65534) cannot reach " + c.blocked.string() + ": it is closed to other users.")
          << c.what;
    }
  };
  for (const auto& c : closed_root) check(c);
  ::chmod(dir.path().c_str(), 0755);
  // A failed ASSERT inside the lambda leaves only that call, so the remaining cases still run.
  for (const auto& c : opened) check(c);
}

}  // namespace
}  // namespace kestu::testing
