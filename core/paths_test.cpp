/*
 * Checks that paths compare by component and not by text, then covers the UTF-8 helpers and both
 * forms of the JSON writer. The path functions are tried on chosen examples first, then on all
 * pairs of a list against a simple model. That model is built on path_components, so it is only as
 * good as the first test, which fixes that function's results.
 */
#include "core/paths.h"
#include "core/json_writer.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestu::core {
namespace {

TEST(Paths, ComponentsIgnoreRepeatedSeparatorsAndInnerDots) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("/a//b/./c/"), (V{"/", "a", "b", "c"}));
  // A leading "." is kept as a component, and ".." is listed, not resolved against "a".
  EXPECT_EQ(path_components("./a/.."), (V{".", "a", ".."}));
  EXPECT_EQ(path_components("a"), (V{"a"}));
  EXPECT_EQ(path_components("/"), (V{"/"}));
  EXPECT_EQ(path_components(""), V{});
}

TEST(Paths, EqualityAndPrefixesAreComponentWise) {
  EXPECT_TRUE(path_equal("/a/b/", "/a//b"));
  EXPECT_FALSE(path_equal("/a/b", "/a/bc"));
  EXPECT_TRUE(path_starts_with("/a/b/c", "/a/b"));
  // A path starts with itself, and the trailing slash adds no component.
  EXPECT_TRUE(path_starts_with("/a/b", "/a/b/"));
  EXPECT_FALSE(path_starts_with("/a/bc", "/a/b"));  // a text prefix, not a path prefix
  EXPECT_FALSE(path_starts_with("/a", "/a/b"));
  EXPECT_FALSE(path_starts_with("a/b", "/a"));
}

TEST(Paths, OrderingIsByComponentThenByBytes) {
  // "a-b" sorts after "a" as a whole component, though '-' < '/' as bytes.
  EXPECT_TRUE(path_compare("/x/a/z", "/x/a-b") < 0);
  EXPECT_TRUE(path_compare("/x/a", "/x/a/b") < 0);
  EXPECT_TRUE(path_compare("/x//a", "/x/a/") == 0);
  std::vector<fs::path> v = {"/n/v9.11.2", "/n/v18.20.4", "/n/v20.11.1"};
  // Names compare as bytes, not as version numbers: '9' is above '2', so v9 comes out above v20.
  EXPECT_EQ(*std::max_element(v.begin(), v.end(), PathLess{}), fs::path("/n/v9.11.2"));
}

// Comparison, equality and prefixes agree with the component lists for every
// pair of a set of awkward paths.
TEST(Paths, ComparisonsFollowTheComponentLists) {
  const std::vector<std::string> paths = {
      "", "/", "//", ".", "./", "./.", "..", "/.", "/..", "a", "a/", "./a", ".//a", "a/.", "a/./b", "a//b", "a/b/",
      "a/..", "/a", "//a/", "/./a", "/a/b", "/a/b/c", "/a-b", "/a/.b", "/a/..", "a-b", "a.b/c", "b", "/b/a", "../a",
      "./../a",
      // absolute paths, most of them told apart by their texts alone
      "/a/b-c", "/a/b c", "/a/..b", "/a/b.", "/ab/c", "/a\xFF/b", "/a/b/c/d", "/a/b/.", "/a/b/..c/d", "/a/.config",
      "/a/..", "/a/.", "/a/./b", "/a//b", "/a/b//", "/a/b/./", "/a/.x", "/a/-x", "/a/x", "/a/x/..", "/ab", "/a.b",
      // long shared starts
      "/home/user/.config/app", "/home/user/.config/app-x", "/home/user/.config/app/x", "/home/user/.configs",
      "/home/user/.config/app/./x", "/home/user/.config//app"};
  // The model: the first differing component decides, and if there is none, the shorter list comes
  // first.
  auto reference = [](const std::string& a, const std::string& b) {
    const auto ca = path_components(a), cb = path_components(b);
    // The kind of component counts before its bytes. By bytes alone "/" (0x2F) would sort after
    // "." (0x2E), and a name such as "-x" (0x2D) before both.
    auto rank = [](std::string_view c) { return c == "/" ? 0 : c == "." ? 1 : c == ".." ? 2 : 3; };
    for (std::size_t i = 0; i < std::min(ca.size(), cb.size()); ++i) {
      if (rank(ca[i]) != rank(cb[i])) return rank(ca[i]) <=> rank(cb[i]);
      // Bytes compare as unsigned, so the name with \xFF sorts after its ASCII neighbours.
      if (const int c = ca[i].compare(cb[i]); c != 0) return c <=> 0;
    }
    return ca.size() <=> cb.size();
  };
  for (const auto& a : paths) {
    // Each pair is met in both orders, and each path also with itself.
    for (const auto& b : paths) {
      const auto ca = path_components(a), cb = path_components(b);
      EXPECT_EQ(path_compare(a, b), reference(a, b)) << a << " | " << b;
      EXPECT_EQ(path_equal(a, b), ca == cb) << a << " | " << b;
      // The size check has to come first: std::equal reads as many elements from ca as cb has.
      const bool prefix = cb.size() <= ca.size() && std::equal(cb.begin(), cb.end(), ca.begin());
      EXPECT_EQ(path_starts_with(a, b), prefix) << a << " | " << b;
    }
  }
}

