/*
 * Holds the strict JSON reader to what it accepts and to the wording of its errors. Each test
 * parses literal texts with parse_json; the later ones hand the value on to json_int, the other
 * typed readers, json_word or JsonRecord. A result tests true when it holds a value and otherwise
 * carries its message in error(). Where a message is given it is compared in full, so a change of
 * wording in the reader shows up here.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace kestu::core {
namespace {

// Folds both outcomes into one string, so a text that parses when it should not appears as
// "(parsed)" in the failed comparison, with no read of an error that is not there.
std::string parse_error(std::string_view text) {
  auto v = parse_json(text);
  return v ? std::string("(parsed)") : v.error();
}

TEST(JsonReader, ParsesNestedValues) {
  auto v = parse_json(R"( {"a":[1,-2,3.5,"x",true,null],"b":{"c":{}}} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["a"][0].get<std::uint64_t>(), 1u);
  EXPECT_EQ((*v)["a"][1].get<std::int64_t>(), -2);
  EXPECT_EQ((*v)["a"][3], "x");
  EXPECT_TRUE((*v)["b"]["c"].is_object());
}

TEST(JsonReader, RefusesWhatALenientReaderTakes) {
  struct Case {
    std::string text, error;
  };
  // The third case repeats "k" after another name and in the second element, so a check against
  // just the preceding name, or just the first object, would not find it.
  const Case cases[] = {
      {R"({"rows":1,"rows":2})", "duplicate field `rows`"},
      {R"({"a":{"k":1,"k":1}})", "duplicate field `k`"},
      {R"([{"k":1},{"k":1,"j":2,"k":3}])", "duplicate field `k`"},
      {"1e400", "number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  // The same name in two different objects is no duplicate.
  EXPECT_TRUE(parse_json(R"([{"k":1},{"k":2}])"));
}

TEST(JsonReader, SyntaxErrorsAndTrailingTextFail) {
  // The byte 0xFF cannot occur in UTF-8, so that string is refused although its quotes balance.
  // "[1] [2]" fails because a text holds exactly one value.
  for (std::string_view text : {"", "{", "{} x", "[1,]", "{\"a\" 1}", "\"a\xFF\"", "'a'", "[1] [2]"}) {
    auto v = parse_json(text);
    ASSERT_FALSE(v) << text;
    // The message must not begin with the JSON library's own exception prefix.
    EXPECT_FALSE(v.error().starts_with("[json.exception")) << v.error();
  }
  EXPECT_TRUE(parse_json(" {}\n\t "));
}

TEST(JsonReader, NestingStopsAtTheLimit) {
  // n counts the levels: nest(2) is "[[]]", with the innermost array empty.
  auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(nest(kJsonMaxDepth)));
  // The limit is inclusive: kJsonMaxDepth levels parse and one more does not. The number is
  // written out here, so this text has to follow the constant.
  EXPECT_EQ(parse_error(nest(kJsonMaxDepth + 1)), "nested deeper than 128 levels of arrays and objects");
  // A deep text does not exhaust the stack: refused at the limit, not parsed to the end.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
  std::string objects;
  // The loop runs kJsonMaxDepth + 1 times, one level too many, and the closing braces match. Depth
  // is thus the sole reason for refusal, and objects count towards it as arrays do.
  for (std::size_t i = 0; i <= kJsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kJsonMaxDepth + 1, '}');
  EXPECT_FALSE(parse_json(objects));
}

// Parses, then converts with json_int<T>. The "parse: " prefix keeps a refusal by the parser apart
// from one by the conversion. std::to_string also prints an 8-bit result as a number, since it is
// promoted to int first.
template <class T>
std::string int_result(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return "parse: " + v.error();
  auto n = json_int<T>(*v);
  return n ? std::to_string(*n) : n.error();
}

TEST(JsonReader, IntegersMustFitTheirWidth) {
  EXPECT_EQ(int_result<std::uint64_t>("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(int_result<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(int_result<std::uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64");
  // A whole number written with a point is still floating point; it is not converted.
  EXPECT_EQ(int_result<std::uint64_t>("1.0"), "invalid type: floating point `1.0`, expected u64");
  // This is 2^64, one more than 64 bits hold. The parser falls back to a double, so the complaint
  // is about the type and shows the rounded value.
  EXPECT_EQ(int_result<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(int_result<std::uint64_t>(R"("7")"), R"(invalid type: string "7", expected u64)");
  EXPECT_EQ(int_result<std::uint64_t>("null"), "invalid type: null, expected u64");
  EXPECT_EQ(int_result<std::uint32_t>("4294967295"), "4294967295");
  EXPECT_EQ(int_result<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(int_result<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(int_result<std::uint16_t>("65535"), "65535");
  EXPECT_EQ(int_result<std::int64_t>("-9223372036854775808"), "-9223372036854775808");
  // 2^63 still fits an unsigned 64-bit integer, so it parses as an integer and is refused for its
  // value, not its type.
  EXPECT_EQ(int_result<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(int_result<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(int_result<std::int32_t>("true"), "invalid type: boolean `true`, expected i32");
}

TEST(JsonReader, TypedReadersNameTheMismatch) {
  auto v = parse_json(R"({"s":"a\"b","b":false,"l":[1,"x"],"m":{"a":1,"b":2},"f":2.5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json_string((*v)["s"]).value(), "a\"b");
  EXPECT_EQ(json_string((*v)["b"]).error(), "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(json_bool((*v)["b"]).value(), false);
  // The message shows the string as JSON again: the parsed a"b gets its quotes and its backslash
  // back.
  EXPECT_EQ(json_bool((*v)["s"]).error(), R"(invalid type: string "a\"b", expected a boolean)");
  EXPECT_EQ(json_f64((*v)["f"]).value(), 2.5);
  // The element reader's error comes through unchanged, with no index added; the 1 before "x" was
  // accepted.
  EXPECT_EQ(json_list((*v)["l"], json_int<std::uint64_t>).error(), R"(invalid type: string "x", expected u64)");
  EXPECT_EQ(json_list((*v)["m"], json_int<std::uint64_t>).error(), "invalid type: map, expected a sequence");
  auto m = json_map((*v)["m"], json_int<std::uint64_t>);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].first, "a");
  EXPECT_EQ(json_map((*v)["l"], json_int<std::uint64_t>).error(), "invalid type: sequence, expected a map");
}

TEST(JsonReader, WordsListTheAcceptedOnesInOrder) {
  static constexpr std::string_view kTheme[] = {"system", "light", "dark"};
  static constexpr std::string_view kTwo[] = {"idea", "bug"};
  static constexpr std::string_view kOne[] = {"only"};
  auto read = [](std::string_view text, std::span<const std::string_view> words) {
    // The number returned is the word's index in the list, so "dark" gives 2. The parse result is
    // dereferenced unchecked because the texts below are all valid JSON.
    auto w = json_word(*parse_json(text), words);
    return w ? std::to_string(*w) : w.error();
  };
  EXPECT_EQ(read(R"("dark")", kTheme), "2");
  EXPECT_EQ(read(R"("blue")", kTheme), "unknown variant `blue`, expected one of `system`, `light`, `dark`");
  // Words match by exact case.
  EXPECT_EQ(read(R"("Dark")", kTheme), "unknown variant `Dark`, expected one of `system`, `light`, `dark`");
  // The phrase depends on the length of the list: "one of" with commas for three words, "or"
  // between two, and a lone word by itself.
  EXPECT_EQ(read(R"("x")", kTwo), "unknown variant `x`, expected `idea` or `bug`");
  EXPECT_EQ(read(R"("x")", kOne), "unknown variant `x`, expected `only`");
  EXPECT_EQ(read("3", kTheme), "invalid type: integer `3`, expected a variant word");
}

TEST(JsonReader, RecordsReadByNameOrByPosition) {
  static constexpr std::string_view kFields[] = {"rows", "startedBy"};
  // A deque leaves its elements in place when it grows at the end. A vector could move them and
  // leave an earlier record pointing at freed memory.
  std::deque<JsonValue> values;  // the records point into these
  auto open = [&](std::string_view text) {
    return JsonRecord::open(values.emplace_back(*parse_json(text)), "struct ScanScope", kFields);
  };

  // get() takes the index in kFields, not the order in the text: startedBy is 1 although it comes
  // first here. The unknown name "other" is passed over without an error.
  auto by_name = open(R"({"startedBy":"login","other":1})");
  ASSERT_TRUE(by_name);
  EXPECT_FALSE(by_name->positional());
  EXPECT_EQ(by_name->get(0), nullptr);
  EXPECT_EQ(*by_name->get(1), "login");
  EXPECT_EQ(by_name->missing(0), "missing field `rows`");
  EXPECT_EQ(by_name->require(0).error(), "missing field `rows`");

  // An array fills the fields in kFields order, so 5 is `rows`. A field beyond its end is reported
  // as a wrong length, not by name.
  auto by_position = open(R"([5])");
  ASSERT_TRUE(by_position);
  EXPECT_TRUE(by_position->positional());
  EXPECT_EQ(*by_position->get(0), 5);
  EXPECT_EQ(by_position->get(1), nullptr);
  EXPECT_EQ(by_position->missing(1), "invalid length 1, expected struct ScanScope with 2 elements");

  EXPECT_EQ(open("[]")->missing(0), "invalid length 0, expected struct ScanScope with 2 elements");
  // Too many elements fail at open, while too few open well and fail when the missing field is
  // asked for. The null counts as an element.
  EXPECT_EQ(open("[1,null,3]").error(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(open(R"("x")").error(), R"(invalid type: string "x", expected struct ScanScope)");
  EXPECT_EQ(open("null").error(), "invalid type: null, expected struct ScanScope");
  // A field that is present but null comes back as nullptr, the same as an absent one.
  EXPECT_EQ(json_non_null(open("[null]")->get(0)), nullptr);
}

}  // namespace
}  // namespace kestu::core
