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

TEST(JsonWriter, RealsAreShortestAndWholeNumbersKeepAPoint) {
  JsonWriter w;
  w.begin_array().real(2.0).real(0.1).real32(0.1f).real32(0.5f).real32(1.0f).end_array();
  EXPECT_EQ(w.text(), "[2.0,0.1,0.1,0.5,1.0]");
}

}  // namespace
}  // namespace kestu::core
