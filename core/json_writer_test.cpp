/*
 * Compares the writer's output byte for byte in the indented and compact forms. String escaping is
 * checked against escaped(), a plain table for one byte, so that the scan by blocks of eight has a
 * simple model to agree with.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kestu::core {
namespace {

TEST(JsonWriter, IndentedFormHasOneMemberPerLineAndEmptyListsInline) {
  JsonWriter w("  ");
  w.begin_object();
  w.key("scan").begin_object().key("mode").string("custom").key("folders").begin_array().string("/a").end_array();
  w.end_object();
  w.key("exclude").begin_array().end_array();
  w.key("n").number(std::uint64_t{7});
  w.key("items").begin_array().begin_object().key("x").boolean(true).end_object().end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"scan\": {\n"
            "    \"mode\": \"custom\",\n"
            "    \"folders\": [\n"
            "      \"/a\"\n"
            "    ]\n"
            "  },\n"
            "  \"exclude\": [],\n"
            "  \"n\": 7,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"x\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

// How one byte stands inside a JSON string.
std::string escaped(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (c < 0x10) return std::string("\\u000") + "0123456789abcdef"[c];
      if (c < 0x20) return std::string("\\u001") + "0123456789abcdef"[c - 0x10];
      return std::string(1, static_cast<char>(c));
  }
}

TEST(JsonString, EveryByteAtEveryPlaceOfALongText) {
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte is plain exactly when its written form is itself, a single byte; each escape has at
    // least two.
    const bool plain = escaped(byte).size() == 1;
    // 19 bytes make two blocks of eight and a tail of three, so the byte under test visits each
    // place in a block and in the tail.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = static_cast<char>(byte);
      // A run that stops must stop at the byte itself, not at the start of its block.
      EXPECT_EQ(json_plain_run(text), plain ? text.size() : at) << c << " at " << at;
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + escaped(byte) + std::string(18 - at, 'a') + "\"") << c;
    }
  }
  EXPECT_EQ(json_plain_run(""), 0u);
  std::string out;
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(JsonWriter, RealsAreShortestAndWholeNumbersKeepAPoint) {
  JsonWriter w;
  // The two 0.1 values must print alike, although the float widened to a double is a different
  // number.
  w.begin_array().real(2.0).real(0.1).real32(0.1f).real32(0.5f).real32(1.0f).end_array();
  EXPECT_EQ(w.text(), "[2.0,0.1,0.1,0.5,1.0]");
}

}  // namespace
}  // namespace kestu::core
