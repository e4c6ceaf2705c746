/*
 * Checks which facts the manifest reader takes from a folder and how its text helpers behave at
 * their edges. The table of runtime cases runs through expect_case, which writes a case's files to
 * a temp folder, passes the first component of each path as a listed name and compares the
 * rendered facts as a whole, so an extra fact fails a case as much as a missing one. Tests that
 * need links, pipes or unlisted files build their folder themselves and call the reader directly.
 * The helpers are tested on literals, without a file.
 */
#include "rules/manifests.h"

#include <sys/stat.h>
#include <unistd.h>

#include "rules/manifests_test_support.h"

namespace kestu::rules::test {
namespace {

namespace fs = std::filesystem;

class RuntimeFiles : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(RuntimeFiles, RecordsDeclaredFacts) { expect_case(GetParam()); }

// Where two files name a version of the same tool, the wanted line shows which one wins. An empty
// .nvmrc still wins over package.json, with an empty version, while .tool-versions yields to
// package.json. In ToolVersionsTools the first version on a line counts (python 3.12.1, not
// 3.11.0), the later "node 20" does not displace nodejs 18.19.0, and the comment, terraform and
// the name without a version give nothing. The wanted lines may stand in any order, as both sides
// are sorted.
const ManifestCase kRuntimeCases[] = {
    {"NvmrcReplacesPackageJson",
     {{"package.json", R"({"engines":{"node":">=18"}})"}, {".nvmrc", "  20.11.0 \nignored\n"}},
     {"runtime:node=20.11.0 @.nvmrc"}},
    {"EmptyNvmrcStillReplaces",
     {{"package.json", R"({"engines":{"node":">=18"}})"}, {".nvmrc", ""}},
     {"runtime:node= @.nvmrc"}},
    {"NodeVersionOverNvmrc",
     {{".nvmrc", "18\n"}, {".node-version", "v20.1.0\n"}},
     {"runtime:node=v20.1.0 @.node-version"}},
    {"ToolVersionsDoNotOverrideManifests",
     {{"package.json", R"({"engines":{"node":"^20"}})"}, {".tool-versions", "nodejs 18.19.0\n"}},
     {"runtime:node=^20 @package.json"}},
    {"ToolVersionsTools",
     {{".tool-versions",
       "# nodejs 1\nnodejs 18.19.0\npython 3.12.1 3.11.0\ngolang 1.22\r\nruby 3.3.0\n"
       "java temurin-21\nrust 1.76.0\nelixir 1.16\nterraform 1.7\nnode 20\nlonely\n"}},
     {"runtime:node=18.19.0 @.tool-versions", "runtime:python=3.12.1 @.tool-versions",
      "runtime:go=1.22 @.tool-versions", "runtime:ruby=3.3.0 @.tool-versions",
      "runtime:java=temurin-21 @.tool-versions", "runtime:rust=1.76.0 @.tool-versions",
      "runtime:elixir=1.16 @.tool-versions"}},
    {"RubyVersionOverGemfile",
     {{"Gemfile", "ruby \"3.2.2\"\n"}, {".ruby-version", "3.3.0\n"}},
     {"runtime:ruby=3.3.0 @.ruby-version"}},
    {"PythonVersionOverPyproject",
     {{"pyproject.toml", "[project]\nrequires-python = \">=3.11\"\n"}, {".python-version", "3.12.1\n3.11\n"}},
     {"runtime:python=3.12.1 @.python-version"}},
    {"RustToolchainTomlOverCargo",
     {{"Cargo.toml", "[package]\nrust-version = \"1.70\"\nedition = \"2021\"\n"},
      {"rust-toolchain.toml", "[toolchain]\n  channel = \"nightly-2024-05-01\"\ncomponents = []\n"}},
     {"runtime:rust=nightly-2024-05-01 @rust-toolchain.toml", "runtime:edition=2021 @Cargo.toml"}},
    {"LegacyRustToolchainLast",
     {{"rust-toolchain.toml", "[toolchain]\nchannel = \"1.76.0\"\n"}, {"rust-toolchain", "\n stable \n"}},
     {"runtime:rust=stable @rust-toolchain"}},
    {"UnityEditorVersion",
     {{"ProjectSettings/ProjectVersion.txt",
       "  m_EditorVersion: 2020.1\nm_EditorVersion: 2022.3.10f1\nm_EditorVersion: 2023.1\n"}},
     {"runtime:unity=2022.3.10f1 @ProjectSettings/ProjectVersion.txt"}},
    {"PnpmWorkspaceEmpty", {{"pnpm-workspace.yaml", ""}}, {"workspaces"}},
    {"PnpmWorkspaceFolder", {{"pnpm-workspace.yaml/x", ""}}, {"workspaces"}},
    {"ManifestThatIsAFolder",
     {{"package.json/inner", "{}"}, {"composer.json", R"({"require":{"a/b":"1"}})"}},
     {"composer:a/b=1 @composer.json"}},
};

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeFiles, ::testing::ValuesIn(kRuntimeCases), case_name);

TEST(ReadManifests, EmptyNamesTouchNothing) {
  auto facts = read_manifests("/nonexistent/kestu/folder", {});
  EXPECT_TRUE(facts.deps.empty());
  EXPECT_TRUE(facts.runtimes.empty());
  EXPECT_FALSE(facts.workspaces);
}

// The names passed in decide what is read, not what the folder holds: three manifests exist, one
// is listed, and one fact comes back.
TEST(ReadManifests, UnlistedFilesAreNotRead) {
  testing::TempDir dir;
  dir.write("package.json", R"({"dependencies":{"react":"1"}})");
  dir.write("gradle/libs.versions.toml", "[libraries]\na = \"x.y:z:1\"\n");
  dir.write("Cargo.toml", "[dependencies]\nserde = \"1\"\n");
  std::vector<std::string> names = {"Cargo.toml"};
  EXPECT_EQ(render(read_manifests(dir.path(), names)), std::vector<std::string>{"cargo:serde=1 @Cargo.toml"});
}

TEST(ReadManifests, LinkedManifestsAreRead) {
  testing::TempDir dir;
  testing::TempDir outside;
  auto target = outside.write("package.json", R"({"dependencies":{"react":"1"}})");
  fs::create_symlink(target, dir / "package.json");
  outside.write("gradle/libs.versions.toml", "[libraries]\na = \"x.y:z:1\"\n");
  // Here the folder is the link and the catalog inside it a regular file. The fact still names the
  // path below the listed folder, not the place the link leads to.
  fs::create_directory_symlink(outside / "gradle", dir / "gradle");
  std::vector<std::string> names = {"package.json", "gradle"};
  EXPECT_EQ(render(read_manifests(dir.path(), names)),
            (std::vector<std::string>{"gradle:x.y:z=1 @gradle/libs.versions.toml", "npm:react=1 @package.json"}));
}

TEST(ReadTextFile, RegularFiles) {
  testing::TempDir dir;
  EXPECT_EQ(read_text_file(dir.write("a.txt", "héllo\n")), "héllo\n");
  // An empty file is a success with empty text, which callers can tell from the nullopt of a file
  // that cannot be read.
  EXPECT_EQ(read_text_file(dir.write("empty", "")), "");
  EXPECT_EQ(read_text_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_text_file(dir.mkdir("folder")), std::nullopt);
  EXPECT_EQ(read_text_file("/dev/zero"), std::nullopt);  // a device is not read
  // The bytes 0xFF and 0xFE never occur in UTF-8. The whole file is refused; the valid "ok" before
  // them is not returned.
  EXPECT_EQ(read_text_file(dir.write("bad", "ok\xff\xfe")), std::nullopt);
}

// The cap is inclusive: a file of exactly MAX_MANIFEST_BYTES is read whole, and one byte more
// gives nothing rather than a shortened text.
TEST(ReadTextFile, SizeCap) {
  testing::TempDir dir;
  std::string at_cap(MAX_MANIFEST_BYTES, 'a');
  auto text = read_text_file(dir.write("at", at_cap));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), MAX_MANIFEST_BYTES);
  EXPECT_EQ(read_text_file(dir.write("over", at_cap + "a")), std::nullopt);
}

