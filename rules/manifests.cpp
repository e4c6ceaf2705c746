/*
 * Gathers what a project folder declares about itself, its dependencies, runtimes and workspace
 * flag, into one ManifestFacts. read_manifests goes through a fixed sequence of names, reads the
 * listed files with read_text_file and passes each text to the reader for its format, with the
 * facts object as the shared state. The sequence matters: add_dep and set_runtime keep the first
 * entry for a key, while the version and toolchain files overwrite earlier ones. The line, token
 * and trim helpers return views into their input, which must outlive them.
 */
#include "rules/manifests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/files.h"
#include "core/text.h"
#include "platform/unique_fd.h"
#include "rules/manifests_readers.h"
#include "rules/unicode.h"

namespace kestu::rules {

namespace fs = std::filesystem;

namespace {

// Decodes one UTF-8 character at the start of the text; {code point, length},
// or {0, 0} when the bytes there are not a well-formed character.
std::pair<char32_t, std::size_t> decode_one(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte gives the length and the first bits; min is the smallest code point that needs
  // that length. A stray continuation byte, such as 80, matches none of the forms.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: C2 A0 starts with 2, and 2 * 64 + 32 gives A0, the
    // no-break space.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, such as C0 80, which decodes to 0 and is below 80 hex, as well as
  // surrogates and values past the end of Unicode.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Length of the white-space character at the start, 0 when there is none.
std::size_t white_at(std::string_view s) {
  auto [cp, len] = decode_one(s);
  return len != 0 && is_unicode_white_space(cp) ? len : 0;
}

// Length of the white-space character that ends the text, 0 when none.
std::size_t white_before_end(std::string_view s) {
  // Tries longer and longer tails until one is exactly one character. For a text ending in E3 80
  // 80, the tails of one and two bytes start with a continuation byte and fail, and the third
  // decodes in full. Requiring n == len rejects a tail that starts with a shorter character
  // followed by stray bytes.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto tail = s.substr(s.size() - len);
    auto [cp, n] = decode_one(tail);
    if (n == len) return is_unicode_white_space(cp) ? len : 0;
  }
  return 0;
}

// Tests for an entry equal to the name, not for a prefix.
bool starts_with_listed(std::span<const std::string> names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// An opened descriptor's text when it is a regular file within the size cap.
std::optional<std::string> read_fd(int fd) {
  auto bytes = core::read_regular_fd(fd, MAX_MANIFEST_BYTES);
  // One malformed byte refuses the whole file, so the readers are given only valid UTF-8.
  if (!bytes || !core::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// A link is followed: what counts is that its target is a regular file,
// which read_fd checks on the opened file. Opening never waits on a pipe.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

using Fd = platform::UniqueFd;

// Only the first line counts. The entry replaces a runtime that a manifest declared before, and an
// empty file still makes an entry, with an empty version.
void read_version_files(ManifestFacts& facts, const fs::path& folder, std::span<const std::string> names) {
  static constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
      {".nvmrc", "node"}, {".node-version", "node"}, {".python-version", "python"}, {".ruby-version", "ruby"}};
  for (auto [file, id] : kFiles) {
    if (!starts_with_listed(names, file)) continue;
    auto text = read_text_file(folder / file);
    if (!text) continue;
    auto lines = text_lines(*text);
    std::string version = lines.empty() ? std::string() : std::string(trim_text(lines.front()));
    facts.runtimes.insert_or_assign(std::string(id), DeclaredRuntime{std::move(version), std::string(file)});
  }
}

// Takes the first version on a line: "python 3.12 3.11" gives 3.12. As set_runtime keeps existing
// entries, a .nvmrc read earlier wins over a nodejs line. A comment line starting with a separate
// "#" names no listed tool.
void read_tool_versions(ManifestFacts& facts, std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kTools[] = {
      {"nodejs", "node"}, {"node", "node"}, {"python", "python"}, {"golang", "go"},
      {"ruby", "ruby"},   {"java", "java"}, {"rust", "rust"},     {"elixir", "elixir"}};
  for (auto line : text_lines(text)) {
    auto tokens = white_space_tokens(line);
    if (tokens.size() < 2) continue;
    for (auto [tool, id] : kTools) {
      if (tokens[0] == tool) {
        set_runtime(facts, id, tokens[1], ".tool-versions");
        break;
      }
    }
  }
}

// Removes all double quotes at both ends, not one matched pair; inner ones stay.
std::string strip_double_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// Handles both forms of the file. A line such as channel = "1.75" loses the seven letters of the
// key, then the blanks and the equals sign, then the quotes, and gives 1.75. Without a channel
// line the whole trimmed text is the version, as in a file that just says stable.
std::string rust_toolchain_version(std::string_view text) {
  for (auto line : text_lines(text)) {
    auto t = trim_text(line);
    if (!t.starts_with("channel")) continue;
    auto rest = t.substr(7);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '=')) rest.remove_prefix(1);
    return strip_double_quotes(trim_text(rest));
  }
  return std::string(trim_text(text));
}

}  // namespace

std::size_t white_space_prefix(std::string_view text) { return white_at(text); }

// Works on Unicode white space, not just ASCII. Text of nothing but white space becomes empty, and
// both loops stop there because the helpers return 0 for empty text.
std::string_view trim_text(std::string_view text) {
  while (std::size_t n = white_at(text)) text.remove_prefix(n);
  while (std::size_t n = white_before_end(text)) text.remove_suffix(n);
  return text;
}

// A final line break adds no empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no
// lines. Empty lines in between are kept.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> white_space_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t w = white_at(text.substr(i));
    if (w != 0) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += w;
    } else {
      if (start == std::string_view::npos) start = i;
      // Stepping by single bytes is fine inside a longer character, because its continuation bytes
      // do not decode as white space.
      ++i;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

// Cuts the line at every quote of either kind and keeps the even pieces, which lie between quotes.
// For gem 'rails', "7" the pieces are gem, rails, a comma, 7 and an empty end, so rails and 7 are
// returned. The loop runs one step past the last character to close the final piece; after an
// unclosed quote that piece is the rest of the line.
std::vector<std::string> quoted_texts(std::string_view line) {
  std::vector<std::string> out;
  std::size_t piece = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '"' || line[i] == '\'') {
      if (piece % 2 == 0) out.emplace_back(line.substr(start, i - start));
      ++piece;
      start = i + 1;
    }
  }
  return out;
}