TEST(Paths, ComponentTextNamesOnlyNormalComponents) {
  EXPECT_EQ(component_text("src"), "src");
  EXPECT_EQ(component_text(fs::path(std::string("caf\xC3\xA9"))), "caf\xC3\xA9");
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(component_text(fs::path(std::string("a\xFF"
                                                "b"))),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(component_text("/").has_value());
  EXPECT_FALSE(component_text(".").has_value());
  EXPECT_FALSE(component_text("..").has_value());
}

TEST(Text, LossyUtf8ReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // The replacements are counted per bad part. E2 82 is a proper start cut short, so it gives one.
  // In ED A0 80 the A0 may not follow ED, so the three bytes are bad one by one and give three.
  for (const Case& c : {
           Case{"plain", "plain"}, Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte sequence is kept
           Case{"a\x80z", "a" + R + "z"}, Case{"\xE2\x82", R},  // a cut-off sequence is one replacement
           Case{"\xC0\xAF", R + R},                             // over-long forms are never valid
           Case{"\xED\xA0\x80", R + R + R},                     // surrogates are not text
           Case{"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
           Case{"\xF0\x9F\x98", R}, Case{"\xE0\x80\xAF", R + R + R},
           Case{std::string("a\0b", 3), std::string("a\0b", 3)},
           Case{"12345678\xFF"
                "12345678",
                "12345678" + R + "12345678"},  // after the quick ASCII part
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Each bad input here changes and each good one does not, so comparing in with out also gives
    // the verdict expected of is_utf8.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out);
  }
  // Only A to Z are lowered; the bytes of Ä stay as they are.
  EXPECT_EQ(ascii_lower("ÄbC.TXT"), "Äbc.txt");
  EXPECT_EQ(utf8_chars("a\xC3\xA9\xF0\x9F\x98\x80\xFF\xE2\x82"),
            (std::u32string{U'a', U'\u00E9', U'\U0001F600', U'\uFFFD', U'\uFFFD'}));
  // The argument is a byte offset, and the result pairs the character with the bytes it takes: é
  // starts at 1 and takes 2. At 3 the cut-off E2 80 is one U+FFFD of length 2, so offset plus
  // length still reaches the end, 5.
  EXPECT_EQ(utf8_char_at("a\xC3\xA9\xE2\x80", 1), (std::pair<char32_t, std::size_t>{U'\u00E9', 2}));
  EXPECT_EQ(utf8_char_at("a\xC3\xA9\xE2\x80", 3), (std::pair<char32_t, std::size_t>{U'\uFFFD', 2}));
  EXPECT_EQ(utf8_text(U"a\u00E9\u2028\U0001F600"), "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80");
}

TEST(JsonWriter, CompactHasNoBlanksAndEscapesLikeTheStoredFiles) {
  JsonWriter w;
  w.begin_object()
      .key("a")
      .string("x\"\\\n\t\x01\x7f")
      .key("b")
      .begin_array()
      .number(1)
      .number(-2)
      .boolean(true)
      .null();
  w.end_array().key("c").begin_object().end_object().key("d").real(1.0).end_object();
  EXPECT_EQ(w.text(), R"({"a":"x\"\\\n\t\u0001)"
                      "\x7f"
                      R"(","b":[1,-2,true,null],"c":{},"d":1.0})");
}

TEST(JsonWriter, IndentedPutsEachMemberOnItsOwnLine) {
  JsonWriter w("  ");
  // The last array is opened here and closed in the next statement. With no member in between it
  // stays "[]", without a line break.
  w.begin_object().key("a").number(1).key("list").begin_array().string("x").end_array().key("empty").begin_array();
  w.end_array().end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"list\": [\n    \"x\"\n  ],\n  \"empty\": []\n}");
}

}  // namespace
}  // namespace kestu::core
