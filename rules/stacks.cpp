/*
 * Turns the parsed stack lists into a catalogue with hash indexes, and answers lookups by id, file
 * extension and dependency name. Building moves the lists in first, then records positions in
 * those vectors, so reordering `stacks` or `languages` afterwards would break every index. Markers
 * are spread over four maps by the shape of their pattern, while dependency names are split into
 * exact names and globs. The language lookup reads the shared catalogue, and the other lookups
 * take one as an argument.
 */
#include "rules/stacks.h"

#include "core/text.h"
#include "rules/catalogue.h"

#include <algorithm>
#include <utility>

namespace kestu::rules {

namespace {

void index_marker(StackCatalogue& cat, const std::string& value, std::size_t n) {
  if (auto slash = value.find('/'); slash != std::string::npos) {
    cat.markers_by_first_segment[value.substr(0, slash)].push_back({value, n});
    return;
  }
  if (value.starts_with('*') && value.find('*', 1) == std::string::npos) {
    std::string_view rest = std::string_view(value).substr(1);
    auto ext = extension_of(rest);
    cat.markers_by_extension[std::string(ext ? *ext : rest)].push_back({value, n});
    return;
  }
  if (value.find('*') != std::string::npos) {
    cat.markers_by_word[std::string(leading_word(value))].push_back({value, n});
    return;
  }
  cat.markers_exact[value].push_back(n);
}

}  // namespace

StackCatalogue index_stack_lists(StackLists lists) {
  StackCatalogue cat;
  cat.languages = std::move(lists.languages);
  cat.stacks = std::move(lists.stacks);
  cat.creative_apps = std::move(lists.creative_apps);

  // When an id repeats, the later stack replaces the earlier one; extensions below behave the same
  // way across languages.
  for (std::size_t n = 0; n < cat.stacks.size(); ++n) cat.by_id.insert_or_assign(cat.stacks[n].id, n);
  for (std::size_t j = 0; j < cat.languages.size(); ++j) {
    for (const auto& ext : cat.languages[j].ext) cat.by_extension.insert_or_assign(core::ascii_lower(ext), j);
  }
  for (std::size_t n = 0; n < cat.stacks.size(); ++n) {
    // Groups are flattened here: an index hit shows only that a stack names the value somewhere,
    // not that a whole group holds.
    for (const auto& group : cat.stacks[n].when) {
      for (const auto& [key, values] : group) {
        for (const auto& value : values) {
          if (key == "markers" || key == "all") {
            index_marker(cat, value, n);
          } else if (value.find('*') != std::string::npos) {
            cat.dependency_globs.push_back({key, core::ascii_lower(value), n});
          } else {
            cat.dependencies[key][core::ascii_lower(value)].push_back(n);
          }
        }
      }
    }
  }
  // Positions arrive in ascending order, but a stack naming one value in two groups is pushed
  // twice, for example 3, 3, 5 becomes 3, 5.
  for (auto& [name, positions] : cat.markers_exact) sort_unique(positions);
  for (auto& [eco, names] : cat.dependencies) {
    for (auto& [name, positions] : names) sort_unique(positions);
  }
  return cat;
}

std::expected<StackCatalogue, std::string> read_stack_catalogue(std::string_view text) {
  auto lists = read_stack_lists(text);
  if (!lists) return std::unexpected(std::move(lists.error()));
  return index_stack_lists(std::move(*lists));
}

const StackCatalogue& stack_catalogue() {
  static const StackCatalogue catalogue = index_stack_lists(stack_lists());
  return catalogue;
}

std::optional<std::size_t> stack_position(const StackCatalogue& catalogue, std::string_view id) {
  auto it = catalogue.by_id.find(id);
  if (it == catalogue.by_id.end()) return std::nullopt;
  return it->second;
}

const StackDef* stack_by_id(const StackCatalogue& catalogue, std::string_view id) {
  auto n = stack_position(catalogue, id);
  // The pointer refers into `catalogue.stacks`, so it must not outlive the catalogue.
  return n ? &catalogue.stacks[*n] : nullptr;
}

bool is_other_product_stack(std::string_view main_id, const StackCatalogue& catalogue, std::string_view id) {
  if (id == main_id) return false;
  const StackDef* stack = stack_by_id(catalogue, id);
  // An unknown id and a stack without `makes` both count as no other product.
  if (stack == nullptr || !stack->makes) return false;
  return *stack->makes != "monorepo";
}

std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view leading_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) break;
    ++i;
  }
  return text.substr(0, i);
}

std::optional<std::size_t> language_of_file(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".map")) return std::nullopt;
  if (name.find(".min.") != std::string_view::npos) return std::nullopt;
  auto ext = extension_of(name);
  // This bound also keeps the loop below inside the six-byte buffer.
  if (!ext || ext->size() >= 7) return std::nullopt;
  // At most 6 bytes: lower-cased in place, without an allocation per file.
  char lower[6];
  for (std::size_t i = 0; i < ext->size(); ++i) {
    char c = (*ext)[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const auto& catalogue = stack_catalogue();
  // The buffer has no terminator, so the view carries the length; "Main.CPP" looks up "cpp".
  auto it = catalogue.by_extension.find(std::string_view(lower, ext->size()));
  if (it == catalogue.by_extension.end()) return std::nullopt;
  return it->second;
}

const std::vector<std::size_t>& dependency_stacks(const StackCatalogue& catalogue, std::string_view ecosystem,
                                                  std::string_view lower_name) {
  // Static because the function returns a reference, which must stay valid after a miss.
  static const std::vector<std::size_t> kNone;
  auto eco = catalogue.dependencies.find(ecosystem);
  if (eco == catalogue.dependencies.end()) return kNone;
  auto it = eco->second.find(lower_name);
  return it == eco->second.end() ? kNone : it->second;
}

void sort_unique(std::vector<std::size_t>& positions) {
  // `std::unique` drops only adjacent repeats, so sorting has to come first.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

}  // namespace kestu::rules
