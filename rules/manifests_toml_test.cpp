// TOML manifests the reader must not see are refused before they are parsed:
// too deep, bytes above ASCII outside strings, bare values in no shape TOML
// gives them, no key or value where one is due. Valid ones read whole, as any
// TOML reader reads them.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rules/detect.h"
#include "rules/manifests_readers.h"
#include "rules/manifests_test_support.h"

namespace kestu::rules::test {
namespace {

// A key of n segments has n - 1 dots, and the depth check counts dots: dotted_key(129) alone
// reaches depth 128, the highest one accepted.
std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t i = 1; i < segments; ++i) key += ".a";
  return key;
}

// Also used for the non-ASCII cases below, where "shallow" just means that toml_safe_to_parse
// accepts the text.
struct NestingCase {
  const char* label;
  std::string text;
  bool shallow;
};

// The limits follow from how depth is counted. A header's bracket counts one, so "[" with 129
// segments reaches 1 + 128 = 129 and is refused, though the same key without brackets passes. In
// HeaderPlusKey the header leaves a base of 1 + 63 = 64, and the 65 dots of the key below it bring
// that to 129. Two keys of 100 segments on separate lines pass, because the line break returns the
// depth to the base, here 0, and each line peaks at 99.
TEST(TomlNesting, Table) {
  const NestingCase cases[] = {
      {"Empty", "", true},
      {"Pyproject",
       "[tool.poetry.group.dev.dependencies]\npytest = {version = \"^7.4.0\", extras = [\"a.b\"]}\n"
       "[[tool.mypy.overrides]]\nmodule = \"a.b.c\"\n",
       true},
      {"LongKeyAtTheLimit", dotted_key(129) + " = 1\n", true},
      {"LongKeyOverTheLimit", dotted_key(130) + " = 1\n", false},
      {"LongHeader", "[" + dotted_key(129) + "]\n", false},
      {"HeaderPlusKey", "[" + dotted_key(64) + "]\n" + dotted_key(66) + " = 1\n", false},
      {"KeysOnSeparateLinesDoNotAdd", dotted_key(100) + " = 1\n" + dotted_key(100) + " = 2\n", true},
      {"ManyVersionsOnOneLine",
       "v = [" + std::string(2000, ' ') +
           [] {
             // The points in these numbers add no depth: each number is consumed whole as a bare
             // value. Were they counted as key dots and not reset, 500 of them would pass the
             // limit.
             std::string s;
             for (int i = 0; i < 500; ++i) s += "1.5, ";
             return s;
           }() +
           "2.5]\n",
       true},
      {"SiblingInlineTables",
       "a = [" +
           [] {
             // Each table goes from depth 1 up to 3 (the brace and the dot in "x.y"), and its
             // closing brace returns to 1. The 500 siblings therefore never add up, and the comma
             // after the last one may stand before "]".
             std::string s;
             for (int i = 0; i < 500; ++i) s += "{x.y = 1}, ";
             return s;
           }() +
           "]\n",
       true},
      {"InlineTablesWithLongKeysInside",
       "a = " +
           [] {
             // Each level adds a brace and nine dots, ten in all. Twelve levels reach 120 and the
             // thirteenth crosses 128, so the text is refused although only 20 braces are nested.
             std::string s;
             for (int i = 0; i < 20; ++i) s += "{" + dotted_key(10) + " = ";
             return s + "1" + std::string(20, '}');
           }() +
           "\n",
       false},
      {"DotsInStringsAndComments",
       "a = \"" + std::string(1000, '.') + "\"\nb = '" + std::string(1000, '.') + "'\nc = \"\"\"\n" +
           std::string(1000, '.') + "\\\"\"\"\n\"\"\"\nd = '''" + std::string(1000, '.') + "'''\n# " +
           std::string(1000, '.') + "\n",
       true},
      {"QuotedSegmentsStillCount",
       [] {
         // The dots stand between the quoted segments, so they count as in a bare key, 200 of them
         // here. The "=" inside the quotes must not be taken for the start of a value.
         std::string s = "\"a\"";
         for (int i = 0; i < 200; ++i) s += ".\"=\"";
         return s + " = 1\n";
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.shallow) << c.label;
}

// "\xc3\xa9" is an accented letter in UTF-8 and "\xcc\x81" a combining accent. The refusals come
// from different checks: a high byte where a key or punctuation may stand is refused directly,
// while the accent after "a = 1" fails because it is not among the characters that may follow a
// bare value.
TEST(TomlNonAscii, OnlyInsideStringsAndComments) {
  const NestingCase cases[] = {
      {"BareKey", "\xc3\xa9 = 1\n", false},
      {"Header", "[\xc3\xa9]\n", false},
      {"DottedKey", "a.\xc3\xa9 = 1\n", false},
      {"CombiningMarkAfterAValue", "a = 1\xcc\x81\n", false},
      {"CombiningMarkAlone", "\xcc\x81\n", false},
      {"LoneByte", "a = \"x\"\xff\n", false},
      {"InStrings",
       "a = \"caf\xc3\xa9\"\nb = 'caf\xc3\xa9'\nc = \"\"\"\xcc\x81\"\"\"\n\"\xc3\xa9\" = 1\n[\"\xc3\xa9\"]\n", true},
      {"InComments", "# caf\xc3\xa9\na = 1 # \xcc\x81\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.shallow) << c.label;
}

TEST(TomlNonAscii, ManifestsWithSuchBytesAreUnreadableAndOthersStillRead) {
  // The bad line comes last in each TOML manifest, after a valid dependency. As only the
  // package.json fact is expected, a manifest is dropped as a whole and what stands before the bad
  // line is not reported.
  for (const char* bad : {"\xc3\xa9 = 1\n", "[\xc3\xa9]\n", "x = 1\xcc\x81\n", "\xcc\x81\n"}) {
    ManifestCase c{"NonAscii",
                   {{"pyproject.toml", "[project]\ndependencies = [\"requests>=2\"]\n" + std::string(bad)},
                    {"Cargo.toml", "[dependencies]\nserde = \"1\"\n" + std::string(bad)},
                    {"Pipfile", "[packages]\nflask = \"*\"\n" + std::string(bad)},
                    {"gradle/libs.versions.toml", "[libraries]\na = \"x.y:z:1\"\n" + std::string(bad)},
                    {"package.json", R"({"dependencies":{"react":"18"}})"}},
                   {"npm:react=18 @package.json"}};
    SCOPED_TRACE(bad);
    expect_case(c);
  }
  // The counterpart: the same letters in a comment, a string value and an array of strings cost
  // neither manifest its dependencies.
  ManifestCase in_strings{"NonAsciiInStrings",
                          {{"pyproject.toml",
                            "# caf\xc3\xa9\n[project]\ndescription = \"caf\xc3\xa9\"\n"
                            "dependencies = [\"requests>=2\"]\n"},
                           {"Cargo.toml", "[package]\nauthors = [\"Ren\xc3\xa9\"]\n[dependencies]\nserde = \"1\"\n"}},
                          {"pypi:requests=>=2 @pyproject.toml", "cargo:serde=1 @Cargo.toml"}};
  expect_case(in_strings);
}

// What the reader is handed: read right, or refused before it sees the text.
struct ReaderCase {
  const char* label;
  std::string text;
  std::optional<std::string> value;  // the document's "a", none when refused
};

void expect_reader_case(const ReaderCase& c) {
  SCOPED_TRACE(c.label);
  const auto doc = manifest::parse_manifest_toml(c.text);
  // Asked apart from the parse, because a missing document alone would not tell a text refused
  // beforehand from one the TOML reader itself rejected with a parse error.
  EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.value.has_value());
  if (!c.value) {
    EXPECT_FALSE(doc.has_value());
    return;
  }
  ASSERT_TRUE(doc.has_value());
  // A missing "a", or one that is not a string, gives an empty optional here. That differs from an
  // empty string, so a case that expects "" still needs the key to be there.
  EXPECT_EQ((*doc)["a"].value<std::string>(), *c.value);
}

TEST(TomlReaderText, LineEndingBackslashesQuotesAfterValuesAndAByteOrderMark) {
  // In the first cases the backslash, the line break and the indentation are left out before
  // parsing, so the words join up. That applies to a single backslash in a multi-line basic
  // string: a doubled one is an escape of its own and the line break stays, and in a literal
  // string a backslash is plain text. One byte order mark is removed; a second one is then a high
  // byte outside a string. Some literals are split because a hex escape would otherwise swallow a
  // following "c" or "a" as a further digit.
  const ReaderCase cases[] = {
      {"BackslashThenAccentedLatin",
       "a = \"\"\"Outil rapide \\\n    \xc3\xa9"
       "crit en Rust\"\"\"\n",
       "Outil rapide \xc3\xa9"
       "crit en Rust"},
      {"BackslashThenGreek", "a = \"\"\"x \\\n\t\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82\"\"\"\n",
       "x \xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82"},
      {"BackslashThenCyrillicAfterBlankLines", "a = \"\"\"x\\   \r\n\n   \r\n  \xd0\xb4\xd0\xb0\"\"\"\n",
       "x\xd0\xb4\xd0\xb0"},
      {"BackslashThenKana", "a = \"\"\"\\\n\xe3\x81\x8b\xe3\x81\xaa\"\"\"\n", "\xe3\x81\x8b\xe3\x81\xaa"},
      {"BackslashBeforeTheEnd", "a = \"\"\"x\\\n   \"\"\"\n", "x"},
      {"EscapedBackslashAtTheLineEnd", "a = \"\"\"x\\\\\n\xc3\xa9\"\"\"\n", "x\\\n\xc3\xa9"},
      {"BackslashInALiteralString", "a = '''x\\\n\xc3\xa9'''\n", "x\\\n\xc3\xa9"},
      {"BackslashThenBlanksThenALetter", "a = \"\"\"x\\  \xc3\xa9\n\"\"\"\n", std::nullopt},
      {"BackslashThenAccentInAMultiLineString", "a = \"\"\"\\\xc3\xa9\"\"\"\n", std::nullopt},
      {"BackslashThenAccent", "a = \"\\\xc3\xa9\"\n", std::nullopt},
      {"LiteralStringRightAfterANumber", "a = 1'\xc3\xa9'\n", std::nullopt},
      {"BasicStringRightAfterANumber", "a = 1\"\xc3\xa9\"\n", std::nullopt},
      {"StringAfterABooleanAndABlank", "a = true '\xc3\xa9'\n", std::nullopt},
      {"StringRightAfterANumberInAnArray", "a = [1'\xc3\xa9']\n", std::nullopt},
      {"StringRightAfterAKey", "a'\xc3\xa9' = 1\n", std::nullopt},
      {"TwoStringsInARow", "a = \"x\"'\xc3\xa9'\n", std::nullopt},
      {"ByteOrderMark",
       "\xef\xbb\xbf"
       "a = \"caf\xc3\xa9\"\n",
       "caf\xc3\xa9"},
      {"ByteOrderMarkTwice",
       "\xef\xbb\xbf\xef\xbb\xbf"
       "a = 1\n",
       std::nullopt},
  };
  for (const auto& c : cases) expect_reader_case(c);
}

// A line-ending backslash whose trim ends at a quote reads as any TOML reader
// reads it, whatever stands before the backslash: the opening delimiter, an
// escaped quote, one or two raw quotes. Values as an independent TOML reader
// gives them. A backslash before a letter above ASCII, right after it or
// after blanks that do not end the line, is still refused.
TEST(TomlReaderText, LineEndingBackslashBeforeAQuote) {
  // TwoQuotesThenAQuote shows why the trim cannot simply be left out before a quote: x"" and "y
  // would join into x"""y and close the string after the x. So the backslash and line break are
  // handed over as written. At the end of a string up to two quotes beyond the delimiter are
  // content: in TwoQuotesThenTheEndAndTwoQuotes the five final quotes give two, which makes four
  // with the two after x. When the trim ends at a letter instead, as in QuoteThenATrimToALetter,
  // it is left out.
  const ReaderCase cases[] = {
      {"EscapedQuoteThenTheEnd", "a = \"\"\"\\\"\\\n\"\"\"\n", "\""},
      {"LongStringLayout", "a = \"\"\"\\\n    He said \\\"hi\\\"\\\n    \"\"\"\n", "He said \"hi\""},
      {"QuotedFirstWord", "a = \"\"\"\\\n\"Quoted\" first word\"\"\"\n", "\"Quoted\" first word"},
      {"OnlyTheTrim", "a = \"\"\"\\\n\"\"\"\n", ""},
      {"QuoteThenTheEnd", "a = \"\"\"x\"\\\n\"\"\"\n", "x\""},
      {"QuoteThenAQuote", "a = \"\"\"x\"\\\n\"y\"\"\"\n", "x\"\"y"},
      {"TwoQuotesThenAQuote", "a = \"\"\"x\"\"\\\n\"y\"\"\"\n", "x\"\"\"y"},
      {"TwoQuotesThenTwo", "a = \"\"\"x\"\"\\\n\"\"y\"\"\"\n", "x\"\"\"\"y"},
      {"TwoQuotesThenTheEnd", "a = \"\"\"x\"\"\\\n\"\"\"\n", "x\"\""},
      {"TwoQuotesThenTheEndAndOneQuote", "a = \"\"\"x\"\"\\\n\"\"\"\"\n", "x\"\"\""},
      {"TwoQuotesThenTheEndAndTwoQuotes", "a = \"\"\"x\"\"\\\n\"\"\"\"\"\n", "x\"\"\"\""},
      {"BlanksAndBlankLinesThenAQuoteAndALetter", "a = \"\"\"x\"\"\\  \r\n\n  \t\"\xc3\xa9\"\"\"\n", "x\"\"\"\xc3\xa9"},
      {"QuoteAfterTheTrimThenAnotherBeforeALetter", "a = \"\"\"\\\n  \"\xc3\xa9\\\n  \xc3\xa9\"\"\"\n",
       "\"\xc3\xa9\xc3\xa9"},
      {"QuoteThenATrimToALetter", "a = \"\"\"x\"\\\n  \xc3\xa9\"\"\"\n", "x\"\xc3\xa9"},
      {"QuoteThenBackslashThenAccent", "a = \"\"\"x\"\\\xc3\xa9\"\"\"\n", std::nullopt},
      {"QuoteThenBackslashThenBlanksThenALetter", "a = \"\"\"x\"\\ \xc3\xa9\n\"\"\"\n", std::nullopt},
      {"EscapedQuoteThenBackslashThenBlanksThenALetter", "a = \"\"\"\\\"\\\t\xc3\xa9\n\"\"\"\n", std::nullopt},
  };
  for (const auto& c : cases) expect_reader_case(c);
}

// A manifest whose description is written so is read whole: its
// dependencies, runtime versions and the stacks they make.
TEST(TomlReaderText, ManifestWithATrimmedDescriptionBeforeAQuoteIsReadWhole) {
  // The description opens with a trim that ends at a letter and closes with one that ends at the
  // delimiter, so both ways of handling a trim meet in one string. The dependencies come after it,
  // and would be lost if the string were closed at the wrong place.
  const std::string cargo =
      "[package]\nname = \"tool\"\nedition = \"2021\"\nrust-version = \"1.70\"\n"
      "description = \"\"\"\\\n    He said \\\"hi\\\"\\\n    \"\"\"\n"
      "[dependencies]\naxum = \"0.7\"\n";
  expect_case({"TrimmedDescription",
               {{"Cargo.toml", cargo}},
               {"cargo:axum=0.7 @Cargo.toml", "runtime:edition=2021 @Cargo.toml", "runtime:rust=1.70 @Cargo.toml"}});

  // The same text once more through detect_stacks, in a folder of its own, since the one
  // expect_case used is local to that call.
  testing::TempDir dir;
  dir.write("Cargo.toml", cargo);
  const std::vector<std::string> names{"Cargo.toml"};
  const auto detection = detect_stacks(dir.path(), names);
  ASSERT_TRUE(detection.has_value());
  // Only the presence of "axum" is asserted, so other stacks found in the same manifest do not
  // disturb the test.
  EXPECT_TRUE(detection->stack_ids.contains("axum"));
}

// After a bare value (a number, a boolean, a date or a time) only white
// space, a comment, ",", "]", "}" or the line's end may follow: anything else
// is refused before the reader, looking ahead after the value, meets it.
TEST(TomlReaderText, OnlyWhatMayFollowABareValueFollowsIt) {
  // Each value matches up to a point, and the next character past any blanks decides. In "1."
  // followed by a quote the match is just "1", as a fraction needs a digit, and the point may not
  // follow it. In the date-time with a space the match likewise ends at the seconds. Blanks do not
  // help: in "1 2" the second number is what follows. The cases with plain "x" show that the
  // refusal does not depend on a high byte.
  const ReaderCase cases[] = {
      {"StringAfterANumberAndADot", "a = 1.\"\xc3\xa9\"\n", std::nullopt},
      {"InlineTableRightAfterANumber", "a = 1{\"\xc3\xa9\"}\n", std::nullopt},
      {"InlineTableAfterANumberAndADot", "a = 1.{\"\xc3\xa9\"}\n", std::nullopt},
      {"StringAfterAFloatAndADot", "a = 1.5.\"\xc3\xa9\"\n", std::nullopt},
      {"StringAfterAnExponentAndADot", "a = 1e5.\"\xc3\xa9\"\n", std::nullopt},
      {"InlineTableAfterAHexNumber", "a = 0x1{\"\xc3\xa9\"}\n", std::nullopt},
      {"InlineTableAfterADateTime", "a = 1979-05-27T07:32:00{\"\xc3\xa9\"}\n", std::nullopt},
      {"StringAfterADateTimeWithASpace", "a = 1979-05-27 07:32:00.\"\xc3\xa9\"\n", std::nullopt},
      {"InlineTableAfterANumberInAnArray", "a = [1{\"\xc3\xa9\"}]\n", std::nullopt},
      {"InlineTableAfterANumberInAnInlineTable", "a = {b = 1{\"\xc3\xa9\"}}\n", std::nullopt},
      {"ArrayRightAfterANumber", "a = 1[\"x\"]\n", std::nullopt},
      {"InlineTableAfterANumberAndABlank", "a = 1 {\"x\"}\n", std::nullopt},
      {"DotAfterABooleanAndABlank", "a = true .\"x\"\n", std::nullopt},
      {"AnotherValueAfterABlank", "a = 1 2\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(manifest::toml_safe_to_parse(c.text)) << c.label;
    EXPECT_FALSE(manifest::parse_manifest_toml(c.text).has_value()) << c.label;
  }
}

// Bare values followed by what may follow them still read, in every place a
// value stands.
TEST(TomlReaderText, BareValuesStillRead) {
  // The text ends right after "+inf", without a line break, so the end of the text is covered as
  // an end of a value too. The others end at a comment, a comma, a bracket, a brace, or a tab
  // before "\r\n".
  const auto read = manifest::parse_manifest_toml(
      "a = 1\nb = -2.5e3 # c\nc = [1, 2.0,\n  true , # d\n  0x1F\n]\nd = {e = 1979-05-27 07:32:00Z, f = nan}\n"
      "g = 1979-05-27\nh = 07:32:00\ni = [[1,2],[3]]\nj = 1_000\t\r\nk = +inf");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["a"].value<std::int64_t>(), 1);
  EXPECT_EQ((*read)["b"].value<double>(), -2500.0);
  EXPECT_EQ((*read)["c"].as_array()->size(), 4u);
  // The array's line breaks and the comment after "true ," take no slot, so 0x1F is the fourth
  // element and reads as 31.
  EXPECT_EQ((*read)["c"][3].value<std::int64_t>(), 31);
  EXPECT_TRUE((*read)["d"]["e"].is_date_time());
  EXPECT_TRUE((*read)["g"].is_date());
  EXPECT_TRUE((*read)["h"].is_time());
  EXPECT_EQ((*read)["i"][0][1].value<std::int64_t>(), 2);
  EXPECT_EQ((*read)["j"].value<std::int64_t>(), 1000);
  EXPECT_TRUE((*read)["k"].is_floating_point());
}

// A bare value is what its own shape makes it, whatever follows: one that is
// no value TOML defines is refused, though what follows could end a value
// (the reader would take "1979-05-27 0" for the start of a date-time and read
// on past the line break, comma or comment); the date-times TOML defines
// read, their time joined by "T", "t" or one space.
struct BareValueCase {
  const char* label;
  std::string text;
  std::optional<std::string> read;  // the document's "a" as the reader writes it, none when refused
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BareValueCase.
void PrintTo(const BareValueCase& c, std::ostream* os) { *os << c.label; }

class TomlBareValue : public ::testing::TestWithParam<BareValueCase> {};

// The longest match decides, and then what follows it. "01" matches only "0" and is refused for
// the "1" behind it; "infinity" matches "inf" and is refused for the next "i".
TEST_P(TomlBareValue, IsReadByItsShapeAlone) {
  const auto& c = GetParam();
  const auto doc = manifest::parse_manifest_toml(c.text);
  EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.read.has_value());
  if (!c.read) {
    EXPECT_FALSE(doc.has_value());
    return;
  }
  ASSERT_TRUE(doc.has_value());
  // The pointer is used below, so a missing key has to end the test here.
  ASSERT_NE(doc->get("a"), nullptr);
  std::ostringstream written;
  // visit passes the node as its concrete type, which is then written in the library's own form.
  // The expected text is therefore normalized and not a copy of the input: "+99" comes out as 99,
  // "1_000" as 1000, and a date and time joined by a space come out joined by "T".
  doc->get("a")->visit([&](const auto& value) { written << value; });
  EXPECT_EQ(written.str(), *c.read);
}

// In "1979-05-27 0" the time needs two digits, so only the ten characters of the date match. The
// blank is skipped, and the "0" is nothing that may follow a value. The same happens with "07:32"
// after the date, as the seconds are required. In "979-05-27" the match is the integer 979, and in
// a lone "07:32" just the "0". "1979-05-27 #0" passes because a comment may follow the blank.
INSTANTIATE_TEST_SUITE_P(
    DateTimes, TomlBareValue,
    ::testing::Values(
        BareValueCase{"DateSpaceDigitThenLineBreak", "a = 1979-05-27 0\n'\xc3\xa9'=\"\xc3\xa9\"\n", std::nullopt},
        BareValueCase{"DateSpaceDigitThenComma", "a = [1979-05-27 0,\"\xc3\xa9\"]\n", std::nullopt},
        BareValueCase{"DateSpaceDigitThenComment", "a = 1979-05-27 0#\xc3\xa9", std::nullopt},
        BareValueCase{"DateSpaceDigitThenBracket", "a = [1979-05-27 0]\n", std::nullopt},
        BareValueCase{"DateSpaceDigitInAnInlineTable", "a = {b = 1979-05-27 0}\n", std::nullopt},
        BareValueCase{"DateSpaceHourOnly", "a = 1979-05-27 07\n", std::nullopt},
        BareValueCase{"DateSpaceNoSeconds", "a = 1979-05-27 07:32\n", std::nullopt},
        BareValueCase{"DateTNoSeconds", "a = 1979-05-27T07:32\n", std::nullopt},
        BareValueCase{"DateTimeEmptyFraction", "a = 1979-05-27T07:32:00.\n", std::nullopt},
        BareValueCase{"DateTimeHalfAnOffset", "a = 1979-05-27T07:32:00+07\n", std::nullopt},
        BareValueCase{"ShortYear", "a = 979-05-27\n", std::nullopt},
        BareValueCase{"TimeNoSeconds", "a = 07:32\n", std::nullopt},
        BareValueCase{"DateOffsetDateTime", "a = 1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
        BareValueCase{"DateSpaceOffsetDateTime", "a = 1979-05-27 07:32:00Z\n", "1979-05-27T07:32:00Z"},
        BareValueCase{"LowerCaseTAndZ", "a = 1979-05-27t07:32:00z\n", "1979-05-27T07:32:00Z"},
        BareValueCase{"SpaceFractionAndOffset", "a = 1979-05-27 00:32:00.999999-07:00 # c\n",
                      "1979-05-27T00:32:00.999999-07:00"},
        BareValueCase{"SpaceLocalDateTimeInAnArray", "a = [1979-05-27 07:32:00 ,1979-05-27 07:32:00.5]\r\n",
                      "[ 1979-05-27T07:32:00, 1979-05-27T07:32:00.5 ]"},
        BareValueCase{"SpaceDateTimeInAnInlineTable", "a = {b = 1979-05-27 07:32:00+05:30}",
                      "{ b = 1979-05-27T07:32:00+05:30 }"},
        BareValueCase{"DateThenBlankAndComment", "a = 1979-05-27 #0\n", "1979-05-27"},
        BareValueCase{"DatesInAnArray", "a = [1979-05-27 , 1979-05-27\t]", "[ 1979-05-27, 1979-05-27 ]"},
        BareValueCase{"LocalTime", "a = 00:32:00.999999\n", "00:32:00.999999"}),
    [](const auto& info) { return std::string(info.param.label); });

// Numbers and booleans in every shape TOML gives them read; look-alikes that
// TOML does not define are refused.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndBooleans, TomlBareValue,
    ::testing::Values(
        BareValueCase{"Integers", "a = [+99, -17, 0, 1_000, 5_349_221, -0]", "[ 99, -17, 0, 1000, 5349221, 0 ]"},
        BareValueCase{"OtherBases", "a = [0xDEAD_beef, 0o755, 0b1101_0110]", "[ 0xDEADBEEF, 0o755, 0b11010110 ]"},
        BareValueCase{"Floats", "a = [+1.0, -0.01, 5e+2, 1e06, -2E-2, 224_617.5, 1_0.0_1e1_0]",
                      "[ 1.0, -0.01, 500.0, 1000000.0, -0.02, 224617.5, 100100000000.0 ]"},
        BareValueCase{"Infinity", "a = inf", "inf"}, BareValueCase{"NegativeInfinity", "a = -inf", "-inf"},
        BareValueCase{"SignedNan", "a = +nan", "nan"},
        BareValueCase{"Booleans", "a = [true, false]", "[ true, false ]"},
        BareValueCase{"LeadingZero", "a = 01\n", std::nullopt},
        BareValueCase{"TrailingUnderscore", "a = 1_\n", std::nullopt},
        BareValueCase{"DoubleUnderscore", "a = 1__0\n", std::nullopt},
        BareValueCase{"NoDigitAfterThePoint", "a = 1.\n", std::nullopt},
        BareValueCase{"NoDigitBeforeThePoint", "a = .5\n", std::nullopt},
        BareValueCase{"NoExponentDigits", "a = 1e\n", std::nullopt},
        BareValueCase{"SignedHex", "a = +0x1\n", std::nullopt}, BareValueCase{"HexFloat", "a = 0x1p3\n", std::nullopt},
        BareValueCase{"NoHexDigits", "a = 0x\n", std::nullopt},
        BareValueCase{"CapitalTrue", "a = True\n", std::nullopt},
        BareValueCase{"InfinitySpelledOut", "a = infinity\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The reader takes for granted that a key starts inside a header's brackets
// and that a value starts where an array's next value is due; where one does
// not, the text is refused, and everything TOML allows there still reads.
struct DueCase {
  const char* label;
  std::string text;
  // True when the text passes the check and the TOML reader then accepts it; false when it is
  // refused by the check.
  bool read;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.label; }

class TomlKeyOrValueDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(TomlKeyOrValueDue, StartsThere) {
  const auto& c = GetParam();
  // Both calls must agree with the case. A refused text has to fail this first check, not merely
  // end in a parse error.
  EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.read);
  EXPECT_EQ(manifest::parse_manifest_toml(c.text).has_value(), c.read);
}

// After a header's "[" only a key may come, or a second "[" directly behind the first, which is
// why the third bracket, the brace, the comment and the line break are refused. After "[" or ","
// in an array a value or "]" is due, so "[1,}]" fails at the brace, while line breaks and comments
// may come first. In an inline table "4 = 5" is fine, since digits may form a bare key.
INSTANTIATE_TEST_SUITE_P(
    Toml, TomlKeyOrValueDue,
    ::testing::Values(DueCase{"BraceInAHeader", "[{a}]\n", false}, DueCase{"BraceInAnArrayHeader", "[[{a]]\n", false},
                      DueCase{"CommentInAHeader", "[#a]\n", false}, DueCase{"LineBreakInAHeader", "[\r\na]\n", false},
                      DueCase{"ThirdBracketOfAHeader", "[[[a]]]\n", false},
                      DueCase{"BraceForAnArraysValue", "a = [}]\n", false},
                      DueCase{"BraceAfterAComma", "a = [1,}]\n", false},
                      DueCase{"BraceForAValueInAnInlineTable", "a = {b = [}]}\n", false},
                      DueCase{"Headers", "[ t . 'u' ]\n[[ v.\"w\" ]]\n[[v.w]]\n", true},
                      DueCase{"EmptyArraysAndTables", "a = [ ]\nb = []\nc = {}\nd = { }\ne = [{}, [], {f = []}]\n",
                              true},
                      DueCase{"ArraysOverLines", "a = [ # c\r\n  1 , # d\n\n  [\n  2],\n]\n", true},
                      DueCase{"InlineTableKeys", "a = {b = 1, 'c' = 2, \"d\".e = 3, 4 = 5}\n", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TomlReaderText, StringsWhereverTheyMayStartStillRead) {
  // Strings stand here at the start of a line, after "[", after ",", after "=" and after a dot
  // with a blank before it. The second array element follows a comment and a line break, so it
  // counts as standing at the start of a line.
  const auto doc = manifest::parse_manifest_toml(
      "\"a\" = [\"x\", # \xc3\xa9\n  '\xc3\xa9'\n]\nb . \"c\" = {d = '\xc3\xa9', \"e\".f = \"g\"}\n[\"t\"]\nh = 1\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["a"][1].value<std::string>(), "\xc3\xa9");
  EXPECT_EQ((*doc)["b"]["c"]["d"].value<std::string>(), "\xc3\xa9");
  // The dotted key inside the inline table makes a table of its own, so "f" is reached through
  // "e".
  EXPECT_EQ((*doc)["b"]["c"]["e"]["f"].value<std::string>(), "g");
  EXPECT_EQ((*doc)["t"]["h"].value<std::int64_t>(), 1);
}

TEST(TomlReaderText, ManifestsWithSuchTextReadOrAreSkipped) {
  // The pyproject text combines a byte order mark with a trim that ends at an accented letter, and
  // the Cargo text has a trim that ends at kana. In both, the dependencies come after the
  // description and must survive it.
  ManifestCase read{"DescriptionsInOtherLanguages",
                    {{"pyproject.toml",
                      "\xef\xbb\xbf[project]\ndescription = \"\"\"Outil rapide \\\n    \xc3\xa9"
                      "crit en Rust\"\"\"\n"
                      "dependencies = [\"requests>=2\"]\n"},
                     {"Cargo.toml",
                      "[package]\ndescription = \"\"\"\xd0\x91\xd1\x8b\xd1\x81\xd1\x82\xd1\x80\xd1\x8b\xd0\xb9 \\\n"
                      "  \xe3\x81\x8b\xe3\x81\xaa\"\"\"\n[dependencies]\nserde = \"1\"\n"}},
                    {"pypi:requests=>=2 @pyproject.toml", "cargo:serde=1 @Cargo.toml"}};
  expect_case(read);
  // The number followed by a string stands in [package], yet the valid [dependencies] table below
  // is lost with it, and only the other manifest contributes.
  ManifestCase skipped{"QuoteAfterAValue",
                       {{"Cargo.toml", "[package]\nversion = 1'\xc3\xa9'\n[dependencies]\nserde = \"1\"\n"},
                        {"package.json", R"({"dependencies":{"react":"18"}})"}},
                       {"npm:react=18 @package.json"}};
  expect_case(skipped);
}

TEST(TomlNesting, DeepManifestsAreSkippedAndOthersStillRead) {
  // Deep enough to exhaust a thread's stack if it reached the TOML reader.
  const std::string deep = dotted_key(300'000) + " = 1\n";
  // The depth is counted in a loop that gives up as soon as the limit is passed, so the length of
  // these keys does not matter to it. Cargo.toml has the long key in a header and the other TOML
  // files have it in an assignment, which covers both ways of nesting tables by dots. The
  // package.json shows that skipping four manifests does not end the reading.
  ManifestCase c{"Deep",
                 {{"pyproject.toml", deep},
                  {"Cargo.toml", "[" + dotted_key(300'000) + "]\n"},
                  {"Pipfile", deep},
                  {"gradle/libs.versions.toml", deep},
                  {"package.json", R"({"dependencies":{"react":"18"}})"}},
                 {"npm:react=18 @package.json"}};
  expect_case(c);
}

}  // namespace
}  // namespace kestu::rules::test
