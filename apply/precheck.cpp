#include "apply/precheck.h"

#include <string_view>

namespace kestu::apply {

bool path_shape_ok(const fs::path& path) {
  // Read from the text: splitting into components drops inner "." segments.
  std::string_view rest = path.native();
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace kestu::apply