// Lets different spellings share one key: "Foo_Bar.baz" becomes "foo-bar-baz".
std::string normalize_pypi_name(std::string_view name) {
  std::string out = core::ascii_lower(trim_text(name));
  for (char& c : out) {
    if (c == '_' || c == '.') c = '-';
  }
  return out;
}

void add_dep(ManifestFacts& facts, std::string_view ecosystem, std::string_view name, std::string_view spec,
             std::string_view file) {
  std::string key = ecosystem == "pypi" ? normalize_pypi_name(name) : core::ascii_lower(name);
  auto eco = facts.deps.find(ecosystem);
  if (eco == facts.deps.end()) eco = facts.deps.emplace(std::string(ecosystem), TextMap<DeclaredDep>{}).first;
  // try_emplace leaves an existing entry alone, so the first declaration of a name keeps its spec
  // and its file.
  eco->second.try_emplace(std::move(key), DeclaredDep{std::string(trim_text(spec)), std::string(file)});
}

void set_runtime(ManifestFacts& facts, std::string_view id, std::string_view text, std::string_view file) {
  // Trims on both sides of the quote removal, so that " 3.2 " in quotes gives 3.2. The outer trim
  // returns a view into a temporary string; it is copied within the same expression, and storing
  // that view instead would leave it dangling.
  std::string v(trim_text(strip_double_quotes(trim_text(text))));
  // A blank value must not take the place of a later, real declaration.
  if (v.empty()) return;
  facts.runtimes.try_emplace(std::string(id), DeclaredRuntime{std::move(v), std::string(file)});
}

// A missing file, a folder, a file over the size cap and text that is not UTF-8 all give the same
// empty result, so callers cannot tell them apart.
std::optional<std::string> read_text_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), kFileFlags));
  if (fd.get() < 0) return std::nullopt;
  return read_fd(fd.get());
}

