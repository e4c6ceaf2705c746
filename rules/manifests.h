// What a project folder declares about itself: the dependencies its manifests
// name (per package ecosystem), the runtime versions it asks for, and whether
// it is the root of a JavaScript workspace.
//
// Files: manifests.cpp (reading order, records, text helpers, runtime version
// files), manifests_js.cpp (package.json ... Gemfile), manifests_jvm.cpp
// (pom.xml ... vcpkg.json); manifests_readers.h declares the format readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestu::rules {

// No manifest or version file larger than this (decimal bytes) is read.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 2'000'000;

// Hash for text-keyed maps that also accepts string_view keys in lookups.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One declared dependency: the requirement as written (trimmed, maybe empty)
// and the file it came from.
struct DeclaredDep {
  std::string spec;
  std::string file;
};

// One declared runtime version and the file it came from.
struct DeclaredRuntime {
  std::string version;
  std::string file;
};

struct ManifestFacts {
  // Ecosystem key ("npm", "pypi", "cargo", ...) -> normalised name -> entry.
  // An ecosystem is present only with at least one entry.
  TextMap<TextMap<DeclaredDep>> deps;
  // Runtime id ("node", "python", "rust", "edition", ...) -> entry.
  TextMap<DeclaredRuntime> runtimes;
  bool workspaces = false;
};

// Reads the manifests and version files of the folder whose entry names are
// given (files and folders alike). Only listed names are opened; nothing is
// listed or probed. Never fails: unreadable or malformed files contribute
// nothing. Any thread; touches no shared state.
ManifestFacts read_manifests(const std::filesystem::path& folder, std::span<const std::string> names);

// The whole content of a regular file as UTF-8 text, or nothing when it cannot
// be opened, is not a regular file, is larger than MAX_MANIFEST_BYTES or is not
// valid UTF-8. Symbolic links are followed: a link to a regular file is read,
// with the type and the size taken from its target. Never blocks on a pipe or
// device.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Trimmed, ASCII lower case, every "_" and "." turned into "-" (runs kept).
std::string normalize_pypi_name(std::string_view name);

// Records a dependency under the ecosystem unless its normalised name is
// already there (first declaration wins). The spec is trimmed.
void add_dep(ManifestFacts& facts, std::string_view ecosystem, std::string_view name, std::string_view spec,
             std::string_view file);

// Records a runtime version, cleaned of surrounding white space and double
// quotes, unless it is empty or the id already has one.
void set_runtime(ManifestFacts& facts, std::string_view id, std::string_view text, std::string_view file);

// The texts between quotes: the line cut at every double and single quote,
// pieces 2, 4, 6, ... (counting from 1).
std::vector<std::string> quoted_texts(std::string_view line);

// Text helpers shared by the readers. "White space" is the Unicode
// White_Space property; invalid UTF-8 bytes are never white space.
std::string_view trim_text(std::string_view text);
// Bytes of the white-space character that begins the text; 0 when none does.
std::size_t white_space_prefix(std::string_view text);
// Lines split at "\n", one trailing "\r" removed from each; a final "\n" adds
// no empty line.
std::vector<std::string_view> text_lines(std::string_view text);
// The maximal runs of characters that are not white space.
std::vector<std::string_view> white_space_tokens(std::string_view text);

}  // namespace kestu::rules
