/*
 * Follows a draft from the page's JSON to the sentence the user reads. One table puts raw draft
 * text through check_feedback and expects either a pass or the sentence of the first check that
 * fails. A second table posts a filled Body to a local fake server and matches each status and
 * reply body with a stored id or a "Not sent" sentence. Smaller tables cover the email test,
 * capital letters and host names, and the last tests put the fact blocks through their writers,
 * readers and checks. The outcome of check_feedback depends on KESTU_TEST, so each test that calls
 * it sets or clears that variable first.
 */
#include "reports/feedback.h"

#include <gtest/gtest.h>

#include "reports/test_support.h"
#include "reports/text.h"

namespace kestu::reports {
namespace {

using testing::FakeReply;

// Outside test mode for the life of the object.
struct NotTestMode {
  // The test-run check comes before the others, so a KESTU_TEST left over from the shell would
  // turn every expected answer into the test-run sentence.
  testing::ScopedEnv test{"KESTU_TEST", std::nullopt};
  testing::ScopedEnv roots{"KESTU_ROOTS", std::nullopt};
  testing::ScopedEnv data{"KESTU_DATA_DIR", std::nullopt};
};

// A string_view does not turn into an optional string by itself, which is why the table wraps this
// one in std::string and uses the two strings below as they are.
constexpr std::string_view kHolds = "Not sent: the report holds something Kestu doesn't send. Go back and check it.";
const std::string kTitleRange = "Not sent: the title needs 3 to 120 characters.";
// Exactly ten characters, the least the details may have, so a case that uses it can only be
// refused for something else.
const std::string kDetails = "ten chars!";

// The unit may take several bytes: 120 times U+65E5 is 360 bytes but 120 characters, which shows
// that the title limit counts characters.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// A draft with the given title and details and extra members.
std::string draft(std::string title, std::string details, std::string extra = "") {
  // The title and details are escaped by the dump, so a line feed in a test title reaches the
  // reader as valid JSON and is refused by the title check, not by the parser.
  core::JsonValue v = {{"v", 1}, {"kind", "bug"}, {"title", title}, {"details", details}};
  std::string text = v.dump();
  // Puts the extra members in as raw text just before the closing brace. Working on text lets a
  // case repeat a member, such as a second "title", which must reach the reader as written.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

// Member text without outer braces, as `draft` expects for its extra part. The null os_version has
// to be there: the same block without that member is refused in SystemMissingVersion.
const std::string kSystem = R"("system":{"app_version":"0.3.3","os":"linux","os_version":null,"arch":"x86_64"})";
// The area goes in without escaping, so pass only text that needs none in JSON. "home" gives a
// block that passes, while "~/code" makes one that is well formed but holds path characters.
std::string last_scan(std::string area) {
  return R"("last_scan":{"ended":"finished","started_by":"launch","took_ms":5,"folders":1,"files":2,"projects":0,)"
         R"("items":0,"can_go_bytes":0,"unreadable":{"permission":1},"area":")" +
         area + R"(","roots":1,"excluded":0,"rules_off":0})";
}

struct CheckCase {
  // Becomes part of the test's name, so it has to be unique in its table and made of letters and
  // digits.
  std::string name;
  std::string json;
  std::optional<std::string> refusal;  // none: passes
};

class FeedbackCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FeedbackCheck, RefusesWithTheFirstFailingCheck) {
  NotTestMode env;
  auto checked = check_feedback(GetParam().json);
  if (GetParam().refusal) {
    // A draft that passes by mistake is compared as "(passed)", because error() may not be called
    // on a result that holds a value.
    EXPECT_EQ(checked.has_value() ? std::string("(passed)") : checked.error(), *GetParam().refusal);
  } else {
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
}

// Several drafts break more than one rule to pin the order. VersionTwoBeforeTitle also has a title
// of one character, and ReplyToBeforeFacts also has "/home" as its area; the earlier check must
// answer. Version 257 would become 1 if it were cut to eight bits, so the range has to be tested
// before narrowing. Title lengths count after trimming: "  ab  " is two characters and refused,
// and "abcd" with a line feed at its end passes as one line. Both ends of the details range are
// covered: 9 and 5001 fail, 10 and 5000 pass.
INSTANTIATE_TEST_SUITE_P(
    Drafts, FeedbackCheck,
    ::testing::Values(
        CheckCase{"NotJson", "", std::string(kHolds)},
        CheckCase{"ExtraMember", draft("abc", kDetails, R"("mood":"bad")"), std::string(kHolds)},
        CheckCase{"MemberTwice", draft("abc", kDetails, R"("title":"abcd")"), std::string(kHolds)},
        CheckCase{"MissingDetails", R"({"v":1,"kind":"bug","title":"abc"})", std::string(kHolds)},
        CheckCase{"UnknownKind", R"({"v":1,"kind":"rant","title":"abc","details":"ten chars!"})", std::string(kHolds)},
        CheckCase{"VersionTwoBeforeTitle", R"({"v":2,"kind":"idea","title":"a","details":"x"})", std::string(kHolds)},
        CheckCase{"VersionOutOfRange", R"({"v":257,"kind":"idea","title":"abc","details":"ten chars!"})",
                  std::string(kHolds)},
        CheckCase{"SystemWithExtraMember",
                  draft("abc", kDetails, R"("system":{"app_version":"1","os":"x","os_version":"1","arch":"a","z":1})"),
                  std::string(kHolds)},
        CheckCase{"SystemMissingVersion", draft("abc", kDetails, R"("system":{"app_version":"1","os":"x","arch":"a"})"),
                  std::string(kHolds)},
        CheckCase{"TitleLineBeforeLength", draft("a\nb", "x\ry"), "Not sent: the title must be one line."},
        CheckCase{"TitleNextLine", draft("ab\u0085cd", kDetails), "Not sent: the title must be one line."},
        CheckCase{"TwoLettersInBlanks", draft("  ab  ", kDetails), kTitleRange},
        CheckCase{"ThreeLetters", draft("abc", kDetails), std::nullopt},
        CheckCase{"Title121", draft(repeat("a", 121), kDetails), kTitleRange},
        CheckCase{"Title120NonLatin", draft(repeat("\u65e5", 120), kDetails), std::nullopt},
        CheckCase{"TitleEndsInLineFeed", draft("abcd\n", kDetails), std::nullopt},
        CheckCase{"DetailsCarriageReturnBeforeLength", draft("abc", "x\ry"),
                  "Not sent: the details must be plain text."},
        CheckCase{"DetailsTabsAndLineFeeds", draft("abc", "ten\tchars\nmore"), std::nullopt},
        CheckCase{"Details9", draft("abc", "nine char"), "Not sent: the details need 10 to 5000 characters."},
        CheckCase{"Details5001", draft("abc", repeat("x", 5001)), "Not sent: the details need 10 to 5000 characters."},
        CheckCase{"Details5000", draft("abc", repeat("x", 5000)), std::nullopt},
        CheckCase{"ReplyToNull", draft("abc", kDetails, R"("reply_to":null)"), std::nullopt},
        CheckCase{"ReplyToBlank", draft("abc", kDetails, R"("reply_to":" a@b.c")"),
                  "Not sent: the email for a reply doesn't look like an email address."},
        CheckCase{"ReplyToBeforeFacts", draft("abc", kDetails, R"("reply_to":"", )" + last_scan("/home")),
                  "Not sent: the email for a reply doesn't look like an email address."},
        CheckCase{"LastScanAreaIsAPath", draft("abc", kDetails, last_scan("~/code")), std::string(kHolds)},
        CheckCase{"BackslashInSystem",
                  draft("abc", kDetails, R"("system":{"app_version":"1\\2","os":"x","os_version":null,"arch":"a"})"),
                  std::string(kHolds)},
        CheckCase{"AllFacts", draft("abc", kDetails, kSystem + "," + last_scan("home")), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An empty text is also unreadable and would get the "holds something" sentence, so the test-run
// sentence here proves that the environment is looked at before the draft.
TEST(FeedbackCheck, ATestRunRefusesFirst) {
  testing::ScopedEnv test("KESTU_TEST", "1");
  EXPECT_EQ(check_feedback("").error(), "Not sent. Test run: this build doesn't send reports.");
}

// The extra members arrive as system, then reply_to, and must leave in record order with reply_to
// first. The last_scan that the draft never had is written as null, and the blanks inside the
// title and details stay.
TEST(FeedbackCheck, TheBodyToSendIsTrimmedAndInOrder) {
  NotTestMode env;
  auto body = check_feedback(draft("  My title ", "  some details here \n", kSystem + R"(,"reply_to":"a@b.c")"));
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(body_to_json(*body),
            R"({"v":1,"kind":"bug","title":"My title","details":"some details here","reply_to":"a@b.c",)"
            R"("system":{"app_version":"0.3.3","os":"linux","os_version":null,"arch":"x86_64"},"last_scan":null})");
}

struct ReplyCase {
  std::string name;
  FakeReply reply;
  // May hold "{host}" where the server's address belongs, since that is known only once the fake
  // server of the test is running.
  std::expected<FeedbackSent, std::string> answer;
};

class FeedbackReply : public ::testing::TestWithParam<ReplyCase> {};

std::expected<FeedbackSent, std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

// Each case has its own server, so the requests it lists belong to this case alone. The body is
// filled by hand because feedback_post takes a checked one and the checks are not under test here.
TEST_P(FeedbackReply, BecomesTheIdOrASentence) {
  testing::FakeHttpServer server;
  server.on("POST", "/api/v1/feedback", GetParam().reply);
  Body body;
  body.kind = "idea";
  body.title = "abc";
  body.details = "ten chars!";
  auto result = feedback_post(body, server.base_url());
  const std::string host = url_host(server.base_url());
  // A copy, because the parameter is const and the placeholder has to be replaced.
  auto expected = GetParam().answer;
  if (!expected) {
    const auto at = expected.error().find("{host}");
    // 6 is the length of "{host}"; only the first one is replaced, so a sentence may name the host
    // once.
    if (at != std::string::npos) expected.error().replace(at, 6, host);
  }
  EXPECT_EQ(result, expected);
  const auto requests = server.requests();
  // One request, whatever the answer: a 429, a 503 or a dropped connection must not lead to a
  // second try. It also has to hold before front() is used below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().header("Content-Type"), "application/json");
  EXPECT_EQ(requests.front().header("Accept"), "application/json");
  EXPECT_EQ(requests.front().body, body_to_json(body));
}

// Both 200 and 201 count as stored, but only with an id that is text; other members such as "at"
// are ignored, unlike in a draft. The message of a 422 is shown with its first character in upper
// case when it has 1 to 200 bytes. At 201 bytes, empty or not JSON, it gives way to the general
// refusal. 418 stands for a status without a sentence of its own, and its number is shown.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedbackReply,
    ::testing::Values(
        ReplyCase{"Stored", FakeReply::text(201, R"({"id":"f1","at":3})"), FeedbackSent{"f1"}},
        ReplyCase{"StoredWithOk", FakeReply::text(200, R"({"id":"f2"})"), FeedbackSent{"f2"}},
        ReplyCase{"OkButEmpty", FakeReply::text(200, ""),
                  refused("Not sent: {host} answered in a way Kestu doesn't understand. Your draft is kept.")},
        ReplyCase{"IdNotText", FakeReply::text(201, R"({"id":7})"),
                  refused("Not sent: {host} answered in a way Kestu doesn't understand. Your draft is kept.")},
        ReplyCase{"ReasonLowerCase", FakeReply::text(422, R"({"message":"ßtitle is too vague"})"),
                  refused("Not sent: SStitle is too vague")},
        ReplyCase{"ReasonNamingKestu", FakeReply::text(422, R"({"message":"Kestu knows this one"})"),
                  refused("Not sent: Kestu knows this one")},
        ReplyCase{"Reason200Bytes", FakeReply::text(422, R"({"message":")" + std::string(200, 'x') + R"("})"),
                  refused("Not sent: X" + std::string(199, 'x'))},
        ReplyCase{"Reason201Bytes", FakeReply::text(422, R"({"message":")" + std::string(201, 'x') + R"("})"),
                  refused("Not sent: the server refused the report. Your draft is kept.")},
        ReplyCase{"ReasonEmpty", FakeReply::text(422, R"({"message":""})"),
                  refused("Not sent: the server refused the report. Your draft is kept.")},
        ReplyCase{"ReasonNotJson", FakeReply::text(422, "no"),
                  refused("Not sent: the server refused the report. Your draft is kept.")},
        ReplyCase{"TooMany", FakeReply::text(429, ""),
                  refused("Not sent: too many reports from this network just now. Your draft is kept. Try again in "
                          "a few minutes.")},
        ReplyCase{"Unavailable", FakeReply::text(503, ""),
                  refused("Not sent: Kestu has had too many reports today. Your draft is kept. Try again tomorrow.")},
        ReplyCase{"Teapot", FakeReply::text(418, ""),
                  refused("Not sent: {host} answered with an error (418). Your draft is kept.")},
        ReplyCase{"NoReply", FakeReply::close_without_reply(),
                  refused("Not sent: couldn't reach {host}. Your draft is kept. Try again when you're online.")}),
    [](const auto& info) { return info.param.name; });

struct EmailCase {
  std::string text;
  bool ok;
};

class Email : public ::testing::TestWithParam<EmailCase> {};
TEST_P(Email, LooksLikeAnAddress) { EXPECT_EQ(is_email_address(GetParam().text), GetParam().ok) << GetParam().text; }
INSTANTIATE_TEST_SUITE_P(Addresses, Email,
                         ::testing::Values(EmailCase{"anna@example.org", true}, EmailCase{"a@b@c.d", true},
                                           EmailCase{"@example.org", false}, EmailCase{"anna@example", false},
                                           EmailCase{"anna@.example.org", false}, EmailCase{"anna@example.org.", false},
                                           EmailCase{"an na@example.org", false},
                                           EmailCase{"anna@example.org\u00a0", false},
                                           EmailCase{"anna@exa\u0085mple.org", false}, EmailCase{"", false},
                                           EmailCase{"a@b." + std::string(250, 'c'), true},
                                           EmailCase{"a@b." + std::string(251, 'c'), false}));

// Shared by the capital letter and the host tables below.
struct TextCase {
  std::string in, out;
};

class Capitalize : public ::testing::TestWithParam<TextCase> {};
TEST_P(Capitalize, UpperCasesTheFirstCharacter) { EXPECT_EQ(capitalize_first(GetParam().in), GetParam().out); }
// The first character takes its full upper case, which may be longer than itself: "ß" becomes "SS"
// and the one-character ligature in "ﬁne" becomes "FI". It is not title case, which would give
// "Fine" there. The first character is a whole code point, not a byte, or "é" and "ω" would break.
INSTANTIATE_TEST_SUITE_P(Texts, Capitalize,
                         ::testing::Values(TextCase{"", ""}, TextCase{"abc", "Abc"}, TextCase{"ßx", "SSx"},
                                           TextCase{"ﬁne", "FIne"}, TextCase{"éa", "Éa"}, TextCase{"ǆa", "Ǆa"},
                                           TextCase{"Kestu is", "Kestu is"}, TextCase{"kestu", "Kestu"},
                                           TextCase{"1a", "1a"}, TextCase{"ωmega", "Ωmega"}));

class UrlHost : public ::testing::TestWithParam<TextCase> {};
TEST_P(UrlHost, KeepsThePort) { EXPECT_EQ(url_host(GetParam().in), GetParam().out); }
// A text without "://" is read as starting with the host, so "example.org/x" still gives
// "example.org", and an empty text gives an empty host.
INSTANTIATE_TEST_SUITE_P(Urls, UrlHost,
                         ::testing::Values(TextCase{"https://kestu.invalid", "kestu.invalid"},
                                           TextCase{"http://127.0.0.1:8080/api", "127.0.0.1:8080"},
                                           TextCase{"example.org/x", "example.org"}, TextCase{"", ""}));

TEST(FeedbackFacts, SystemBlockHasNoPathCharacters) {
  const System system = feedback_system(test::fixed_facts());
  EXPECT_EQ(system.os, "linux");
  EXPECT_EQ(system.os_version, "14.5");
  core::JsonWriter out;
  system_serialize(system, out);
  // A path character in this block could make check_feedback refuse the very draft that the sheet
  // filled in.
  EXPECT_EQ(out.text().find_first_of("/\\~"), std::string::npos);
  auto value = core::parse_json(out.text());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(system_deserialize(*value), system);
}

TEST(FeedbackFacts, TheDistributionsNameIsSentButNoPath) {
  testing::ScopedEnv test_env("KESTU_TEST", std::nullopt);
  const std::string details = "It crashed when I pressed it.";
  // The version is passed as JSON text with its own quotes, so that it goes into the draft as it
  // stands.
  auto with_version = [&](const std::string& version) {
    return R"({"v":1,"kind":"bug","title":"Crash","details":")" + details +
           R"(","reply_to":null,"system":{"app_version":"0.3.3","os":"linux","os_version":)" + version +
           R"(,"arch":"x86_64"},"last_scan":null})";
  };
  auto checked = check_feedback(with_version("\"Debian GNU/Linux 12 (bookworm)\""));
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(checked->system->os_version, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_FALSE(check_feedback(with_version("\"/home/ada\"")).has_value());
  // Holding "GNU/Linux" does not excuse the rest of the value: the "~" still has it refused, while
  // the slash in the Debian name above is let through.
  EXPECT_FALSE(check_feedback(with_version("\"~ada GNU/Linux\"")).has_value());
}

TEST(FeedbackFacts, LastScanReadsBackWhatItWrites) {
  LastScan scan;
  scan.ended = "stopped";
  scan.started_by = "login";
  // Filled as b, then a; the map sorts its keys, so the text checked at the end has a first.
  scan.unreadable = {{"b", 1}, {"a", 2}};
  scan.area = "custom";
  core::JsonWriter out;
  last_scan_serialize(scan, out);
  auto value = core::parse_json(out.text());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(last_scan_deserialize(*value), scan);
  // A null block is a good answer with nothing in it: the outer result holds a value and the
  // optional inside is empty. An error here would refuse each draft sent without a scan.
  auto none = last_scan_opt_deserialize(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_NE(out.text().find(R"("unreadable":{"a":2,"b":1})"), std::string::npos);
}

}  // namespace
}  // namespace kestu::reports