TEST(ReadTextFile, LinksAreFollowedToRegularFilesOnly) {
  testing::TempDir dir;
  auto target = dir.write("target.txt", "x");
  fs::create_symlink(target, dir / "link.txt");
  fs::create_symlink(dir / "link.txt", dir / "link-to-link.txt");
  fs::create_directory_symlink(dir.mkdir("sub"), dir / "dirlink");
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_symlink("/dev/zero", dir / "device");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "to-fifo");
  // The cap counts for the target, not the link.
  fs::create_symlink(dir.write("over", std::string(MAX_MANIFEST_BYTES + 1, 'a')), dir / "to-over");
  dir.write("sub/inner.txt", "y");
  EXPECT_EQ(read_text_file(dir / "link.txt"), "x");
  EXPECT_EQ(read_text_file(dir / "link-to-link.txt"), "x");
  // A link in the middle of a path is followed too; what counts is that the path ends at a regular
  // file, which "dirlink" alone does not.
  EXPECT_EQ(read_text_file(dir / "dirlink/inner.txt"), "y");
  EXPECT_EQ(read_text_file(dir / "dirlink"), std::nullopt);
  EXPECT_EQ(read_text_file(dir / "dangling"), std::nullopt);
  EXPECT_EQ(read_text_file(dir / "device"), std::nullopt);
  EXPECT_EQ(read_text_file(dir / "to-fifo"), std::nullopt);
  EXPECT_EQ(read_text_file(dir / "to-over"), std::nullopt);
}

