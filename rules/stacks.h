// The stack catalogue (stacks.toml) with its lookup indexes.
//
// stacks.h / .cpp   StackCatalogue: the three lists of stacks.toml plus hash
//                   indexes over marker names, declared dependencies, stack
//                   ids and source-file extensions; the lookups built on them
// detect.h          stack detection for one project folder (uses the indexes)
// kinds.h           project kinds: detection plus the coarser kind tags
//
// The catalogue is built once, on first use, and read without locks after.
#pragma once

#include "rules/records.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestu::rules {

// Hash for text-keyed indexes that also takes string_view keys in lookups.
struct IndexHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using IndexMap = std::unordered_map<std::string, V, IndexHash, std::equal_to<>>;

// A marker pattern as written in the catalogue, and the stack (position in
// `stacks`) that names it.
struct MarkerEntry {
  std::string pattern;
  std::size_t stack = 0;
};

// A dependency pattern holding "*": its ecosystem word, the pattern in ASCII
// lower case, and the stack that names it.
struct DependencyGlob {
  std::string ecosystem;
  std::string pattern;
  std::size_t stack = 0;
};

// Positions are indexes into `languages` and `stacks`. Lists of positions are
// ascending without repeats; lists of entries are in ascending stack position.
struct StackCatalogue {
  std::vector<Language> languages;
  std::vector<StackDef> stacks;  // priority order
  std::vector<CreativeApp> creative_apps;
  std::vector<DependencyGlob> dependency_globs;
  IndexMap<std::size_t> by_id;
  IndexMap<std::size_t> by_extension;  // lower-case extension -> language
  IndexMap<std::vector<std::size_t>> markers_exact;
  IndexMap<std::vector<MarkerEntry>> markers_by_extension;      // "*.ext" patterns, under "ext"
  IndexMap<std::vector<MarkerEntry>> markers_by_word;           // other "*" patterns, under their leading word
  IndexMap<std::vector<MarkerEntry>> markers_by_first_segment;  // "a/b" patterns, under "a"
  // Ecosystem word -> lower-case dependency name -> stacks.
  IndexMap<IndexMap<std::vector<std::size_t>>> dependencies;
};

// Builds the indexes over the three lists (kept in their order). Pure.
StackCatalogue index_stack_lists(StackLists lists);

// Parses a stacks.toml text and builds its indexes; the reader's account on
// failure. Pure.
std::expected<StackCatalogue, std::string> read_stack_catalogue(std::string_view text);

// The compiled-in catalogue with its indexes. The first call on any thread
// builds it (others wait); later calls return the same object. A text that
// does not read stops the program. Any thread.
const StackCatalogue& stack_catalogue();

// The stack with that id, or null. Pure.
const StackDef* stack_by_id(const StackCatalogue& catalogue, std::string_view id);

// Position of the stack with that id, or none. Pure.
std::optional<std::size_t> stack_position(const StackCatalogue& catalogue, std::string_view id);

// True when `id` names a catalogue stack other than `main_id` that makes a
// product other than a monorepo. Pure.
bool is_other_product_stack(std::string_view main_id, const StackCatalogue& catalogue, std::string_view id);

// Position in the compiled-in catalogue's `languages` of the file's source
// language; none for source maps (".map"), minified files (".min."), names
// without "." and extensions of 7 or more bytes. Any thread.
std::optional<std::size_t> language_of_file(std::string_view name);

// The text after the last "." (empty when the name ends with "."), or none
// when the name holds no ".". Pure.
std::optional<std::string_view> extension_of(std::string_view name);

// The leading run of A-Z, a-z, 0-9 and "_". Pure.
std::string_view leading_word(std::string_view text);

// Sorts `positions` and drops repeats.
void sort_unique(std::vector<std::size_t>& positions);

// The stacks listed under the exact dependency name (ecosystem word, name in
// ASCII lower case); empty when none. Pure.
const std::vector<std::size_t>& dependency_stacks(const StackCatalogue& catalogue, std::string_view ecosystem,
                                                  std::string_view lower_name);

}  // namespace kestu::rules
