// The format readers behind read_manifests: each takes the text of one file
// and records what it declares into the facts. None fails; what no rule
// recognises records nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "rules/manifests.h"

namespace kestu::rules::manifest {

// JavaScript, PHP, Python, Rust, Go and Ruby (manifests_js.cpp).
void read_package_json(ManifestFacts& facts, std::string_view text);
void read_composer_json(ManifestFacts& facts, std::string_view text);
void read_pyproject_toml(ManifestFacts& facts, std::string_view text);
void read_requirements(ManifestFacts& facts, std::string_view text, std::string_view file);
void read_pipfile(ManifestFacts& facts, std::string_view text);
void read_cargo_toml(ManifestFacts& facts, std::string_view text);
void read_go_mod(ManifestFacts& facts, std::string_view text);
void read_gemfile(ManifestFacts& facts, std::string_view text);

// One pip requirement line: (normalised name, spec) or nothing for blanks,
// options, comments and URL requirements.
std::optional<std::pair<std::string, std::string>> parse_requirement(std::string_view line);

// Maven, Gradle, .NET, Dart, Elixir, Swift, CocoaPods, Conan, vcpkg
// (manifests_jvm.cpp).
void read_pom_xml(ManifestFacts& facts, std::string_view text);
void read_gradle_build(ManifestFacts& facts, std::string_view text, std::string_view file);
void read_gradle_catalog(ManifestFacts& facts, std::string_view text);
void read_dotnet_project(ManifestFacts& facts, std::string_view text, std::string_view file);
void read_global_json(ManifestFacts& facts, std::string_view text);
void read_pubspec(ManifestFacts& facts, std::string_view text);
void read_mix_exs(ManifestFacts& facts, std::string_view text);
void read_package_swift(ManifestFacts& facts, std::string_view text);
void read_podfile(ManifestFacts& facts, std::string_view text);
void read_conanfile(ManifestFacts& facts, std::string_view text);
void read_vcpkg_json(ManifestFacts& facts, std::string_view text);

// The text to hand to the TOML reader for a TOML manifest: the text itself
// without a leading UTF-8 byte-order mark, and with every line-ending
// backslash of a multi-line basic string whose trim does not end at a quote
// left out together with what it trims (the same document). None when the text
// must not reach the reader: it nests too deep to be parsed safely (long
// dotted keys, brackets in brackets); holds a byte above 0x7F outside strings
// and comments, or right after a backslash; has a backslash followed by white
// space that does not end its line in a multi-line basic string; a quote where
// no string may start (right after a bare value: "a = 1'x'"); a bare value (a
// number, a boolean, a date or a time) in a shape TOML does not give one
// ("1979-05-27 0"), or followed by anything but white space, a comment, ",",
// "]", "}" or a line break; or no key where a header's key or an inline
// table's next key is due, no value where a value is due. None of these is
// valid TOML, and each can lead the reader into undefined behaviour. Judged
// from the text alone. Pure.
std::optional<std::string> toml_text_for_reader(std::string_view text);

// Whether toml_text_for_reader answers a text. Pure.
bool toml_safe_to_parse(std::string_view text);

// The document of a TOML manifest, read from toml_text_for_reader's text; none
// when that answers none or the text does not parse. Pure.
std::optional<toml::table> parse_manifest_toml(std::string_view text);

// XML searched as text, not parsed.
// A copy without "<!-- ... -->" comments; an unclosed comment drops the rest.
std::string strip_xml_comments(std::string_view text);
// The trimmed text after the first "<name>" up to the next "<"; nothing when
// absent, unclosed or empty.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);
// The text after the first `name="` up to the next double quote (untrimmed).
std::optional<std::string> xml_attribute(std::string_view text, std::string_view name);

}  // namespace kestu::rules::manifest
