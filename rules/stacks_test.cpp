// Lookups over the stack catalogue and the building of its indexes.
#include "rules/stacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace kestu::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One file name and the id of the language expected for it.
struct StackFileCase {
  const char* name;
  const char* language;  // null: none
};

// Runs the test below once for each case in the list, so one failing name does not hide the
// others.
class LanguageOfFile : public ::testing::TestWithParam<StackFileCase> {};

// The lookup yields a position in the languages list and not an id, so the result is translated
// through the catalogue before comparing. The fatal check keeps an empty optional from being read.
TEST_P(LanguageOfFile, FindsTheLanguage) {
  const auto& c = GetParam();
  auto j = language_of_file(c.name);
  if (c.language == nullptr) {
    EXPECT_EQ(j, std::nullopt) << c.name;
  } else {
    ASSERT_TRUE(j.has_value()) << c.name;
    EXPECT_EQ(stack_catalogue().languages[*j].id, c.language) << c.name;
  }
}

// The extension is matched without regard to case ("Main.TSX"), but the minified-file exception is
// not: "bundle.min.js" has no language while "App.MIN.js" is JavaScript. Only the last extension
// counts, so "index.js.map" is not JavaScript, and a leading dot is enough to start one, so ".sh"
// is shell.
INSTANTIATE_TEST_SUITE_P(
    Names, LanguageOfFile,
    ::testing::Values(StackFileCase{"main.rs", "rust"}, StackFileCase{"Main.TSX", "typescript"},
                      StackFileCase{"index.jsx", "javascript"}, StackFileCase{"bundle.min.js", nullptr},
                      StackFileCase{"styles.min.css", nullptr}, StackFileCase{"index.js.map", nullptr},
                      StackFileCase{"Makefile", nullptr}, StackFileCase{"notes.abcdefg", nullptr},
                      StackFileCase{"Index.cshtml", "razor"}, StackFileCase{".sh", "shell"},
                      StackFileCase{"name.", nullptr}, StackFileCase{".map", nullptr},
                      StackFileCase{"archive.tar.gz", nullptr}, StackFileCase{"shader.METAL", "shaders"},
                      StackFileCase{"App.MIN.js", "javascript"}, StackFileCase{"x.Map", nullptr},
                      StackFileCase{"main.h", "c"}, StackFileCase{"lib.HPP", "cpp"},
                      StackFileCase{"build.bzl", "starlark"}, StackFileCase{"Main.m", "objc"}));

// Two results look alike but differ: a name that ends in a dot has an extension that is empty,
// while a name without a dot has none at all.
TEST(ExtensionOf, TakesTheTextAfterTheLastDot) {
  EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(extension_of(".nvmrc"), "nvmrc");
  EXPECT_EQ(extension_of("name."), "");
  EXPECT_EQ(extension_of("Makefile"), std::nullopt);
  EXPECT_EQ(extension_of(""), std::nullopt);
}

// A word is made of ASCII letters, digits and underscores; hyphens, dots, stars and spaces end it.
// The result is the key of markers_by_word, so "gatsby-config.*" is searched under "gatsby". A
// pattern that starts with a star has no word.
TEST(LeadingWord, StopsAtTheFirstOtherCharacter) {
  EXPECT_EQ(leading_word("next.config.*"), "next");
  EXPECT_EQ(leading_word("react-router.config.*"), "react");
  EXPECT_EQ(leading_word("requirements*.txt"), "requirements");
  EXPECT_EQ(leading_word("gatsby-config.*"), "gatsby");
  EXPECT_EQ(leading_word("my_app9 x"), "my_app9");
  EXPECT_EQ(leading_word("*.foo"), "");
  // The two escaped bytes are "é" in UTF-8. It is a letter, but not an ASCII one, so the word ends
  // before it.
  EXPECT_EQ(leading_word("caf\xc3\xa9.js"), "caf");
  EXPECT_EQ(leading_word(""), "");
}

