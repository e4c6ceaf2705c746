#include "commands/feedback.h"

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

std::string draft(std::string title, std::string details, std::string extra = "") {
  core::JsonValue v = {{"v", 1}, {"kind", "bug"}, {"title", title}, {"details", details}};
  std::string text = v.dump();
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

constexpr std::string_view kHolds = "Not sent: the report holds something Kestu doesn't send. Go back and check it.";
const std::string kDetails = "ten chars!";
const std::string kTitleRange = "Not sent: the title needs 3 to 120 characters.";

struct CheckCase {
  std::string name;
  std::string json;
  std::optional<std::string> refusal;  // none: passes
};

class FeedbackCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FeedbackCheck, FollowsTheOrderedChecks) {
  NotTestMode env;
  auto checked = check_feedback(GetParam().json);
  if (GetParam().refusal) {
    EXPECT_EQ((checked.has_value() ? std::string() : checked.error()), *GetParam().refusal);
  } else {
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::string system_with(std::string os_version) {
  return R"("system":{"app_version":"0.3.3","os":"linux","os_version":")" + os_version + R"(","arch":"x86_64"})";
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, FeedbackCheck,
    ::testing::Values(
        CheckCase{"NotJson", "", std::string(kHolds)},
        CheckCase{"VersionTwo", R"({"v":2,"kind":"bug","title":"abc","details":"ten chars!"})", std::string(kHolds)},
        CheckCase{"UnknownKind", R"({"v":1,"kind":"rant","title":"abc","details":"ten chars!"})", std::string(kHolds)},
        CheckCase{"TwoLettersInBlanks", draft("  ab  ", kDetails), kTitleRange},
        CheckCase{"ThreeLetters", draft("abc", kDetails), std::nullopt},
        CheckCase{"Title121", draft(repeat("a", 121), kDetails), kTitleRange},
        CheckCase{"Title120Wide", draft(repeat("\u00e9", 120), kDetails), std::nullopt},
        CheckCase{"TitleLineFeedInside", draft("ab\ncd", kDetails), "Not sent: the title must be one line."},
        CheckCase{"TitleEndsInLineFeed", draft("abcd\n", kDetails), std::nullopt},
        CheckCase{"DetailsTabAndLineFeed", draft("abc", "ten\tchars\nmore"), std::nullopt},
        CheckCase{"DetailsCarriageReturn", draft("abc", "ten chars\rmore"),
                  "Not sent: the details must be plain text."},
        CheckCase{"Details5000", draft("abc", repeat("x", 5000)), std::nullopt},
        CheckCase{"Details9", draft("abc", "nine char"), "Not sent: the details need 10 to 5000 characters."},
        CheckCase{"TitleAndDetailsWrong", draft("a\nb", "x\ry"), "Not sent: the title must be one line."},
        CheckCase{"ReplyToNull", draft("abc", kDetails, R"("reply_to":null)"), std::nullopt},
        CheckCase{"ReplyToEmpty", draft("abc", kDetails, R"("reply_to":"")"),
                  "Not sent: the email for a reply doesn't look like an email address."},
        CheckCase{"ReplyToAddress", draft("abc", kDetails, R"("reply_to":"a@b.c")"), std::nullopt},
        CheckCase{"SystemWithSlash", draft("abc", kDetails, system_with("1/2")), std::string(kHolds)},
        CheckCase{"SystemPlain", draft("abc", kDetails, system_with("12.1")), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(FeedbackSend, TestModeRefusesBeforeReadingTheDraft) {
  kestu::testing::ScopedEnv test("KESTU_TEST", "1");
  Harness h;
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
  core::JsonValue args = {{"json", draft("  My title ", "  some details here \n")}};
  EXPECT_EQ(h.call("feedback_send", args.dump()), Answer(R"({"id":4,"linked":true})"));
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
  EXPECT_TRUE((*v)["lastScan"].is_null());
  EXPECT_TRUE((*v)["email"].is_null());
  EXPECT_EQ((*v)["blocked"], "Test run: this build doesn't send reports.");
  EXPECT_EQ((*v)["to"], url_host(core::kDefaultServerBaseUrl));
  EXPECT_EQ((*v)["system"]["os"], "linux");
}

TEST(UrlHost, TakesThePartAfterTheScheme) {
  EXPECT_EQ(url_host("https://example.org/api"), "example.org");
  EXPECT_EQ(url_host("example.org/x"), "example.org");
}

}  // namespace
}  // namespace kestu::commands
