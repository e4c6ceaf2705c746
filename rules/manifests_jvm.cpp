// Readers of pom.xml, the Gradle files, .NET project files, global.json,
// pubspec.yaml, mix.exs, Package.swift, Podfile, conanfile.txt and vcpkg.json.
// XML and build scripts are searched as text with fixed marks, not parsed.
#include <algorithm>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "rules/manifests_readers.h"

namespace kestu::rules::manifest {

namespace {

using nlohmann::json;

constexpr auto npos = std::string_view::npos;

// Accepts the null that a failed table lookup returns, so callers can pass the result of get()
// straight in.
std::optional<std::string> jvm_toml_text(const toml::node* node) {
  if (!node) return std::nullopt;
  if (auto* s = node->as_string()) return s->get();
  return std::nullopt;
}

// The text after the first occurrence of the mark, up to its second
// occurrence or the end; nothing when the mark is absent.
std::optional<std::string_view> after_mark(std::string_view text, std::string_view mark) {
  auto p = text.find(mark);
  if (p == npos) return std::nullopt;
  auto rest = text.substr(p + mark.size());
  // Without a second occurrence find gives npos, and substr then keeps everything to the end.
  return rest.substr(0, rest.find(mark));
}

// Keeps empty pieces and returns at least one, so callers may use parts[0] unchecked: "a::b" gives
// "a", "", "b". The pieces are views into the given text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto p = text.find(sep);
    parts.push_back(text.substr(0, p));
    if (p == npos) break;
    text.remove_prefix(p + 1);
  }
  return parts;
}

std::string_view strip_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Double quotes go first, then single ones, so "'x'" loses both layers while '"x"' keeps its inner
// double quotes.
std::string_view strip_quotes(std::string_view s) { return strip_chars(strip_chars(s, '"'), '\''); }

// The first text between two double quotes, or nothing.
std::optional<std::string_view> first_double_quoted(std::string_view s) {
  auto open = s.find('"');
  if (open == npos) return std::nullopt;
  auto close = s.find('"', open + 1);
  if (close == npos) return std::nullopt;
  return s.substr(open + 1, close - open - 1);
}

// The version of a version-catalogue entry: its own "version" text, or the
// versions member that "version.ref" (as a nested table or a quoted key)
// names; empty otherwise.
std::string catalog_version(const toml::table& versions, const toml::node& entry) {
  // An entry that is not a table has no version to offer here; read_gradle_catalog splits the text
  // form of a library itself.
  const toml::table* table = entry.as_table();
  if (!table) return {};
  // Looks up the named member of the versions table. With kotlin = "1.9.0" there, a reference to
  // "kotlin" gives "1.9.0"; an unknown name, or a member that is not a text, gives nothing and the
  // next form is tried.
  auto referenced = [&](const toml::node* ref) -> std::optional<std::string> {
    auto name = jvm_toml_text(ref);
    if (!name) return std::nullopt;
    return jvm_toml_text(versions.get(*name));
  };
  const toml::node* version = table->get("version");
  if (auto v = jvm_toml_text(version)) return *v;
  if (const toml::table* v = version ? version->as_table() : nullptr) {
    if (auto r = referenced(v->get("ref"))) return *r;
  }
  if (auto r = referenced(table->get("version.ref"))) return *r;
  return {};
}

// The first occurrence of a needle at or after a position. Successive
// queries from positions that never go back reuse the last answer while it
// still lies ahead, so a run of queries reads each byte of the text about once
// instead of once per query (a file of thousands of unclosed tags would
// otherwise take minutes). Other queries are simply searched afresh.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  std::size_t find(std::size_t from) {
    // The last answer holds for positions from from_ up to found_, because that stretch was
    // searched and holds no earlier match. After a search from 10 that found 40, queries for 10 to
    // 40 return 40, while 5 or 41 search again. An npos answer also holds for later positions,
    // which is what spares repeated scans to the end.
    if (!searched_ || from < from_ || (found_ != npos && found_ < from)) {
      found_ = text_.find(needle_, from);
      // This is the start of the last real search, not of the last query; moving it on reused
      // answers would needlessly shrink the range they cover.
      from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  // Both are views, so the text and the needle must outlive the finder.
  std::string_view text_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
};

