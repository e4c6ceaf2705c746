/*
 * Pins the exact words, error messages and JSON text of the risk levels, and the order the scale
 * is compared in. The reader tests cover accepted and refused input. The writer tests build a
 * whole object around the field, so commas and blanks are checked along with the word.
 */
#include "rules/risk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestu::rules {
namespace {

TEST(Risk, CatalogueWordsReadExactly) {
  const std::pair<const char*, Risk> good[] = {
      {"safe", Risk::Safe}, {"your_call", Risk::YourCall}, {"careful", Risk::Careful}, {"protected", Risk::Protected}};
  for (auto [word, risk] : good) {
    EXPECT_EQ(read_catalogue_risk(word), risk) << word;
    EXPECT_EQ(risk_word(risk), word);
  }
  // Each near miss must be refused, so no trimming or case folding may creep in. The empty word
  // leaves the message ending in the blank after "risk".
  for (const char* bad : {"Safe", "your-call", " safe", "", "PROTECTED"}) {
    auto r = read_catalogue_risk(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("unknown risk ") + bad);
  }
}

TEST(Risk, JsonReaderNamesTheFourWordsInScaleOrder) {
  EXPECT_EQ(read_json_risk(nlohmann::json("careful")), Risk::Careful);
  // "Protected" is a debug name, not a catalogue word, so the two spellings must not be mixed up.
  auto r = read_json_risk(nlohmann::json("Protected"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown variant `Protected`, expected one of `safe`, `your_call`, `careful`, `protected`");
  auto n = read_json_risk(nlohmann::json(3));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "invalid type: integer `3`, expected a string");
}

TEST(Risk, CompactFieldHasACommaOnlyAfterAnotherMember) {
  const std::pair<Risk, const char*> cases[] = {{Risk::Safe, R"({"risk":"safe"})"},
                                                {Risk::YourCall, R"({"risk":"your_call"})"},
                                                {Risk::Careful, R"({"risk":"careful"})"},
                                                {Risk::Protected, R"({"risk":"protected"})"}};
  for (auto [risk, expected] : cases) {
    core::JsonWriter w;
    w.begin_object();
    write_risk_field(w, risk);
    w.end_object();
    EXPECT_EQ(w.text(), expected);
  }
  // With "id" already written, a comma must come before the risk member.
  core::JsonWriter w;
  w.begin_object().key("id").string("x");
  write_risk_field(w, Risk::YourCall);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"id":"x","risk":"your_call"})");
}

TEST(Risk, PrettyFieldAtDepthTwoIsIndentedFourBlanks) {
  // The argument is one indent step of two blanks, so the member inside "item", at depth two, gets
  // four.
  core::JsonWriter w("  ");
  w.begin_object().key("item").begin_object();
  write_risk_field_pretty(w, Risk::Safe);
  w.end_object().end_object();
  EXPECT_EQ(w.text(), "{\n  \"item\": {\n    \"risk\": \"safe\"\n  }\n}");
}

TEST(Risk, ScaleOrderDebugNamesAndRaising) {
  // max_risk relies on this order, since it compares the enum values directly.
  EXPECT_LT(Risk::Safe, Risk::YourCall);
  EXPECT_LT(Risk::YourCall, Risk::Careful);
  EXPECT_LT(Risk::Careful, Risk::Protected);
  EXPECT_EQ(risk_debug_name(Risk::YourCall), "YourCall");
  EXPECT_EQ(risk_debug_name(Risk::Protected), "Protected");
  EXPECT_EQ(at_least_your_call(Risk::Safe), Risk::YourCall);
  for (Risk r : {Risk::YourCall, Risk::Careful, Risk::Protected}) EXPECT_EQ(at_least_your_call(r), r);
}

}  // namespace
}  // namespace kestu::rules
