/*
 * Tests the readers for Maven, Gradle, .NET, Dart, Elixir, Swift, CocoaPods, Conan and vcpkg
 * manifests at three levels. A table of small manifests is run through expect_case and compared
 * with the facts each row lists. The XML text helpers are then checked directly, because the .NET
 * expectations further down are built on them. Last, the Elixir and .NET readers are held against
 * two simple reference readings on thousands of random texts, and run on long unclosed input. The
 * reference readings and the readers fill separate ManifestFacts, and the two are compared through
 * render, so a change to what a reader records needs the same change in its reference reading.
 */
#include "rules/manifests_readers.h"
#include "rules/manifests_test_support.h"

#include <cctype>
#include <random>
#include <span>

namespace kestu::rules::test {
namespace {

class JvmManifests : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(JvmManifests, RecordsDeclaredFacts) { expect_case(GetParam()); }

// A row holds the test name, the files as path and text, and the facts expected, written
// "kind:name=spec @file". Nothing after "=" means no version was found, and an empty last list
// means nothing may be recorded. Names are expected in lower case, so org.Foo becomes org.foo. A
// repeated name yields one fact: in Podfile, firebase keeps "~> 10.0" and the later "~> 9" is
// dropped. The order of files in a row does not decide this: in GradleGroovyThenSettings
// build.gradle is listed second, yet its 3.2.0 beats the 9 from settings.gradle.
const ManifestCase kJvmCases[] = {
    {"Pom",
     {{"pom.xml", R"(<project>
<parent><groupId>org.springframework.boot</groupId><artifactId>spring-boot-starter-parent</artifactId>
  <version> 3.2.0 </version></parent>
<properties><java.version>17</java.version><maven.compiler.release>21</maven.compiler.release></properties>
<!-- <dependency><groupId>hidden.g</groupId><artifactId>x</artifactId></dependency> -->
<dependencyManagement><dependencies><dependency><groupId>org.Foo</groupId><artifactId>bar</artifactId>
  <version>${bar.version}</version></dependency></dependencies></dependencyManagement>
<build><plugins><plugin><artifactId>maven-compiler-plugin</artifactId></plugin>
<plugin><groupId>org.x</groupId><artifactId>p</artifactId></plugin></plugins></build></project>)"}},
     {"maven:org.springframework.boot:spring-boot-starter-parent=3.2.0 @pom.xml",
      "maven:org.foo:bar=${bar.version} @pom.xml", "maven:org.x:p= @pom.xml", "runtime:java=21 @pom.xml"}},
    {"PomUnterminatedComment",
     {{"pom.xml",
       "<dependency><groupId>a.b</groupId><artifactId>c</artifactId></dependency><!-- "
       "<dependency><groupId>d.e</groupId><artifactId>f</artifactId></dependency>"}},
     {"maven:a.b:c= @pom.xml"}},
    {"PomOpenTagWithoutClose",
     {{"pom.xml",
       "<dependency><groupId>a.b</groupId><artifactId>c</artifactId>"
       "<maven.compiler.source>11</maven.compiler.source>"}},
     {"runtime:java=11 @pom.xml"}},
    {"GradleKts",
     {{"build.gradle.kts", R"(plugins {
    kotlin("jvm") version "1.9.22"
    id("com.android.application") version "8.2.0" apply false
    id("org.jetbrains.kotlin.plugin.spring")
}
dependencies {
    implementation(platform("org.springframework.boot:spring-boot-dependencies:3.2.0"))
    implementation("com.squareup.okhttp3:okhttp:$okhttpVersion")
    implementation(project(":app"))
    testImplementation("junit:junit:4.13.2")
    implementation("org.jetbrains.kotlinx:kotlinx-coroutines-core")
    implementation("a.b:c d:1")
}
kotlin { jvmToolchain(21) }
)"}},
     {"gradle:org.jetbrains.kotlin.jvm=1.9.22 @build.gradle.kts",
      "gradle:com.android.application=8.2.0 @build.gradle.kts",
      "gradle:org.jetbrains.kotlin.plugin.spring= @build.gradle.kts",
      "gradle:org.springframework.boot:spring-boot-dependencies=3.2.0 @build.gradle.kts",
      "gradle:org.jetbrains.kotlinx:kotlinx-coroutines-core= @build.gradle.kts", "runtime:java=21 @build.gradle.kts"}},
    {"GradleGroovyThenSettings",
     {{"settings.gradle",
       "plugins {\n  id 'org.springframework.boot' version '9'\n  id 'com.gradle.enterprise' version "
       "'3.16'\n}\n"},
      {"build.gradle",
       "plugins {\n  id 'org.springframework.boot' version '3.2.0'\n  id 'java'\n}\n"
       "java { toolchain { languageVersion = JavaLanguageVersion.of(17) } }\n"}},
     {"gradle:org.springframework.boot=3.2.0 @build.gradle", "gradle:java= @build.gradle",
      "gradle:com.gradle.enterprise=3.16 @settings.gradle", "runtime:java=17 @build.gradle"}},
    {"GradleVersionCatalog",
     {{"gradle/libs.versions.toml", R"([versions]
kotlin = "1.9.22"
agp = "8.2.0"
[plugins]
android-app = { id = "com.android.application", version.ref = "agp" }
kotlin-jvm = { id = "org.jetbrains.kotlin.jvm", version = "1.9.0" }
short = "a.b:1"
[libraries]
ktor = { module = "io.ktor:ktor-core", version.ref = "kotlin" }
missing = { module = "x.y:z", version.ref = "nope" }
okhttp = { group = "com.squareup.okhttp3", name = "okhttp", version = "4.12.0" }
plain = "junit:junit:4.13.2:extra"
two = "org.a:b"
quoted = { module = "q.r:s", "version.ref" = "agp" }
bad = 5
[bundles]
all = ["ktor"]
)"}},
     {"gradle:com.android.application=8.2.0 @gradle/libs.versions.toml",
      "gradle:org.jetbrains.kotlin.jvm=1.9.0 @gradle/libs.versions.toml",
      "gradle:io.ktor:ktor-core=1.9.22 @gradle/libs.versions.toml", "gradle:x.y:z= @gradle/libs.versions.toml",
      "gradle:com.squareup.okhttp3:okhttp=4.12.0 @gradle/libs.versions.toml",
      "gradle:junit:junit=4.13.2 @gradle/libs.versions.toml", "gradle:org.a:b= @gradle/libs.versions.toml",
      "gradle:q.r:s=8.2.0 @gradle/libs.versions.toml"}},
    {"DotnetProjects",
     {{"App.csproj", R"(<Project Sdk="Microsoft.NET.Sdk.Web">
<PropertyGroup><TargetFrameworks>net8.0;net7.0</TargetFrameworks><UseWPF>True</UseWPF><UseMaui>false</UseMaui>
</PropertyGroup>
<ItemGroup>
  <PackageReference Include="Serilog" Version="3.1.1" />
  <PackageReference Include="Newtonsoft.Json"><Version>13.0.3</Version></PackageReference>
  <!-- <PackageReference Include="Hidden" Version="1" /> -->
  <PackageReference Include="Empty" Version="" />
</ItemGroup></Project>)"},
      {"Lib.fsproj",
       "<Project><PropertyGroup><TargetFramework>net6.0</TargetFramework></PropertyGroup>"
       "<PackageReference Include=\"Serilog\" Version=\"2\" /></Project>"},
      {"global.json", R"({"sdk":{"version":"8.0.100"}})"},
      {"App.sln", ""}},
     {"sdk:microsoft.net.sdk.web= @App.csproj", "nuget:serilog=3.1.1 @App.csproj",
      "nuget:newtonsoft.json=13.0.3 @App.csproj", "nuget:empty= @App.csproj", "nuget:usewpf= @App.csproj",
      "runtime:dotnet=net8.0 @App.csproj"}},
    {"DotnetReferenceTakesLaterVersion",
     {{"X.vbproj",
       "<PackageReference Include=\"A\"><PackageReference Include=\"B\"><Version>2.0</Version>"
       "</PackageReference>"}},
     {"nuget:a=2.0 @X.vbproj", "nuget:b=2.0 @X.vbproj"}},
    {"GlobalJson",
     {{"global.json", R"({"sdk":{"version":"8.0.100","rollForward":"latestMinor"}})"}},
     {"runtime:dotnet=8.0.100 @global.json"}},
    {"GlobalJsonSdkNotObject", {{"global.json", R"({"sdk":["8.0.100"]})"}}, {}},
    {"Pubspec",
     {{"pubspec.yaml",
       "name: app\n"
       "environment:\n  sdk: \">=3.2.0 <4.0.0\"\n"
       "dependencies:\n  flutter:\n    sdk: flutter\n  http: ^1.1.0\n  # comment\n"
       "  provider: '6.1.1'\n    nested: 1\n   odd: 1\n"
       "dev_dependencies:\n  flutter_test:\n    sdk: flutter\n"
       "dependency_overrides:\n  http: 0.13.0\n"}},
     {"pub:flutter= @pubspec.yaml", "pub:http=^1.1.0 @pubspec.yaml", "pub:provider=6.1.1 @pubspec.yaml",
      "pub:flutter_test= @pubspec.yaml", "runtime:dart=>=3.2.0 <4.0.0 @pubspec.yaml"}},
    {"PubspecFourSpaces", {{"pubspec.yaml", "dependencies:\n    http: ^1.0\n"}}, {}},
    {"PubspecFlutterFromDevSdkLine",
     {{"pubspec.yaml", "dev_dependencies:\n  flutter_test:\n    sdk: flutter\n"}},
     {"pub:flutter= @pubspec.yaml", "pub:flutter_test= @pubspec.yaml"}},
    {"MixExs",
     {{"mix.exs", R"(def project do
  [app: :x, elixir: "~> 1.15", deps: deps()]
end
defp deps do
  [
    {:phoenix, "~> 1.7"},
    {:ecto_sql, "~> 3.10"},
    {:my_dep, git: "https://github.com/x/y.git", tag: "v1"},
    {:plug}
  ]
end
)"}},
     {"hex:phoenix=~> 1.7 @mix.exs", "hex:ecto_sql=~> 3.10 @mix.exs", "hex:my_dep=https://github.com/x/y.git @mix.exs",
      "hex:plug= @mix.exs", "runtime:elixir=~> 1.15 @mix.exs"}},
    {"PackageSwift",
     {{"Package.swift", R"(// swift-tools-version:5.9
import PackageDescription
let package = Package(name: "X", dependencies: [
  .package(url: "https://github.com/apple/swift-argument-parser.git", from: "1.3.0"),
  .package(url: "https://github.com/vapor/vapor/", exact: "4.89.0"),
  .package(path: "../Local"),
  .package(url: "https://github.com/a/b.git.git", branch: "main"),
])
)"}},
     {"swiftpm:swift-argument-parser=1.3.0 @Package.swift", "swiftpm:vapor= @Package.swift",
      "swiftpm:b= @Package.swift", "runtime:swift=5.9 @Package.swift"}},
    {"PackageSwiftToolsVersionOnlyOnFirstLine", {{"Package.swift", "\n// swift-tools-version:5.9\n"}}, {}},
    {"Podfile",
     {{"Podfile",
       "platform :ios, '15.0'\ntarget 'App' do\n  pod 'Firebase/Analytics', '~> 10.0'\n"
       "  pod 'Alamofire'\n  pod 'Firebase/Auth', '~> 9'\n  pod Bare\nend\n"}},
     {"pods:firebase=~> 10.0 @Podfile", "pods:alamofire= @Podfile"}},
    {"Conanfile",
     {{"conanfile.txt",
       "[requires]\nzlib/1.3.1\nboost/1.84.0@user/stable\nfmt\n\n[tool_requires]\ncmake/3.28.1\n"
       "[generators]\nCMakeDeps\n"}},
     {"conan:zlib=1.3.1 @conanfile.txt", "conan:boost=1.84.0@user/stable @conanfile.txt", "conan:fmt= @conanfile.txt"}},
    {"Vcpkg",
     {{"vcpkg.json", R"({"dependencies":["fmt",{"name":"Boost-Asio","version>=":"1.8"},{"nope":1},3]})"}},
     {"vcpkg:fmt= @vcpkg.json", "vcpkg:boost-asio= @vcpkg.json"}},
    {"VcpkgMalformed", {{"vcpkg.json", R"({"dependencies":["fmt")"}}, {}},
};

// gtest needs the names that case_name returns to be unique within the suite and made only of
// letters, digits and underscores, so keep to that when adding rows.
INSTANTIATE_TEST_SUITE_P(Cases, JvmManifests, ::testing::ValuesIn(kJvmCases), case_name);

TEST(XmlText, CommentsElementsAndAttributes) {
  using manifest::strip_xml_comments;
  using manifest::xml_attribute;
  using manifest::xml_element_text;
  // The second comment is empty: its closing mark follows the opening one directly, and both
  // vanish without leaving a space.
  EXPECT_EQ(strip_xml_comments("a<!-- x -->b<!---->c"), "abc");
  // The closing mark may share its dashes with the opening one, so five characters are enough.
  EXPECT_EQ(strip_xml_comments("a<!-->b"), "ab");  // "<!-->" is a whole comment
  EXPECT_EQ(strip_xml_comments("a<!-- open"), "a");

  // White space is trimmed inside the element, as the Pom row needs for its " 3.2.0 " version.
  EXPECT_EQ(xml_element_text("<v> 1.0 </v>", "v"), "1.0");
  EXPECT_EQ(xml_element_text("<v a=\"1\">2</v>", "v"), std::nullopt);  // attributes do not match
  EXPECT_EQ(xml_element_text("<V>2</V>", "v"), std::nullopt);          // letter case matters
  // Text that trims to nothing counts as absent, unlike an empty attribute below.
  EXPECT_EQ(xml_element_text("<v>  </v>", "v"), std::nullopt);
  // The text must be ended by a following "<"; reaching the end of the input is not enough.
  EXPECT_EQ(xml_element_text("<v>2", "v"), std::nullopt);

  // An empty attribute is present with an empty value, not nullopt. The .NET reading depends on
  // the difference: Version="" settles the version as empty and no child element is looked up.
  EXPECT_EQ(xml_attribute("Include=\"A\" Version=\"\"", "Version"), "");
  EXPECT_EQ(xml_attribute("Include=\" A \"", "Include"), " A ");
  EXPECT_EQ(xml_attribute("MyInclude=\"A\"", "Include"), "A");  // no word boundary
  // Without the closing quote there is no value, even though the text after the opening one could
  // be read.
  EXPECT_EQ(xml_attribute("Include=\"A", "Include"), std::nullopt);
  EXPECT_EQ(xml_attribute("Include='A'", "Include"), std::nullopt);
}

}  // namespace
}  // namespace kestu::rules::test

namespace kestu::rules::test {
namespace {

// The plain reading of the two searching readers, one search from each tuple
// or tag to the end of the text; the readers must give the same facts.
void plain_mix_exs(ManifestFacts& facts, std::string_view text) {
  // The cast matters: passing a negative char to std::isalnum is undefined behaviour, and bytes
  // above 0x7F can be negative.
  auto name_byte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::size_t pos = 0;
  while (true) {
    auto p = text.find("{:", pos);
    if (p == std::string_view::npos) break;
    // Moves past the mark only, not past the whole tuple, so a "{:" inside an unfinished tuple is
    // still found as its own entry.
    pos = p + 2;
    auto rest = text.substr(pos);
    std::size_t n = 0;
    while (n < rest.size() && name_byte(rest[n])) ++n;
    std::string_view spec;
    // The comma is the first one anywhere after the mark, even beyond the tuple's own brace. In
    // "{:a {:b, "1"}" both a and b therefore get the spec 1.
    if (auto c1 = rest.find(','); c1 != std::string_view::npos) {
      auto piece = rest.substr(c1 + 1);
      piece = piece.substr(0, piece.find(','));
      if (auto q = piece.find('"'); q != std::string_view::npos) {
        auto value = piece.substr(q + 1);
        spec = value.substr(0, value.find('"'));
      }
    }
    // A mark with no name byte after it, such as "{:,", records nothing.
    if (n > 0) add_dep(facts, "hex", rest.substr(0, n), spec, "mix.exs");
  }
}

void plain_package_references(ManifestFacts& facts, std::string_view text) {
  // The stripped copy must stay alive for the whole loop, because the view x and the slices taken
  // from it point into it.
  std::string x_text = manifest::strip_xml_comments(text);
  std::string_view x = x_text;
  constexpr std::string_view kOpen = "<PackageReference";
  constexpr std::string_view kClose = "</PackageReference>";
  std::size_t pos = 0;
  while (true) {
    auto p = x.find(kOpen, pos);
    if (p == std::string_view::npos) break;
    auto after = p + kOpen.size();
    // Set before the Include check, so that the continue below still advances, and set just after
    // the tag name, so that a reference opening inside an unclosed start tag is visited too.
    pos = after;
    auto gt = x.find('>', after);
    // With no ">" left, the start tag runs to the end of the text, and attributes of later tags
    // can be taken for its own.
    auto start_tag = x.substr(after, gt == std::string_view::npos ? std::string_view::npos : gt - after);
    auto include = manifest::xml_attribute(start_tag, "Include");
    if (!include) continue;
    std::string spec;
    // The attribute wins over a child element, even when it is empty.
    if (auto version = manifest::xml_attribute(start_tag, "Version")) {
      spec = *version;
    } else if (gt != std::string_view::npos) {
      // The body ends at the next closing tag, whichever reference that belongs to. In the row
      // DotnetReferenceTakesLaterVersion, A has no closing tag of its own, so its body reaches
      // over B and both get 2.0. With no closing tag at all the body is empty and the spec stays
      // empty.
      auto close = x.find(kClose, gt);
      std::string_view body = close == std::string_view::npos ? std::string_view() : x.substr(gt, close - gt);
      spec = manifest::xml_element_text(body, "Version").value_or("");
    }
    add_dep(facts, "nuget", *include, spec, "P.csproj");
  }
}

// Texts made of the marks the readers look for, in random order.
std::string random_text(std::mt19937& rng, std::span<const std::string_view> pieces, int count) {
  std::string text;
  // The bounds are inclusive, and pieces must not be empty, or size() - 1 would wrap round to a
  // huge index.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int i = 0; i < count; ++i) text += pieces[pick(rng)];
  return text;
}

// Compares each reader with its plain reading on the same text. The fixed seed repeats the
// generator's numbers on each run, though how the distribution turns them into picks is up to the
// standard library.
TEST(SearchingReaders, AgreeWithThePlainReadingOnRandomTexts) {
  std::mt19937 rng(20240501);
  const std::string_view mix_pieces[] = {"{:", "a", "b_1", ",", "\"", " ", "~> 1", "}", "{"};
  const std::string_view xml_pieces[] = {
      "<PackageReference", " Include=\"", " Version=\"",         "\"", ">", "A",    "1.0",
      "<Version>",         "</Version>",  "</PackageReference>", " ",  "<", "<!--", "-->"};
  for (int round = 0; round < 3000; ++round) {
    // Counts go from 1 to 40 pieces and start over, which gives 75 rounds of each length.
    const int count = 1 + round % 40;
    auto mix = random_text(rng, mix_pieces, count);
    // Fresh facts in each round, so that nothing recorded earlier can hide a difference.
    ManifestFacts want, got;
    plain_mix_exs(want, mix);
    manifest::read_mix_exs(got, mix);
    ASSERT_EQ(render(got), render(want)) << mix;

    auto xml = random_text(rng, xml_pieces, count);
    ManifestFacts want_xml, got_xml;
    plain_package_references(want_xml, xml);
    // The file name must be the one plain_package_references records, as it is part of each fact.
    manifest::read_dotnet_project(got_xml, xml, "P.csproj");
    // The plain reading covers package references only, so runtimes and SDK entries are taken out
    // before comparing. The pieces cannot spell UseWPF, which the reader would record under nuget
    // as well.
    got_xml.runtimes.clear();
    got_xml.deps.erase("sdk");
    ASSERT_EQ(render(got_xml), render(want_xml)) << xml;
  }
}

// Checks the facts on input where 2000 entries share one ending; no time limit is asserted.
TEST(SearchingReaders, UnclosedTagsAndTuplesStillRecord) {
  // Shapes that once made every tag or tuple search to the end of the file.
  std::string xml;
  for (int i = 0; i < 2000; ++i) xml += "<PackageReference Include=\"P" + std::to_string(i) + "\"";
  // The only ">" and the only closing tag come here, after all the start tags. Each start tag thus
  // runs to the same ">", finds its own Include first and no Version attribute, and takes 2.0 from
  // the shared body.
  xml += "><Version>2.0</Version></PackageReference>";
  ManifestFacts dotnet;
  manifest::read_dotnet_project(dotnet, xml, "P.csproj");
  ASSERT_EQ(dotnet.deps.at("nuget").size(), 2000u);
  // The first and last entries are checked because they lie farthest from and nearest to the
  // shared ending.
  EXPECT_EQ(dotnet.deps.at("nuget").at("p0").spec, "2.0");
  EXPECT_EQ(dotnet.deps.at("nuget").at("p1999").spec, "2.0");

  std::string mix;
  // The space ends each name, and no comma is written until after the loop. Every tuple from d0 to
  // d1999 therefore meets the same first comma and takes the same quoted spec.
  for (int i = 0; i < 2000; ++i) mix += "{:d" + std::to_string(i) + " ";
  mix += ", \"~> 1.0\"}";
  ManifestFacts hex;
  manifest::read_mix_exs(hex, mix);
  ASSERT_EQ(hex.deps.at("hex").size(), 2000u);
  EXPECT_EQ(hex.deps.at("hex").at("d0").spec, "~> 1.0");
}

}  // namespace
}  // namespace kestu::rules::test
