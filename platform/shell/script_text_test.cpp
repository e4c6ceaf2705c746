/*
 * Checks the four text functions by comparing their output byte for byte with escaped text written
 * out by hand, then has a real JavaScriptCore context read the result back. Tables of cases drive
 * the UTF-8 check and the single-quoted literal, where inputs are many and the assertion is one.
 * The engine tests come last and lean on script_string and append_json_for_script as second routes
 * to the same value, so a fault in either shows there too.
 */
#include "platform/shell/script_text.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace kestu::platform::shell {
namespace {

// The bytes are a std::string so that a case can hold NUL: built with an explicit length it keeps
// them, while a bare literal would end at the first one.
struct Utf8Case {
  std::string bytes;
  bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. PrintToString keeps bytes that are not valid text readable in a failure message.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.bytes) << (c.valid ? " valid" : " invalid");
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Validates) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The long cases are about position. In "0123456\xC3\xA9" the lead byte is at offset 7 and its
// continuation at 8, so the character straddles an eight-byte boundary. Some literals are split in
// two because a hex escape takes in each hex digit that follows: "\xA9" joined to "89abcdef" would
// be a single escape.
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
                                           Utf8Case{std::string("a\0\xFF", 3), false},
                                           // Long ASCII runs go by words: what follows them is still read.
                                           Utf8Case{"0123456789abcdef\xFF", false},
                                           Utf8Case{"0123456\xC3\xA9"
                                                    "89abcdef\xF0\x9F\x98\x80",
                                                    true},
                                           Utf8Case{"0123456789abcdef\xF0\x9F\x98", false},
                                           Utf8Case{std::string("0123456\xC3\xA9\0\0abcdef\xE2\x80\xA8", 20), true},
                                           Utf8Case{"0123456789abc\xED\xA0\x80"
                                                    "0123456789",
                                                    false}));

TEST(JsonForScript, EscapesLineAndParagraphSeparatorsOnly) {
  EXPECT_EQ(json_for_script("{\"a\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\"}").value(), "{\"a\":\"x\\u2028y\\u2029z\"}");
  // A closing script tag passes unchanged: the output is escaped for script source, not for HTML
  // markup.
  EXPECT_EQ(json_for_script("[\"caf\xC3\xA9\",\"</script>\"]").value(), "[\"caf\xC3\xA9\",\"</script>\"]");
}

TEST(JsonForScript, SeparatorsAtTheEdgesAndSideBySideAndOtherE2Characters) {
  // U+2028 first, U+2029 twice at the end; U+2026 and U+20AC share the lead byte and stay.
  EXPECT_EQ(json_for_script("\"\xE2\x80\xA8\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xA9\xE2\x80\xA9\"").value(),
            "\"\\u2028\xE2\x80\xA6\xE2\x82\xAC\\u2029\\u2029\"");
  // Empty input succeeds and gives empty text, which is not an expression by itself.
  EXPECT_EQ(json_for_script("").value(), "");
}

TEST(JsonForScript, AppendsAfterWhatTheTextHolds) {
  std::string out = "window.x=";
  ASSERT_TRUE(append_json_for_script(out, "[\"\xE2\x80\xA8\"]"));
  EXPECT_EQ(out, "window.x=[\"\\u2028\"]");
  // The target already holds text, so a failure that cleared it or appended part of the input
  // would show in the next check.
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

// ---- the JSON text global -----------------------------------------------------

struct TextCase {
  std::string json;
  std::string text;  // between the quotes of the literal
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.json); }

