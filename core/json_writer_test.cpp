#include "core/json_writer.h"

#include <gtest/gtest.h>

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

TEST(JsonWriter, CompactFormHasNoBlanks) {
  JsonWriter w;
  w.begin_object().key("a").begin_array().number(1).null().end_array().key("b").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":[1,null],"b":{}})");
}

}  // namespace
}  // namespace kestu::core