TEST(ReadTextFile, NamedPipeDoesNotBlock) {
  testing::TempDir dir;
  auto fifo = dir / "package.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the pipe: a blocking open or read would hang here.
  EXPECT_EQ(read_text_file(fifo), std::nullopt);
  // The pipe carries a manifest's name so that the same obstacle can be met through
  // read_manifests, which must return without facts instead of waiting.
  std::vector<std::string> names = {"package.json"};
  EXPECT_TRUE(render(read_manifests(dir.path(), names)).empty());
}

TEST(ManifestText, QuotedTexts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(quoted_texts(R"(gem 'rails', "~> 7.1")"), (V{"rails", "~> 7.1"}));
  EXPECT_EQ(quoted_texts(R"(a "b' c)"), (V{"b"}));  // either kind closes
  // An empty pair of quotes still yields an entry, and a quote that is never closed yields the
  // rest of the text.
  EXPECT_EQ(quoted_texts(R"(x "" y "z)"), (V{"", "z"}));
  EXPECT_EQ(quoted_texts("no quotes"), V{});
}

TEST(ManifestText, TrimLinesTokens) {
  using V = std::vector<std::string_view>;
  // White space is Unicode's, not just ASCII's: the ideographic space, the no-break space and the
  // line separator all go, while the blank between "a" and "b" stays.
  EXPECT_EQ(trim_text("\u3000\u00a0 a b\t\n\u2028"), "a b");
  EXPECT_EQ(trim_text("\xff "), "\xff");  // invalid bytes are not white space
  EXPECT_EQ(trim_text(" \t "), "");
  EXPECT_EQ(text_lines("a\r\nb\n\nc\n"), (V{"a", "b", "", "c"}));
  // One "\r" at most belongs to the line break, so the first of the two stays in the line. A final
  // line break, as in the case above, adds no empty line.
  EXPECT_EQ(text_lines("a\r\r\n"), (V{"a\r"}));
  EXPECT_EQ(text_lines(""), V{});
  EXPECT_EQ(white_space_tokens(" node\u00a0 18\t x "), (V{"node", "18", "x"}));
}

TEST(ManifestText, NormalizePypiName) {
  EXPECT_EQ(normalize_pypi_name("  Flask_SQLAlchemy "), "flask-sqlalchemy");
  EXPECT_EQ(normalize_pypi_name("ruamel.yaml"), "ruamel-yaml");
  EXPECT_EQ(normalize_pypi_name("Django_REST.framework"), "django-rest-framework");
  // Separators are replaced one for one and runs are not merged, so two underscores become two
  // hyphens.
  EXPECT_EQ(normalize_pypi_name("a__b"), "a--b");
}

// The first entry for a name wins, after normalizing: "@Types/Node" is stored as "@types/node", so
// the second call finds it taken and "^21" is dropped. An empty dependency spec is kept.
TEST(ManifestRecords, AddDepAndSetRuntime) {
  ManifestFacts facts;
  add_dep(facts, "npm", "@Types/Node", " ^20 ", "package.json");
  add_dep(facts, "npm", "@types/node", "^21", "other");
  add_dep(facts, "pypi", "Zope.Interface", "", "Pipfile");
  set_runtime(facts, "node", " \"18\" ", "a");
  set_runtime(facts, "node", "20", "b");
  // Once blanks and quotes are stripped nothing is left, and no "go" runtime is recorded.
  set_runtime(facts, "go", " \" \" ", "c");
  EXPECT_EQ(render(facts), (std::vector<std::string>{"npm:@types/node=^20 @package.json",
                                                     "pypi:zope-interface= @Pipfile", "runtime:node=18 @a"}));
  EXPECT_EQ(facts.deps.count("go"), 0u);
  // Looking up by string_view compiles only while the map's comparison accepts other key types, so
  // this line also guards that.
  EXPECT_NE(facts.deps.find(std::string_view("npm")), facts.deps.end());
}

}  // namespace
}  // namespace kestu::rules::test
