/*
 * Decides whether an address is shown, handed outside or refused. The bundle prefix is tested
 * first; other addresses are judged by their scheme alone, and one that is not listed is refused.
 * The gesture can only narrow that answer.
 */
#include "platform/shell/navigation.h"

#include <array>

namespace kestu::platform::shell {

namespace {

// The scheme of `uri` in lower case, or empty when it has none.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A character no scheme may hold, as the slash in "a/b:c", means the colon belongs to
    // something else.
    if (!ok) return {};
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

}  // namespace

bool is_bundle_uri(std::string_view uri) { return uri.starts_with(bundle_root); }

std::string bundle_url(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  // The root already ends in a slash, so leading ones were stripped to avoid doubling it.
  return std::string(bundle_root) + std::string(page);
}

Navigation navigation_for(std::string_view uri) {
  if (is_bundle_uri(uri)) return Navigation::Stay;
  static constexpr std::array<std::string_view, 4> outside{"http", "https", "mailto", "tel"};
  const std::string scheme = scheme_of(uri);
  for (auto s : outside) {
    if (scheme == s) return Navigation::OpenOutside;
  }
  return Navigation::Refuse;
}

Navigation navigation_for_request(std::string_view uri, Gesture gesture) {
  const Navigation where = navigation_for(uri);
  // Bundle pages stay reachable for scripts, since only OpenOutside is turned into a refusal.
  if (where == Navigation::OpenOutside && gesture != Gesture::User) return Navigation::Refuse;
  return where;
}

}  // namespace kestu::platform::shell