// The list of names decides what is opened. The two nested files, the Gradle catalogue and the
// Unity version file, are tried only when their parent folder is listed.
ManifestFacts read_manifests(const fs::path& folder, std::span<const std::string> names) {
  using namespace manifest;
  ManifestFacts facts;
  if (names.empty()) return facts;
  auto listed = [&](std::string_view name) { return starts_with_listed(names, name); };
  auto read = [&](std::string_view name) -> std::optional<std::string> {
    if (!listed(name)) return std::nullopt;
    return read_text_file(folder / name);
  };

  if (auto t = read("package.json")) read_package_json(facts, *t);
  if (listed("pnpm-workspace.yaml")) facts.workspaces = true;
  if (auto t = read("composer.json")) read_composer_json(facts, *t);
  if (auto t = read("pyproject.toml")) read_pyproject_toml(facts, *t);
  for (const auto& name : names) {
    // Sixteen is the length of "requirements.txt", twelve for the prefix and four for the ending,
    // so that name is the shortest that fits.
    if (name.size() >= 16 && name.starts_with("requirements") && name.ends_with(".txt")) {
      if (auto t = read_text_file(folder / name)) read_requirements(facts, *t, name);
    }
  }
  if (auto t = read("Pipfile")) read_pipfile(facts, *t);
  if (auto t = read("Cargo.toml")) read_cargo_toml(facts, *t);
  if (auto t = read("go.mod")) read_go_mod(facts, *t);
  if (auto t = read("Gemfile")) read_gemfile(facts, *t);
  if (auto t = read("pom.xml")) read_pom_xml(facts, *t);
  for (std::string_view name : {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}) {
    if (auto t = read(name)) read_gradle_build(facts, *t, name);
  }
  if (listed("gradle")) {
    if (auto t = read_text_file(folder / "gradle/libs.versions.toml")) read_gradle_catalog(facts, *t);
  }
  for (const auto& name : names) {
    if (name.ends_with(".csproj") || name.ends_with(".fsproj") || name.ends_with(".vbproj")) {
      if (auto t = read_text_file(folder / name)) read_dotnet_project(facts, *t, name);
    }
  }
  if (auto t = read("global.json")) read_global_json(facts, *t);
  if (auto t = read("pubspec.yaml")) read_pubspec(facts, *t);
  if (auto t = read("mix.exs")) read_mix_exs(facts, *t);
  if (auto t = read("Package.swift")) read_package_swift(facts, *t);
  if (auto t = read("Podfile")) read_podfile(facts, *t);
  if (auto t = read("conanfile.txt")) read_conanfile(facts, *t);
  if (auto t = read("vcpkg.json")) read_vcpkg_json(facts, *t);

  // Placed after the manifests so that these files can overwrite their runtimes; .tool-versions
  // then fills only those still unset.
  read_version_files(facts, folder, names);
  if (auto t = read(".tool-versions")) read_tool_versions(facts, *t);
  // Both names overwrite, so the later one, the file without an extension, wins when the two are
  // present, and either replaces a rust entry of .tool-versions.
  for (std::string_view name : {"rust-toolchain.toml", "rust-toolchain"}) {
    if (auto t = read(name)) {
      facts.runtimes.insert_or_assign("rust", DeclaredRuntime{rust_toolchain_version(*t), std::string(name)});
    }
  }
  if (listed("ProjectSettings")) {
    constexpr std::string_view kUnityFile = "ProjectSettings/ProjectVersion.txt";
    if (auto t = read_text_file(folder / kUnityFile)) {
      for (auto line : text_lines(*t)) {
        if (line.starts_with("m_EditorVersion:")) {
          // Skips the sixteen characters of the key with its colon; set_runtime trims the blank,
          // so "m_EditorVersion: 6000.0.1f1" gives 6000.0.1f1.
          set_runtime(facts, "unity", line.substr(16), kUnityFile);
          break;
        }
      }
    }
  }
  return facts;
}

}  // namespace kestu::rules