// xml_attribute over the start tag [begin, end) of `x`, through finders of
// `name="` and of the double quote that closes the value.
std::optional<std::string_view> attribute_in(std::string_view x, std::size_t begin, std::size_t end,
                                             std::size_t needle_size, ForwardFinder& name, ForwardFinder& quote) {
  auto at = name.find(begin);
  // The needle holds no ">", so one that starts inside the tag ends inside it.
  if (at == npos || at >= end) return std::nullopt;
  auto start = at + needle_size;
  auto close = quote.find(start);
  // A closing quote at or past the end of the tag belongs to something else, so the attribute
  // counts as missing.
  if (close == npos || close >= end) return std::nullopt;
  return x.substr(start, close - start);
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Copies the stretches between comments. The readers run it first so that a commented-out
// dependency is not recorded.
std::string strip_xml_comments(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto open = text.find("<!--", pos);
    if (open == npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    auto close = text.find("-->", open);
    // An unclosed comment swallows the rest of the text; what came before it is already in the
    // output.
    if (close == npos) break;
    pos = close + 3;
  }
  return out;
}

std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  // The tag must match exactly, so an element with attributes is not found. The value runs to the
  // next "<" whatever that opens: "<version> 1.2 </version>" gives "1.2", and an element that
  // starts with a child element gives nothing.
  std::string tag = "<" + std::string(name) + ">";
  auto p = text.find(tag);
  if (p == npos) return std::nullopt;
  auto start = p + tag.size();
  auto end = text.find('<', start);
  if (end == npos) return std::nullopt;
  auto value = trim_text(text.substr(start, end - start));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> xml_attribute(std::string_view text, std::string_view name) {
  std::string needle = std::string(name) + "=\"";
  auto p = text.find(needle);
  if (p == npos) return std::nullopt;
  auto start = p + needle.size();
  auto end = text.find('"', start);
  if (end == npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

void read_pom_xml(ManifestFacts& facts, std::string_view text) {
  std::string x = strip_xml_comments(text);
  // The view points into x, which must stay unchanged while blocks are cut from it.
  std::string_view xv = x;
  // The order sets precedence for the same group and artifact: parent, then dependency, then
  // plugin.
  for (std::string_view tag : {"parent", "dependency", "plugin"}) {
    std::string open = "<" + std::string(tag) + ">";
    std::string close = "</" + std::string(tag) + ">";
    std::size_t pos = 0;
    while (true) {
      auto o = xv.find(open, pos);
      if (o == npos) break;
      auto start = o + open.size();
      auto c = xv.find(close, start);
      if (c == npos) break;
      auto block = xv.substr(start, c - start);
      // Moved on before the checks below, so that the continue goes to the next block instead of
      // repeating this one.
      pos = c + close.size();
      auto group = xml_element_text(block, "groupId");
      auto artifact = xml_element_text(block, "artifactId");
      if (!group || !artifact) continue;
      // The name joins both parts, as in "org.example:core". A block without a version is recorded
      // with an empty spec.
      add_dep(facts, "maven", *group + ":" + *artifact, xml_element_text(block, "version").value_or(""), "pom.xml");
    }
  }
  // Most wanted property first: set_runtime ignores later ones once "java" has a version.
  for (std::string_view property : {"maven.compiler.release", "java.version", "maven.compiler.source"}) {
    if (auto v = xml_element_text(xv, property)) set_runtime(facts, "java", *v, "pom.xml");
  }
}

void read_gradle_build(ManifestFacts& facts, std::string_view text, std::string_view file) {
  for (auto raw : text_lines(text)) {
    auto t = trim_text(raw);
    // Both prefixes are three bytes long, so one substr(3) serves the two spellings.
    if (t.starts_with("id(") || t.starts_with("id ")) {
      auto r = t.substr(3);
      auto q = quoted_texts(r);
      if (!q.empty()) {
        // The second quoted text counts as the version only if the word "version" also appears:
        // id("a.b") version "3.2" gives "3.2", and without that word the spec stays empty.
        bool versioned = r.find("version") != npos && q.size() > 1;
        add_dep(facts, "gradle", q[0], versioned ? q[1] : std::string(), file);
      }
    } else if (t.starts_with("kotlin(")) {
      auto r = t.substr(7);
      auto q = quoted_texts(r);
      if (!q.empty()) {
        std::string spec;
        // For kotlin("jvm") version "1.9.0" the part after the mark holds "1.9.0", and the entry
        // is named org.jetbrains.kotlin.jvm.
        if (auto part = after_mark(r, "version")) {
          auto vq = quoted_texts(*part);
          if (!vq.empty()) spec = vq[0];
        }
        add_dep(facts, "gradle", "org.jetbrains.kotlin." + q[0], spec, file);
      }
    }
    // Runs on plugin lines too, not just as an alternative to the branches above. A quoted text
    // counts as a coordinate when it has two or three non-empty parts without spaces or "$", and a
    // dot in the first: "com.example:lib:1.0" passes. A project path such as ":core" fails, and so
    // does a URL, whose scheme has no dot.
    for (const auto& item : quoted_texts(t)) {
      auto parts = split(item, ':');
      if (parts.size() != 2 && parts.size() != 3) continue;
      bool ok = parts[0].find('.') != npos;
      for (auto part : parts) {
        if (part.empty() || part.find(' ') != npos || part.find('$') != npos) ok = false;
      }
      if (!ok) continue;
      add_dep(facts, "gradle", std::string(parts[0]) + ":" + std::string(parts[1]),
              parts.size() == 3 ? parts[2] : std::string_view(), file);
    }
    for (std::string_view marker : {"JavaLanguageVersion.of(", "jvmToolchain("}) {
      // jvmToolchain(17) gives "17". With no ")" the rest of the piece is taken, and set_runtime
      // drops an empty result.
      if (auto rest = after_mark(t, marker)) set_runtime(facts, "java", rest->substr(0, rest->find(')')), file);
    }
  }
}

void read_gradle_catalog(ManifestFacts& facts, std::string_view text) {
  constexpr std::string_view kFile = "gradle/libs.versions.toml";
  auto doc = parse_manifest_toml(text);
  if (!doc) return;
  static const toml::table kEmpty;
  const toml::node* versions_node = doc->get("versions");
  const toml::table& versions = versions_node && versions_node->as_table() ? *versions_node->as_table() : kEmpty;

  // The alias, which is the key, is not used; the plugin is recorded under its "id", and an entry
  // without a text there is skipped.
  if (const toml::node* plugins = doc->get("plugins"); plugins && plugins->as_table()) {
    for (const auto& [key, value] : *plugins->as_table()) {
      const toml::table* plugin = value.as_table();
      if (!plugin) continue;
      if (auto id = jvm_toml_text(plugin->get("id")))
        add_dep(facts, "gradle", *id, catalog_version(versions, value), kFile);
    }
  }
  if (const toml::node* libraries = doc->get("libraries"); libraries && libraries->as_table()) {
    for (const auto& [key, value] : *libraries->as_table()) {
      // Short form: "com.example:lib:1.0" is split into name and spec. Two parts give an empty
      // spec, and a text without a colon is dropped.
      if (auto s = jvm_toml_text(&value)) {
        auto parts = split(*s, ':');
        if (parts.size() < 2) continue;
        add_dep(facts, "gradle", std::string(parts[0]) + ":" + std::string(parts[1]),
                parts.size() > 2 ? parts[2] : std::string_view(), kFile);
        continue;
      }
      const toml::table* library = value.as_table();
      if (!library) continue;
      // "module" already holds "group:name" and is preferred; separate "group" and "name" members
      // are joined to the same form, and both must be present.
      if (auto module = jvm_toml_text(library->get("module"))) {
        add_dep(facts, "gradle", *module, catalog_version(versions, value), kFile);
      } else if (auto group = jvm_toml_text(library->get("group")), name = jvm_toml_text(library->get("name"));
                 group && name) {
        add_dep(facts, "gradle", *group + ":" + *name, catalog_version(versions, value), kFile);
      }
    }
  }
}

void read_dotnet_project(ManifestFacts& facts, std::string_view text, std::string_view file) {
  std::string x_text = strip_xml_comments(text);
  std::string_view x = x_text;

  if (auto p = x.find("<Project"); p != npos) {
    // The search is limited to the start tag, so an Sdk attribute on a later element is not
    // mistaken for the project's.
    if (auto gt = x.find('>', p); gt != npos) {
      if (auto sdk = xml_attribute(x.substr(p, gt - p), "Sdk")) add_dep(facts, "sdk", *sdk, "", file);
    }
  }

  constexpr std::string_view kOpen = "<PackageReference";
  constexpr std::string_view kClose = "</PackageReference>";
  constexpr std::string_view kInclude = "Include=\"";
  constexpr std::string_view kVersion = "Version=\"";
  constexpr std::string_view kVersionTag = "<Version>";
  // Each finder serves one kind of search, because answers are reused only while its queries go
  // forward. The quotes that close Include and Version have separate finders, since the two
  // attributes may stand in either order within a tag and a shared one could be sent back.
  ForwardFinder opens(x, kOpen), tag_ends(x, ">"), includes(x, kInclude), include_ends(x, "\"");
  ForwardFinder versions(x, kVersion), version_ends(x, "\""), closes(x, kClose), version_tags(x, kVersionTag),
      version_tag_ends(x, "<");
  std::size_t pos = 0;
  while (true) {
    auto p = opens.find(pos);
    if (p == npos) break;
    auto after = p + kOpen.size();
    // Set before the checks, so the continue for a reference without Include still advances.
    pos = after;
    // The start tag runs to the first ">" (to the end of the text without one).
    auto gt = tag_ends.find(after);
    auto tag_end = gt == npos ? x.size() : gt;
    auto include = attribute_in(x, after, tag_end, kInclude.size(), includes, include_ends);
    if (!include) continue;
    std::string_view spec;
    if (auto version = attribute_in(x, after, tag_end, kVersion.size(), versions, version_ends)) {
      spec = *version;
    } else if (gt != npos) {
      // The Version element of the body, which runs from ">" to the closing
      // tag (empty without one).
      auto close = closes.find(gt);
      auto tag = close == npos ? npos : version_tags.find(gt);
      if (tag != npos && tag < close) {
        auto start = tag + kVersionTag.size();
        auto end = version_tag_ends.find(start);
        // If the next "<" is the closing PackageReference tag itself, the Version element was left
        // unclosed and the spec stays empty.
        if (end < close) spec = trim_text(x.substr(start, end - start));
      }
    }
    add_dep(facts, "nuget", *include, spec, file);
  }

  // These switches are recorded as if they were nuget packages, under the property's own name.
  // Only the value "true" counts, in upper or lower case.
  for (std::string_view name : {"UseMaui", "UseWPF", "UseWindowsForms"}) {
    auto value = xml_element_text(x, name);
    if (value && core::ascii_lower(*value) == "true") add_dep(facts, "nuget", name, "", file);
  }

  if (auto framework = xml_element_text(x, "TargetFramework")) {
    set_runtime(facts, "dotnet", *framework, file);
  } else if (auto frameworks = xml_element_text(x, "TargetFrameworks")) {
    // With several targets the first one is recorded: "net8.0;net48" gives "net8.0".
    set_runtime(facts, "dotnet", std::string_view(*frameworks).substr(0, frameworks->find(';')), file);
  }
}

void read_global_json(ManifestFacts& facts, std::string_view text) {
  auto doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return;
  auto sdk = doc.find("sdk");
  if (sdk == doc.end() || !sdk->is_object()) return;
  auto version = sdk->find("version");
  // Stored under the same "dotnet" id that the project files use, so whichever file is read first
  // supplies the version.
  if (version != sdk->end() && version->is_string()) {
    set_runtime(facts, "dotnet", version->get_ref<const std::string&>(), "global.json");
  }
}

void read_pubspec(ManifestFacts& facts, std::string_view text) {
  // The last top-level key decides how the indented lines below it are read; this is a line scan,
  // not a YAML parse.
  enum class Section { None, Dependencies, Environment } section = Section::None;
  for (auto line : text_lines(text)) {
    auto c = trim_text(line);
    // Blank lines and comments are skipped before the indent is looked at, so an unindented
    // comment does not end a section.
    if (c.empty() || c.front() == '#') continue;
    // The indent is counted in bytes, so a tab is 1. The loop stops at the first visible
    // character, which exists because blank lines are already gone.
    std::size_t indent = 0;
    while (std::size_t w = white_space_prefix(line.substr(indent))) indent += w;
    if (indent == 0) {
      if (c.starts_with("dependencies:") || c.starts_with("dev_dependencies:")) {
        section = Section::Dependencies;
      } else if (c.starts_with("environment:")) {
        section = Section::Environment;
      } else {
        section = Section::None;
      }
      continue;
    }
    if (section == Section::Environment) {
      if (!c.starts_with("sdk:")) continue;
      auto rest = c;
      while (rest.starts_with("sdk:")) rest.remove_prefix(4);
      set_runtime(facts, "dart", strip_quotes(trim_text(rest)), "pubspec.yaml");
    } else if (section == Section::Dependencies) {
      // Two spaces mark a dependency's own line; deeper ones describe it. Under "flutter_test:" a
      // nested "sdk: flutter" therefore records flutter as well, with no effect if it is already
      // there.
      if (indent == 2) {
        auto colon = c.find(':');
        if (colon == npos) continue;
        add_dep(facts, "pub", trim_text(c.substr(0, colon)), strip_quotes(trim_text(c.substr(colon + 1))),
                "pubspec.yaml");
      } else if (indent >= 3 && c.starts_with("sdk:") && c.find("flutter") != npos) {
        add_dep(facts, "pub", "flutter", "", "pubspec.yaml");
      }
    }
  }
}

void read_mix_exs(ManifestFacts& facts, std::string_view text) {
  // Each search below goes forward from one tuple to the next, so each has a
  // finder of its own.
  ForwardFinder tuples(text, "{:"), first_commas(text, ","), second_commas(text, ","), quotes(text, "\""),
      closing_quotes(text, "\"");
  std::size_t pos = 0;
  while (true) {
    auto p = tuples.find(pos);
    if (p == npos) break;
    // Continues just after the mark and not after the whole tuple, so nested or neighbouring
    // tuples are found too.
    pos = p + 2;
    std::size_t n = pos;
    while (n < text.size() && is_name_byte(text[n])) ++n;
    // The spec comes from the piece between the first and second "," after
    // the "{:": the text after its first double quote up to the next one.
    std::string_view spec;
    // In {:phoenix, "~> 1.7"} the first comma follows the name, and the piece after it holds the
    // quoted "~> 1.7", which becomes the spec.
    if (auto c1 = first_commas.find(pos); c1 != npos) {
      auto piece_start = c1 + 1;
      auto c2 = second_commas.find(piece_start);
      auto piece_end = c2 == npos ? text.size() : c2;
      if (auto q = quotes.find(piece_start); q != npos && q < piece_end) {
        auto close = closing_quotes.find(q + 1);
        // The closing quote may be missing (npos) or lie beyond the piece; min then ends the spec
        // at the piece's end.
        spec = text.substr(q + 1, std::min(close, piece_end) - (q + 1));
      }
    }
    // A mark that no name byte follows leaves n equal to pos and records nothing.
    if (n > pos) add_dep(facts, "hex", text.substr(pos, n - pos), spec, "mix.exs");
  }
  if (auto part = after_mark(text, "elixir:")) {
    if (auto q = part->find('"'); q != npos) {
      auto value = part->substr(q + 1);
      set_runtime(facts, "elixir", value.substr(0, value.find('"')), "mix.exs");
    }
  }
}

void read_package_swift(ManifestFacts& facts, std::string_view text) {
  // Only the first line is searched for the tools version: "// swift-tools-version:5.9" gives
  // "5.9" once the colon and spaces are stripped.
  auto first_line = text.substr(0, text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  if (auto rest = after_mark(first_line, "swift-tools-version")) {
    auto v = *rest;
    while (!v.empty() && (v.front() == ':' || v.front() == ' ')) v.remove_prefix(1);
    set_runtime(facts, "swift", v, "Package.swift");
  }

  constexpr std::string_view kMark = ".package(";
  std::size_t pos = text.find(kMark);
  while (pos != npos) {
    auto start = pos + kMark.size();
    // Finds the next mark before the piece is examined. It bounds the piece, so one package cannot
    // pick up the url or version of the next, and it lets each continue advance.
    pos = text.find(kMark, start);
    auto piece = text.substr(start, pos == npos ? npos : pos - start);
    auto url_part = after_mark(piece, "url:");
    if (!url_part) continue;
    auto q = url_part->find('"');
    if (q == npos) continue;
    auto url = url_part->substr(q + 1);
    // The name is the last path segment without ".git": "a/b/Kit.git/" loses its end slash, then
    // "a/b/", then ".git", leaving "Kit". The slash has to go first, or the last segment would be
    // empty.
    url = url.substr(0, url.find('"'));
    while (url.ends_with('/')) url.remove_suffix(1);
    if (auto slash = url.rfind('/'); slash != npos) url.remove_prefix(slash + 1);
    while (url.ends_with(".git")) url.remove_suffix(4);
    std::string_view spec;
    // Only the "from:" form supplies a spec; other ways to state a version leave it empty.
    if (auto from = after_mark(piece, "from:")) spec = first_double_quoted(*from).value_or("");
    add_dep(facts, "swiftpm", url, spec, "Package.swift");
  }
}

void read_podfile(ManifestFacts& facts, std::string_view text) {
  for (auto raw : text_lines(text)) {
    auto t = trim_text(raw);
    if (!t.starts_with("pod ")) continue;
    auto q = quoted_texts(t);
    if (q.empty()) continue;
    std::string_view name = q[0];
    // A subspec counts as its pod: "Name/Part" is recorded as "Name". Several parts of one pod
    // thus share one entry, with the spec of the first.
    add_dep(facts, "pods", name.substr(0, name.find('/')), q.size() > 1 ? q[1] : std::string(), "Podfile");
  }
}

void read_conanfile(ManifestFacts& facts, std::string_view text) {
  bool in_requires = false;
  for (auto raw : text_lines(text)) {
    auto t = trim_text(raw);
    if (t.empty()) continue;
    if (t.front() == '[') {
      // Another header switches reading off again, and the match is exact, so "[build_requires]"
      // does not count.
      in_requires = t == "[requires]";
      continue;
    }
    if (!in_requires) continue;
    auto slash = t.find('/');
    // "zlib/1.3.1" gives the name "zlib" and the spec "1.3.1". Without a slash npos makes the
    // whole line the name.
    add_dep(facts, "conan", t.substr(0, slash), slash == npos ? std::string_view() : t.substr(slash + 1),
            "conanfile.txt");
  }
}

void read_vcpkg_json(ManifestFacts& facts, std::string_view text) {
  auto doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return;
  auto deps = doc.find("dependencies");
  if (deps == doc.end() || !deps->is_array()) return;
  // An element may be a bare name or an object with a "name"; both get an empty spec, as version
  // members are not read. Other elements are passed over.
  for (const auto& element : *deps) {
    if (element.is_string()) {
      add_dep(facts, "vcpkg", element.get_ref<const std::string&>(), "", "vcpkg.json");
    } else if (element.is_object()) {
      auto name = element.find("name");
      if (name != element.end() && name->is_string()) {
        add_dep(facts, "vcpkg", name->get_ref<const std::string&>(), "", "vcpkg.json");
      }
    }
  }
}

}  // namespace kestu::rules::manifest
