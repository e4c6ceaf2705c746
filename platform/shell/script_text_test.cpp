#include "platform/shell/script_text.h"

#include <gtest/gtest.h>

namespace kestu::platform::shell {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes) << (c.valid ? " valid" : " invalid");
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Validates) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         ::testing::Values(Utf8Case{"", true}, Utf8Case{"plain", true},
                                           Utf8Case{"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", true},
                                           Utf8Case{"\xC3", false},              // cut short
                                           Utf8Case{"\xC0\xAF", false},          // overlong
                                           Utf8Case{"\xE0\x80\xAF", false},      // overlong
                                           Utf8Case{"\xED\xA0\x80", false},      // surrogate
                                           Utf8Case{"\xF4\x90\x80\x80", false},  // above U+10FFFF
                                           Utf8Case{"\x80", false}, Utf8Case{"a\xFF", false},
                                           Utf8Case{std::string("a\0\xC3\xA9\0", 5), true},  // NUL is text
                                           Utf8Case{std::string("a\0\xFF", 3), false}));

TEST(JsonForScript, EscapesLineAndParagraphSeparatorsOnly) {
  EXPECT_EQ(json_for_script("{\"a\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\"}").value(), "{\"a\":\"x\\u2028y\\u2029z\"}");
  EXPECT_EQ(json_for_script("[\"caf\xC3\xA9\",\"</script>\"]").value(), "[\"caf\xC3\xA9\",\"</script>\"]");
}

TEST(JsonForScript, SeparatorsAtTheEdgesAndSideBySideAndOtherE2Characters) {
  // U+2028 first, U+2029 twice at the end; U+2026 and U+20AC share the lead byte and stay.
  EXPECT_EQ(json_for_script("\"\xE2\x80\xA8\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xA9\xE2\x80\xA9\"").value(),
            "\"\\u2028\xE2\x80\xA6\xE2\x82\xAC\\u2029\\u2029\"");
  EXPECT_EQ(json_for_script("").value(), "");
}

TEST(JsonForScript, AppendsAfterWhatTheTextHolds) {
  std::string out = "window.x=";
  ASSERT_TRUE(append_json_for_script(out, "[\"\xE2\x80\xA8\"]"));
  EXPECT_EQ(out, "window.x=[\"\\u2028\"]");
  EXPECT_EQ(append_json_for_script(out, "\xFF").error(), "The text for the page is not valid UTF-8.");
  EXPECT_EQ(out, "window.x=[\"\\u2028\"]");
}

TEST(JsonForScript, RefusesInvalidUtf8) {
  EXPECT_EQ(json_for_script("\"\xFF\"").error(), "The text for the page is not valid UTF-8.");
}

TEST(ScriptString, QuotesAndEscapes) {
  EXPECT_EQ(script_string("").value(), "\"\"");
  EXPECT_EQ(script_string("say \"hi\"\\").value(), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(script_string("a\nb\x01\x7F").value(), "\"a\\u000ab\\u0001\\u007f\"");
  EXPECT_EQ(script_string("\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9").value(), "\"\\u2028\\u2029\xC3\xA9\"");
  EXPECT_FALSE(script_string("\xC3").has_value());
}

}  // namespace
}  // namespace kestu::platform::shell