// Ids are compared exactly, including case. Positions count from 0, so the last of the 345 rows is
// 344.
TEST(StackById, FindsCatalogueIdsOnly) {
  const StackDef* next = stack_by_id(stack_catalogue(), "next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->name, "Next.js");
  EXPECT_EQ(stack_by_id(stack_catalogue(), "tsc"), nullptr);  // a kind tag, not a stack
  EXPECT_EQ(stack_by_id(stack_catalogue(), "Next"), nullptr);
  EXPECT_EQ(stack_position(stack_catalogue(), "premiere"), 0u);
  EXPECT_EQ(stack_position(stack_catalogue(), "solidity"), 344u);
}

// Not every other stack is a second product: the stack itself, a monorepo tool, a row that makes
// nothing and an unknown id all give false.
TEST(IsOtherProductStack, OnlyOtherProductsCount) {
  const auto& cat = stack_catalogue();
  EXPECT_FALSE(is_other_product_stack("next", cat, "next"));
  EXPECT_FALSE(is_other_product_stack("next", cat, "turbo"));  // makes "monorepo"
  EXPECT_FALSE(is_other_product_stack("next", cat, "react"));  // makes nothing
  EXPECT_TRUE(is_other_product_stack("next", cat, "django"));
  EXPECT_TRUE(is_other_product_stack("next", cat, "expo"));
  EXPECT_FALSE(is_other_product_stack("next", cat, "no-such-stack"));
}

// Each thread stores the address it gets in its own slot, so the writes need no lock. Equal
// addresses mean that they all saw one object.
TEST(StackCatalogue, IsBuiltOnceForAllThreads) {
  const StackCatalogue* seen[4] = {};
  {
    // The inner scope matters: a jthread joins when it is destroyed, so all four slots are written
    // before they are read below. The index is captured by value because the loop goes on changing
    // it.
    std::jthread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = std::jthread([&, i] { seen[i] = &stack_catalogue(); });
  }
  for (auto* p : seen) EXPECT_EQ(p, &stack_catalogue());
}

// A small catalogue with positions 0, 1 and 2 for "a", "b" and "c". It holds each pattern shape
// (exact name, extension, leading word, path), a name repeated within one row, and names that
// differ only in case.
constexpr std::string_view kSmall = R"(
language = [
  { id = "rust", name = "Rust", ext = ["rs", "RS2"] },
]
stack = [
  { id = "a", name = "A", kind = "tool", when = [{ markers = ["x.json", "*.proj", "a.config.*", "dir/file"] }, { markers = ["x.json"], npm = ["Dep", "@scope/*"] }] },
  { id = "b", name = "B", kind = "library", when = [{ all = ["x.json", "*Dockerfile"] }, { npm = ["dep"] }] },
  { id = "c", name = "C", kind = "language" },
]
creative_app = []
)";

// Follows each pattern of the small text to its index, key and position.
TEST(IndexStackLists, BuildsEveryIndex) {
  auto cat = read_stack_catalogue(kSmall);
  ASSERT_TRUE(cat) << cat.error();
  EXPECT_THAT(cat->markers_exact.at("x.json"), ElementsAre(0u, 1u));  // repeats within "a" dropped
  ASSERT_EQ(cat->markers_by_extension.at("proj").size(), 1u);
  EXPECT_EQ(cat->markers_by_extension.at("proj")[0].pattern, "*.proj");
  // No "." after the star: the rest itself is the key.
  EXPECT_EQ(cat->markers_by_extension.at("Dockerfile")[0].stack, 1u);
  // The key is the leading word of "a.config.*"; that it equals the id of the stack is chance.
  EXPECT_EQ(cat->markers_by_word.at("a")[0].pattern, "a.config.*");
  EXPECT_EQ(cat->markers_by_first_segment.at("dir")[0].pattern, "dir/file");
  // "Dep" from row 0 and "dep" from row 1 meet under one lower-case key, in catalogue order.
  EXPECT_THAT(cat->dependencies.at("npm").at("dep"), ElementsAre(0u, 1u));
  ASSERT_EQ(cat->dependency_globs.size(), 1u);
  EXPECT_EQ(cat->dependency_globs[0].ecosystem, "npm");
  // The star sends this name to the list of globs and not to the exact names.
  EXPECT_EQ(cat->dependency_globs[0].pattern, "@scope/*");
  // Written "RS2" in the text: language extensions are lower-cased too. The value is a position
  // among the languages, not the stacks.
  EXPECT_EQ(cat->by_extension.at("rs2"), 0u);
  EXPECT_EQ(cat->by_id.at("c"), 2u);
}

// Optional fields left out of a row read as false, empty or unset, and loading still succeeds.
TEST(ReadStackCatalogue, RowDefaults) {
  auto cat = read_stack_catalogue(kSmall);
  ASSERT_TRUE(cat) << cat.error();
  EXPECT_FALSE(cat->stacks[0].ui);
  EXPECT_TRUE(cat->stacks[2].when.empty());
  EXPECT_FALSE(cat->stacks[2].lang);
}

// Bad input comes back as an error value with a message. Each text has a single defect, so the
// message can be tied to it. Unknown fields are refused at the top level and inside a row, and a
// list must be present even when it is empty.
TEST(ReadStackCatalogue, RejectsBadTexts) {
  auto bad_kind = read_stack_catalogue(
      "language = []\ncreative_app = []\nstack = [{ id = \"a\", name = \"A\", kind = \"widget\" }]\n");
  ASSERT_FALSE(bad_kind);
  EXPECT_THAT(bad_kind.error(), HasSubstr("unknown kind widget"));
  auto extra = read_stack_catalogue("language = []\nstack = []\ncreative_app = []\nextra = 1\n");
  ASSERT_FALSE(extra);
  EXPECT_THAT(extra.error(), HasSubstr("unknown field `extra`"));
  auto missing = read_stack_catalogue("language = []\nstack = []\n");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("missing field `creative_app`"));
  auto unknown_key = read_stack_catalogue(
      "language = []\ncreative_app = []\nstack = [{ id = \"a\", name = \"A\", kind = \"tool\", platforms = [] }]\n");
  ASSERT_FALSE(unknown_key);
  EXPECT_THAT(unknown_key.error(), HasSubstr("unknown field `platforms`"));
}

}  // namespace
}  // namespace kestu::rules
