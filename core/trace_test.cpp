/*
 * Checks the text of trace lines, when they are written, and the switches of a test run. Counted
 * and its formatter reveal whether tracef formats its arguments, by raising a counter each time
 * one is formatted. Each test sets or clears the environment variables it depends on through
 * ScopedEnv, because the code under test reads them from the process environment.
 */
#include "core/trace.h"
#include "core/test_env.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

// A value that counts how often it is formatted.
struct Counted {
  // A pointer, so that formatting a const or copied value still reaches the test's counter.
  int* count;
};

}  // namespace
}  // namespace kestu::core

// A specialization of fmt::formatter cannot be declared inside kestu::core, so that namespace is
// closed above and opened again below.
template <>
struct fmt::formatter<kestu::core::Counted> : fmt::formatter<std::string_view> {
  auto format(const kestu::core::Counted& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace kestu::core {
namespace {

using kestu::testing::ScopedEnv;

TEST(TraceLine, RightAlignsMillisecondsInSixColumnsAndNeverCuts) {
  struct Case {
    unsigned long long ms;
    const char* line;
  };
  // 42 is padded with four spaces to six columns, 999999 fills them exactly, and 1000000 widens
  // the line instead of losing a digit.
  for (const Case& c : {
           Case{0, "[kestu      0 ms] main\n"},
           Case{42, "[kestu     42 ms] main\n"},
           Case{999999, "[kestu 999999 ms] main\n"},
           Case{1000000, "[kestu 1000000 ms] main\n"},
           Case{12345678, "[kestu 12345678 ms] main\n"},
       }) {
    EXPECT_EQ(trace_line_text(c.ms, "main"), c.line);
  }
}

TEST(Trace, WritesWholeLinesOnlyWhileTraceIsSet) {
  {
    ScopedEnv off("KESTU_TRACE", std::nullopt);
    ::testing::internal::CaptureStderr();
    trace("hidden");
    int formatted = 0;
    tracef("{}", Counted{&formatted});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(formatted, 0) << "no trace text is built while tracing is off";
  }
  {
    ScopedEnv on("KESTU_TRACE", "");  // an empty value still turns tracing on
    ::testing::internal::CaptureStderr();
    trace("first");
    tracef("page {} {}", "kestu://index.html", "Started");
    int formatted = 0;
    tracef("{}", Counted{&formatted});
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(formatted, 1);
    EXPECT_TRUE(out.starts_with("[kestu ")) << out;
    // The search text runs across the line break, so it also proves that the next trace line
    // begins directly after the first.
    EXPECT_NE(out.find(" ms] first\n[kestu "), std::string::npos) << out;
    EXPECT_NE(out.find(" ms] page kestu://index.html Started\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" ms] counted\n")) << out;
  }
}

TEST(TestMode, AnyOfTheThreeVariablesMakesATestRun) {
  // Cleared first, so that variables set around the test program cannot decide the result.
  ScopedEnv t("KESTU_TEST", std::nullopt), r("KESTU_ROOTS", std::nullopt), d("KESTU_DATA_DIR", std::nullopt);
  EXPECT_FALSE(is_test_mode());
  for (const char* name : {"KESTU_TEST", "KESTU_ROOTS", "KESTU_DATA_DIR"}) {
    // Lives for one round of the loop, so each variable is tried alone; the empty value shows that
    // presence is enough.
    ScopedEnv set(name, "");
    EXPECT_TRUE(is_test_mode()) << name;
  }
}

TEST(TestMode, OverridesNeedKestuTestExactlyOne) {
  ScopedEnv dir("KESTU_DATA_DIR", "/tmp/kestu-data");
  struct Case {
    std::optional<std::string> test;
    bool honoured;
  };
  // The value is compared exactly: "true" and a 1 with a space on either side do not count.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{"true", false}, Case{" 1", false},
                        Case{"1 ", false}, Case{"1", true}}) {
    ScopedEnv t("KESTU_TEST", c.test);
    auto v = test_env_override("KESTU_DATA_DIR");
    EXPECT_EQ(v.has_value(), c.honoured) << (c.test ? *c.test : "<unset>");
    if (v) {
      EXPECT_EQ(*v, "/tmp/kestu-data");
    }
  }
  ScopedEnv t("KESTU_TEST", "1");
  ScopedEnv roots("KESTU_ROOTS", std::nullopt);
  // Even in a test run, a variable that is not set gives no override.
  EXPECT_FALSE(test_env_override("KESTU_ROOTS").has_value());
}

}  // namespace
}  // namespace kestu::core
