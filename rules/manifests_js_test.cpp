/*
 * Checks the manifest readers in two ways. A table describes small folders, as lists of file names
 * and contents, next to the facts that must come out, and one parameterised test hands its entries
 * to expect_case from the shared test support. A second, plain test calls parse_requirement
 * directly and compares the return values itself. The tables cover precedence, wrong types and
 * malformed input as well as ordinary files, so a change in reading order, or in which of two
 * declarations is kept, shows up here.
 */
#include "rules/manifests_readers.h"
#include "rules/manifests_test_support.h"

namespace kestu::rules::test {
namespace {

// The body is empty: the class just ties the parameter type ManifestCase to the suite name that
// TEST_P and INSTANTIATE_TEST_SUITE_P below must both use.
class JsManifests : public ::testing::TestWithParam<ManifestCase> {};

// Runs once per entry of kJsCases, so a failing case leaves the others to run.
TEST_P(JsManifests, RecordsDeclaredFacts) { expect_case(GetParam()); }

// Each entry holds a case name, the files with their contents, and the expected facts. A
// dependency reads "ecosystem:name=spec @file", a runtime "runtime:id=version @file". The first
// "=" ends the name, so "pypi:numpy===1.26.*" is numpy with the spec "==1.26.*", and "npm:jest="
// has an empty spec. An empty list means that the input must yield nothing. In
// RequirementsFilesInListOrder the order of the files decides: "Flask-Login>=1" from
// requirements-dev.txt comes first, so "Flask_Login==0.6.3" leaves no trace.
const ManifestCase kJsCases[] = {
    {"PackageJsonFirstDeclarationWins",
     {{"package.json", R"({"dependencies":{"react":"^18.2.0","@Types/Node":" ^20 ","lodash":{"v":1}},
        "devDependencies":{"react":"^17","jest":29},
        "peerDependencies":{"vue":"3"},"optionalDependencies":{"fsevents":"2"},
        "engines":{"node":">=18"},"workspaces":null})"}},
     {"npm:react=^18.2.0 @package.json", "npm:@types/node=^20 @package.json", "npm:lodash= @package.json",
      "npm:jest= @package.json", "npm:vue=3 @package.json", "npm:fsevents=2 @package.json",
      "runtime:node=>=18 @package.json", "workspaces"}},
    {"PackageJsonDependenciesArray",
     {{"package.json", R"({"dependencies":["react"],"engines":{"node":"\"18\""},"workspaces":["a"]})"}},
     {"runtime:node=18 @package.json", "workspaces"}},
    {"PackageJsonEnginesNotText", {{"package.json", R"({"engines":{"node":18}})"}}, {}},
    {"PackageJsonTopLevelArray", {{"package.json", R"([{"dependencies":{"a":"1"}}])"}}, {}},
    {"PackageJsonMalformedOthersStillRead",
     {{"package.json", R"({"dependencies":{"react":)"}, {"composer.json", R"({"require":{"a/b":"1"}})"}},
     {"composer:a/b=1 @composer.json"}},
    {"Composer",
     {{"composer.json", R"({"require":{"php":">=8.1","laravel/framework":"^10.0","ext-json":"*"},
        "require-dev":{"php":8,"phpunit/phpunit":"^10","Mockery/Mockery":true}})"}},
     {"runtime:php=>=8.1 @composer.json", "composer:laravel/framework=^10.0 @composer.json",
      "composer:ext-json=* @composer.json", "composer:phpunit/phpunit=^10 @composer.json",
      "composer:mockery/mockery= @composer.json"}},
    {"ComposerPhpNotText", {{"composer.json", R"({"require":{"php":8}})"}}, {}},
    {"PyprojectProjectAndPoetry",
     {{"pyproject.toml", R"([project]
dependencies = ["Django>=4.2", "requests[security]>=2.31", "black ; python_version<'3.11'", 5, "-e ."]
requires-python = ">=3.11"
[project.optional-dependencies]
dev = ["pytest>=7"]
[dependency-groups]
lint = ["ruff", {include-group = "dev"}]
[tool.pdm.dev-dependencies]
docs = ["mkdocs==1.5"]
[tool.poetry.dependencies]
python = "^3.10"
django = "^3.0"
Flask_SQLAlchemy = {version = "^3.1", extras = ["x"]}
local = {path = "../x"}
[tool.poetry.group.test.dependencies]
pytest-cov = "*"
)"}},
     {"pypi:django=>=4.2 @pyproject.toml", "pypi:requests=security]>=2.31 @pyproject.toml",
      "pypi:black= @pyproject.toml", "pypi:pytest=>=7 @pyproject.toml", "pypi:ruff= @pyproject.toml",
      "pypi:mkdocs===1.5 @pyproject.toml", "runtime:python=>=3.11 @pyproject.toml",
      "pypi:flask-sqlalchemy=^3.1 @pyproject.toml", "pypi:local= @pyproject.toml",
      "pypi:pytest-cov=* @pyproject.toml"}},
    {"PoetryPythonTable",
     {{"pyproject.toml", "[tool.poetry.dependencies]\npython = {version = \"^3.11\"}\n"}},
     {"runtime:python=^3.11 @pyproject.toml"}},
    {"PyprojectMalformed", {{"pyproject.toml", "[project\ndependencies = [\"a\"]\n"}}, {}},
    {"RequirementsFilesInListOrder",
     {{"requirements-dev.txt", "Flask-Login>=1\npytest\n"},
      {"requirements.txt",
       "-r base.txt\ngit+https://github.com/x/y.git#egg=y\n# comment\nFlask_Login==0.6.3  # auth\r\n"
       "numpy==1.26.*\n\n"},
      {"requirements", "zzz\n"},
      {"requirements_test.txt", "tox ; sys_platform == 'linux'\n"},
      {"dev-requirements.txt", "nope\n"}},
     {"pypi:flask-login=>=1 @requirements-dev.txt", "pypi:pytest= @requirements-dev.txt",
      "pypi:numpy===1.26.* @requirements.txt", "pypi:tox= @requirements_test.txt"}},
    {"Pipfile",
     {{"Pipfile", R"([packages]
requests = "*"
django = {version = ">=4", extras = ["x"]}
[dev-packages]
pytest = "*"
[requires]
python_version = "3.11"
python_full_version = "3.11.4"
)"}},
     {"pypi:requests=* @Pipfile", "pypi:django= @Pipfile", "pypi:pytest=* @Pipfile", "runtime:python=3.11 @Pipfile"}},
    {"Cargo",
     {{"Cargo.toml", R"([package]
name = "x"
edition = "2021"
rust-version = "1.70"
[dependencies]
serde = {version = "1.0", features = ["derive"]}
local = {path = "../x"}
anyhow = "1"
[dev-dependencies]
tokio = "1.35"
[build-dependencies]
cc = "1"
[target.'cfg(unix)'.dependencies]
nix = "0.27"
[workspace.dependencies]
regex = "1.10"
)"}},
     {"cargo:serde=1.0 @Cargo.toml", "cargo:local= @Cargo.toml", "cargo:anyhow=1 @Cargo.toml",
      "cargo:tokio=1.35 @Cargo.toml", "cargo:cc=1 @Cargo.toml", "cargo:regex=1.10 @Cargo.toml",
      "runtime:rust=1.70 @Cargo.toml", "runtime:edition=2021 @Cargo.toml"}},
    {"CargoWorkspacePackage",
     {{"Cargo.toml", "[workspace]\nmembers = []\n[workspace.package]\nrust-version = \"1.75\"\n"}},
     {"runtime:rust=1.75 @Cargo.toml"}},
    {"CargoPackageNotTableHidesWorkspace",
     {{"Cargo.toml", "package = \"x\"\n[workspace.package]\nrust-version = \"1.75\"\n"}},
     {}},
    {"GoMod",
     {{"go.mod",
       "module example.com/m\n"
       "require (\n"
       "\tgithub.com/Stretchr/testify v1.8.4 // indirect\n"
       "\tgolang.org/x/sys\n"
       "\tgo 1.21\n"
       ")\n"
       "go 1.22\n"
       "require github.com/pkg/errors v0.9.1 // indirect\n"
       "replace (\n\texample.com/a => example.com/b v1.0.0\n)\n"
       "exclude example.com/c v1.0.0\n"
       "toolchain go1.22.1\n"}},
     {"go:github.com/stretchr/testify=v1.8.4 @go.mod", "go:github.com/pkg/errors=v0.9.1 @go.mod",
      "runtime:go=1.21 @go.mod"}},
    {"Gemfile",
     {{"Gemfile",
       "source 'https://rubygems.org'\n"
       "ruby '3.2.2'\n"
       "gem 'rails', \"~> 7.1\"\n"
       "gem \"pg\", \">= 1.1\", \"< 2.0\"\n"
       "group :dev do\n  gem 'rspec'\nend\n"
       "gem rake\n"
       "gemspec\n"}},
     {"gem:rails=~> 7.1 @Gemfile", "gem:pg=>= 1.1 @Gemfile", "gem:rspec= @Gemfile", "runtime:ruby=3.2.2 @Gemfile"}},
    {"GemfileRubyFile", {{"Gemfile", "ruby file: \".ruby-version\"\n"}}, {"runtime:ruby=.ruby-version @Gemfile"}},
};

// GoogleTest builds the full test names from the prefix "Cases", the suite name and what case_name
// returns. Those returned names must be unique within the suite and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JsManifests, ::testing::ValuesIn(kJsCases), case_name);

struct RequirementCase {
  const char* line;
  // nullopt means that the line is no requirement at all. A pair with an empty second text is a
  // requirement without a version, as for "Flask_Login". Keep the two apart: the readers drop the
  // first and record the second as a dependency.
  std::optional<std::pair<std::string, std::string>> want;
};

// Calls parse_requirement without a file or add_dep in between, so the expected names show its own
// normalising: "zope.interface" comes back as "zope-interface".
TEST(ParseRequirement, Table) {
  const RequirementCase cases[] = {
      {"Django>=4.2", std::pair{"django", ">=4.2"}},
      {"  numpy==1.26.* ", std::pair{"numpy", "==1.26.*"}},
      {"black ; python_version < '3.11'", std::pair{"black", ""}},
      {"requests[security]>=2.31", std::pair{"requests", "security]>=2.31"}},
      {"zope.interface [x] >= 5", std::pair{"zope-interface", "x] >= 5"}},
      {"Flask_Login", std::pair{"flask-login", ""}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-r base.txt", std::nullopt},
      {"--index-url https://x", std::nullopt},
      {"# comment", std::nullopt},
      {"pkg @ https://example.com/pkg.whl", std::nullopt},
      {">=1.0", std::nullopt},
  };
  // EXPECT_EQ, unlike ASSERT_EQ, carries on after a mismatch, so one run reports all wrong rows;
  // the streamed line tells which input failed.
  for (const auto& c : cases) EXPECT_EQ(manifest::parse_requirement(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace kestu::rules::test
