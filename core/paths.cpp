/*
 * Turns path bytes into valid UTF-8 text; component_text gives none for an empty name, dots or
 * text with a slash.
 */
#include "core/paths.h"

#include "core/text.h"

namespace kestu::core {

std::optional<std::string> component_text(const fs::path& component) {
  const std::string& s = component.native();
  if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return std::nullopt;
  return lossy_utf8(s);
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace kestu::core
