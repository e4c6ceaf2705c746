#include "platform/shell/script_text.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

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

// ---- the lazy JSON global -----------------------------------------------------

struct LazyCase {
  std::string json;
  std::string text;  // between the quotes of the literal
};

void PrintTo(const LazyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.json); }

class LazyJsonGlobalText : public ::testing::TestWithParam<LazyCase> {};

TEST_P(LazyJsonGlobalText, EscapesWhatASingleQuotedLiteralCannotHold) {
  std::string out = "x;";
  ASSERT_TRUE(append_lazy_json_global(out, "G", GetParam().json));
  EXPECT_EQ(out, "x;" + lazy_json_global_head("G") + GetParam().text + lazy_json_global_tail("G"));
  EXPECT_EQ(stands_single_quoted(GetParam().json), GetParam().text == GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LazyJsonGlobalText,
    ::testing::Values(LazyCase{"", ""}, LazyCase{R"({"a":[1,"b"]})", R"({"a":[1,"b"]})"},
                      LazyCase{R"(["it's"])", R"(["it\'s"])"}, LazyCase{R"(["a\"b\\c\n"])", R"(["a\\"b\\\\c\\n"])"},
                      LazyCase{"[1,\n2]\r\t", "[1,\\u000a2]\\u000d\\u0009"},
                      LazyCase{std::string("[\"\0\"]", 5), "[\"\\u0000\"]"},
                      // U+2028 and U+2029 escaped; U+2026 and U+20AC share their lead byte and stay.
                      LazyCase{"[\"\xE2\x80\xA8\xE2\x80\xA6\xE2\x82\xAC\xE2\x80\xA9\"]",
                               "[\"\\u2028\xE2\x80\xA6\xE2\x82\xAC\\u2029\"]"},
                      LazyCase{"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""}));

TEST(LazyJsonGlobal, RefusesInvalidUtf8AndLeavesTheTextAsItWas) {
  std::string out = "x;";
  EXPECT_EQ(append_lazy_json_global(out, "G", "[\"\xFF\"]").error(), "The text for the page is not valid UTF-8.");
  EXPECT_EQ(out, "x;");
}

// Runs scripts the way a page's start-up script runs: the global object is `window`.
class Engine {
 public:
  Engine() : context_(jsc_context_new()) { (void)run("var window = this;"); }
  ~Engine() { g_object_unref(context_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The value of the script's last expression as text, or the exception's message.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.data(), static_cast<gssize>(script.size()));
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      text = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    } else {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    g_object_unref(value);
    return text;
  }

 private:
  JSCContext* context_;
};

TEST(LazyJsonGlobal, ThePageReadsTheSameValueAsFromTheJsonItself) {
  const std::string cases[] = {
      R"({"entries":[{"name":"it's \"quoted\" \\ done","n":-1.5e3,"ok":true,"none":null}],"sample":false})",
      "{\"tab\":\"a\\tb\",\"lines\":\"x\xE2\x80\xA8y\xE2\x80\xA9z\",\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
      "[1,\n 2,\r\n 3]",
      "\"just text\"",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    std::string script;
    ASSERT_TRUE(append_lazy_json_global(script, "__KESTU_SNAPSHOT__", json));
    std::string plain;
    ASSERT_TRUE(append_json_for_script(plain, json));
    Engine engine;
    EXPECT_EQ(engine.run(script + "'__KESTU_SNAPSHOT__' in window"), "true");
    EXPECT_EQ(engine.run("JSON.stringify(window.__KESTU_SNAPSHOT__) === JSON.stringify(" + plain + ")"), "true");
    // Parsed once: after the first read the global is a plain property holding that value.
    EXPECT_EQ(engine.run("window.__KESTU_SNAPSHOT__ === window.__KESTU_SNAPSHOT__"), "true");
    EXPECT_EQ(engine.run("var d = Object.getOwnPropertyDescriptor(window, '__KESTU_SNAPSHOT__');"
                         "[typeof d.get, d.writable, d.enumerable, d.configurable].join()"),
              "undefined,true,true,true");
    EXPECT_EQ(engine.run("delete window.__KESTU_SNAPSHOT__; '__KESTU_SNAPSHOT__' in window"), "false");
  }
}

TEST(LazyJsonGlobal, TheGlobalCanBeSetOrDeletedBeforeItIsRead) {
  std::string script;
  ASSERT_TRUE(append_lazy_json_global(script, "G", R"({"a":1})"));
  Engine engine;
  EXPECT_EQ(engine.run(script + "Object.keys(window).indexOf('G') >= 0"), "true");
  EXPECT_EQ(engine.run("window.G = 5; window.G"), "5");
  EXPECT_EQ(engine.run("delete window.G; typeof window.G"), "undefined");
}

TEST(LazyJsonGlobal, TextThatDoesNotParseReadsAsUndefined) {
  std::string script;
  ASSERT_TRUE(append_lazy_json_global(script, "G", "{not json"));
  Engine engine;
  EXPECT_EQ(engine.run(script + "typeof window.G + ' ' + ('G' in window)"), "undefined true");
}

}  // namespace
}  // namespace kestu::platform::shell
