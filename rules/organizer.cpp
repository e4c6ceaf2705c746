/*
 * Picks the category that collects a loose file, by name pattern or by extension. Both the lookup
 * and the name rewriting go through one extension function, so they agree on what counts as an
 * extension.
 */
#include "rules/organizer.h"

#include "rules/catalogue.h"
#include "rules/names.h"
#include "rules/unicode.h"

#include <algorithm>

namespace kestu::rules {

std::optional<std::string> organizer_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // ".gitignore" yields "gitignore", while "notes." yields nothing.
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  return unicode_lower(file_name.substr(dot + 1));
}

std::string with_organizer_extension(std::string_view file_name) {
  const auto extension = organizer_extension(file_name);
  if (!extension) return std::string(file_name);
  // An extension was found, so the dot exists and rfind cannot fail: "IMG.JPG" gives "IMG." +
  // "jpg".
  return std::string(file_name.substr(0, file_name.rfind('.') + 1)) + *extension;
}

const OrganizerCategory* organizer_category_of(std::string_view file_name,
                                               std::span<const OrganizerCategory> categories) {
  const auto extension = organizer_extension(file_name);
  for (const auto& category : categories) {
    // Checked on each call, so a changed set applies from the next lookup.
    if (rule_is_off(organizer_rule_id(category.folder))) continue;
    const bool by_name = std::any_of(category.names.begin(), category.names.end(),
                                     [&](const std::string& pattern) { return name_matches(pattern, file_name); });
    // The pointer refers into the caller's span, so that storage must outlive it.
    if (by_name) return &category;
    if (extension &&
        std::find(category.extensions.begin(), category.extensions.end(), *extension) != category.extensions.end())
      return &category;
  }
  return nullptr;
}

const OrganizerCategory* organizer_category_of(std::string_view file_name) {
  return organizer_category_of(file_name, organizer_categories());
}

}  // namespace kestu::rules
