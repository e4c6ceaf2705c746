/*
 * Decides one call by lookups in the table. A key found in allowed is settled there, by window and
 * origin together; every other key is refused, and the remaining lookups only choose which failure
 * text it gets.
 */
#include "platform/shell/access.h"

#include <algorithm>

namespace kestu::platform::shell {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::string not_allowed(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace

std::expected<void, std::string> check_access(const AccessTable& table, std::string_view window, std::string_view key,
                                              PageOrigin origin) {
  if (auto it = table.allowed.find(key); it != table.allowed.end()) {
    const bool granted = std::ranges::find(it->second, window) != it->second.end();
    if (granted && origin == PageOrigin::Bundle) return {};
    return std::unexpected(not_allowed(key));
  }
  if (key.starts_with(plugin_prefix)) {
    std::string_view rest = key.substr(plugin_prefix.size());
    // "plugin:event|listen" gives "event"; without a '|', find returns npos and all of the rest is
    // the facility.
    const std::string_view facility = rest.substr(0, rest.find('|'));
    if (table.facilities.contains(facility)) return std::unexpected(not_allowed(key));
    return std::unexpected("plugin " + std::string(facility) + " not found");
  }
  if (table.commands.contains(key)) return std::unexpected(not_allowed(key));
  return std::unexpected("Command " + std::string(key) + " not found");
}

}  // namespace kestu::platform::shell