class JsonTextGlobal : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextGlobal, EscapesWhatASingleQuotedLiteralCannotHold) {
  // A copy, because the parameter is const and the function rewrites its argument in place.
  std::string json = GetParam().json;
  ASSERT_TRUE(wrap_json_text_global(json, "x;", "G", 100));
  EXPECT_EQ(json, "x;window.G='" + GetParam().text + "';");
  // The room is counted from the finished size, escapes and closing "';" included; the string may
  // hold more.
  EXPECT_GE(json.capacity(), json.size() + 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextGlobal,
    ::testing::Values(TextCase{"", ""}, TextCase{R"({"a":[1,"b"]})", R"({"a":[1,"b"]})"},
                      TextCase{R"(["it's"])", R"(["it\u0027s"])"}, TextCase{R"(["a\"b\\c\n"])", R"(["a\\"b\\\\c\\n"])"},
                      TextCase{"[1,\n2]\r\t", "[1,\\u000a2]\\u000d\\u0009"},
                      TextCase{std::string("[\"\0\"]", 5), "[\"\\u0000\"]"},
                      // U+2028 and U+2029 escaped; U+2026 and U+20AC share their lead byte and stay.
                      TextCase{"[\"\xE2\x80\xA8\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xA9\"]",
                               "[\"\\u2028\xE2\x80\xA6\xE2\x82\xAC\\u2029\"]"},
                      TextCase{"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""}));

TEST(JsonTextGlobalScript, RefusesInvalidUtf8AndLeavesTheTextAsItWas) {
  // The single quote stands before the bad byte, so escaping begun ahead of the UTF-8 check would
  // leave its mark on the text.
  std::string json = "[\"'\xFF\"]";
  EXPECT_EQ(wrap_json_text_global(json, "x;", "G").error(), "The text for the page is not valid UTF-8.");
  EXPECT_EQ(json, "[\"'\xFF\"]");
}

TEST(JsonTextGlobalScript, ManyEscapesSideBySideAndAtTheEdges) {
  // The text grows from 1012 to 1040 bytes, 14 on each side of the run of letters, so in-place
  // work must move that run without overwriting what is still unread.
  std::string json = "'\\\xE2\x80\xA8\n" + std::string(1000, 'a') + "\xE2\x80\xA9''\\";
  ASSERT_TRUE(wrap_json_text_global(json, "", "G"));
  EXPECT_EQ(json, "window.G='\\u0027\\\\\\u2028\\u000a" + std::string(1000, 'a') + "\\u2029\\u0027\\u0027\\\\';");
}

// Runs scripts the way a page's start-up script runs: the global object is `window`.
class Engine {
 public:
  Engine() : context_(jsc_context_new()) { (void)run("var window = this;"); }
  ~Engine() { g_object_unref(context_); }
  // A copy would release the same context twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The value of the script's last expression as text, or the exception's message.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    std::string text;
    // The exception belongs to the context, so its message is copied before the clear. Without the
    // clear, the next run would report this exception again.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      text = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    // Evaluation hands over a reference whether or not the script threw, so both branches end
    // here.
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* context_;
};

TEST(JsonTextGlobalScript, ThePageGetsTheJsonTextAndParsesItToTheSameValue) {
  const std::string cases[] = {
      R"({"entries":[{"name":"it's \"quoted\" \\ done","n":-1.5e3,"ok":true,"none":null}],"sample":false})",
      "{\"tab\":\"a\\tb\",\"lines\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\",\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
      "[1,\n 2,\r\n 3]",
      "\"just text\"",
      "{not json",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    std::string script = json;
    ASSERT_TRUE(wrap_json_text_global(script, "", "__KESTU_SNAPSHOT__"));
    // A new engine for each case, so a global left by the previous one cannot satisfy the
    // comparison.
    Engine engine;
    (void)engine.run(script);
    // The very text, byte for byte (the engine's strings are UTF-16: compared as such).
    const std::string literal = script_string(json).value();
    // This also covers the assignment, whose own result is dropped: had it thrown, the global
    // would be undefined and the answer "false".
    EXPECT_EQ(engine.run("window.__KESTU_SNAPSHOT__ === " + literal), "true");
    // The wrapper carries text that is not JSON just as well, but JSON.parse would throw on it.
    if (json == "{not json") continue;
    std::string plain;
    ASSERT_TRUE(append_json_for_script(plain, json));
    // Two separate objects are never === to each other, so both sides are compared as
    // JSON.stringify output.
    EXPECT_EQ(engine.run("JSON.stringify(JSON.parse(window.__KESTU_SNAPSHOT__)) === JSON.stringify(" + plain + ")"),
              "true");
  }
}

}  // namespace
}  // namespace kestu::platform::shell
