/*
 * Checks the parts of the program entry that need no window: the thread with a chosen stack size,
 * the context around the compiled-in bundle, the page-load trace and the automation switch.
 * run_program is not called, because it ends the process.
 */
#include "app/entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "testing/testing.h"

namespace kestu::app {
namespace {

TEST(ContextThread, RunsTheBodyOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool ran = false;
  // The body writes to this test's locals by reference, which works because the call joins the
  // thread before it returns.
  auto done = run_on_thread_with_stack(kContextStackBytes, [&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda, not the test; ran then stays false and the check
    // after the join fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    ran = true;
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(ran);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, AThreadThatCannotStartIsTheFailureText) {
  // A stack below the system's minimum is refused by the thread library.
  auto done = run_on_thread_with_stack(1, [] {});
  ASSERT_FALSE(done);
  // Only the fixed prefix is compared, because the rest is the system's own error text.
  EXPECT_TRUE(done.error().starts_with("unable to create thread with 8MiB stack: ")) << done.error();
}

TEST(ContextThread, TheContextServesTheCompiledBundleUnderItsPolicy) {
  const AppContext context = context_thread_body();
  auto page = context.bundle.find("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_FALSE(context.bundle.find("/missing.html"));
  // The configured directives must stay in front, with the script source added behind them.
  EXPECT_TRUE(context.bundle.content_security_policy.starts_with(context.content_security_policy));
  EXPECT_NE(context.bundle.content_security_policy.find("script-src 'self'"), std::string::npos);
  ASSERT_NE(context.window("main"), nullptr);
}

TEST(PageLoadHook, EveryLoadIsTracedStartedThenFinished) {
  ::testing::internal::CaptureStderr();
  {
    testing::ScopedEnv trace("KESTU_TRACE", "");
    trace_page_load("kestu://localhost/panel.html?x=1", platform::shell::PageLoad::Started);
    trace_page_load("kestu://localhost/panel.html?x=1", platform::shell::PageLoad::Finished);
  }
  trace_page_load("kestu://localhost/index.html", platform::shell::PageLoad::Started);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The match starts at " ms]" because the time printed before it differs from run to run.
  const std::size_t started = err.find(" ms] page kestu://localhost/panel.html?x=1 Started\n");
  const std::size_t finished = err.find(" ms] page kestu://localhost/panel.html?x=1 Finished\n");
  EXPECT_NE(started, std::string::npos) << err;
  EXPECT_NE(finished, std::string::npos) << err;
  EXPECT_LT(started, finished);
  EXPECT_EQ(err.find("index.html"), std::string::npos) << "no line without tracing";
}

TEST(Automation, OnlyWithTheSwitchAtOne) {
  // "true" is among the cases because the switch is compared with the exact text "1".
  for (auto [value, expected] :
       {std::pair<std::optional<std::string>, platform::shell::Automation>{"1", platform::shell::Automation::Allowed},
        {"true", platform::shell::Automation::Off},
        {std::nullopt, platform::shell::Automation::Off}}) {
    testing::ScopedEnv env("KESTU_AUTOMATION", value);
    EXPECT_EQ(automation_from_environment(), expected);
  }
}

}  // namespace
}  // namespace kestu::app
