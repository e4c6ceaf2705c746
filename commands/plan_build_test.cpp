/*
 * Sends plan_build through the dispatcher and checks its refusals, its plan and its progress
 * messages. The harness starts with no finished scan, so a plan needs the generation counters set
 * first.
 */
#include <gtest/gtest.h>

#include "commands/test_support.h"

namespace kestu::commands {
namespace {

using test::Harness;
using test::Recorder;

const std::string kStill =
    "Still scanning. The list is from the last time Kestu ran until this scan finishes, so "
    "there is no plan to review yet. Try again when the scan is done.";

TEST(PlanBuildCommand, RefusedUntilAScanFinishedThenAnswersThePlanAndItsProgress) {
  Harness h;
  // The 3 is the channel's number, which the recorded messages carry as their first part.
  const std::string args = R"({"itemIds":[],"replaces":null,"onProgress":"__CHANNEL__:3"})";
  EXPECT_EQ(h.call("plan_build", args), Answer(std::unexpected(kStill)));

  // Makes the finished scan match the current settings, which lifts the refusal without running a
  // scan.
  h.svc->finished_generation.store(h.svc->settings_generation.load());
  Recorder r;
  ASSERT_EQ(h.dispatcher.dispatch("main", "plan_build", args, r.reply(), r.channels()), Handled::Yes);
  auto answers = r.wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
  auto plan = core::parse_json(*answers[0]);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE((*plan)["id"].is_number_unsigned());
  EXPECT_EQ((*plan)["items"], core::JsonValue::array());
  EXPECT_EQ((*plan)["blocked"], core::JsonValue::array());
  EXPECT_EQ((*plan)["needsTyped"], false);
  const auto messages = r.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().first, 3u);
  EXPECT_EQ(messages.back().second.rfind(R"({"checked":)", 0), 0u) << messages.back().second;
}

TEST(PlanBuildCommand, DecodesItsArgumentsFirst) {
  Harness h;
  // Each case breaks one argument: itemIds missing, replaces of the wrong type, onProgress
  // missing. No scan has finished here, so an error naming plan_build and not the scanning text
  // shows that decoding comes first.
  for (std::string_view args :
       {R"({"replaces":null,"onProgress":"__CHANNEL__:3"})",
        R"({"itemIds":["a"],"replaces":"x","onProgress":"__CHANNEL__:3"})", R"({"itemIds":["a"]})"}) {
    const Answer answer = h.call("plan_build", args);
    ASSERT_FALSE(answer.has_value()) << args;
    EXPECT_NE(answer.error().find("plan_build"), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace kestu::commands
