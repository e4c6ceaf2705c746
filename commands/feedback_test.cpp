/*
 * Runs the feedback commands through the dispatcher of a test harness, with a fake reports server
 * in place of the real one. The cases cover the refusal in test mode, the trimming of a draft on
 * its way to the server and the member order of the context reply.
 */
#include <gtest/gtest.h>

#include "commands/test_support.h"
#include "core/app_identity.h"

namespace kestu::commands {
namespace {

using test::Harness;

// Outside test mode for the life of the object.
struct NotTestMode {
  kestu::testing::ScopedEnv test{"KESTU_TEST", std::nullopt};
  kestu::testing::ScopedEnv roots{"KESTU_ROOTS", std::nullopt};
  kestu::testing::ScopedEnv data{"KESTU_DATA_DIR", std::nullopt};
};

std::string draft(std::string title, std::string details) {
  core::JsonValue v = {{"v", 1}, {"kind", "bug"}, {"title", title}, {"details", details}};
  return v.dump();
}

TEST(FeedbackSend, TestModeRefusesBeforeReadingTheDraft) {
  kestu::testing::ScopedEnv test("KESTU_TEST", "1");
  Harness h;
  // The empty string isn't JSON, so getting the test mode sentence instead of the general refusal
  // shows which check runs first.
  EXPECT_EQ(h.call("feedback_send", R"({"json":""})"),
            Answer(std::unexpected(std::string("Not sent. Test run: this build doesn't send reports."))));
}

TEST(FeedbackSend, SendsTheTrimmedDraft) {
  NotTestMode env;
  Harness h;
  auto server = std::make_shared<test::FakeServer>();
  Hooks hooks;
  hooks.reports = server;
  h.dispatcher.set_hooks(hooks);
  // Trimmed, the title has 8 characters and the details 17, both within the limits of
  // check_feedback.
  core::JsonValue args = {{"json", draft("  My title ", "  some details here \n")}};
  EXPECT_EQ(h.call("feedback_send", args.dump()), Answer(R"({"id":"f4"})"));
  ASSERT_TRUE(server->last_draft.has_value());
  EXPECT_EQ(server->last_draft->title, "My title");
  EXPECT_EQ(server->last_draft->details, "some details here");
}

TEST(FeedbackContext, BlockedInTestModeAndNoLastScanWithoutHistory) {
  kestu::testing::ScopedEnv test("KESTU_TEST", "1");
  Harness h;
  Answer answer = h.call("feedback_context");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto v = core::parse_json(*answer);
  ASSERT_TRUE(v.has_value());
  // The members in their order, "email" always null.
  std::size_t at = 0;
  // Each search starts where the last match ended, so a member that is present but too early isn't
  // found. The parsed value used below couldn't prove the order.
  for (std::string_view member : {R"("system":)", R"("lastScan":)", R"("email":null,)", R"("to":)", R"("blocked":)"}) {
    const std::size_t found = answer->find(member, at);
    ASSERT_NE(found, std::string::npos) << member << " in order in " << *answer;
    at = found + member.size();
  }
  EXPECT_TRUE((*v)["lastScan"].is_null());
  EXPECT_TRUE((*v)["email"].is_null());
  EXPECT_EQ((*v)["blocked"], "Test run: this build doesn't send reports.");
  EXPECT_EQ((*v)["to"], reports::url_host(core::kDefaultServerBaseUrl));
  EXPECT_EQ((*v)["system"]["os"], "linux");
}

}  // namespace
}  // namespace kestu::commands
