// The per-window permission check that every call of a page passes before
// anything runs. The program hands in a resolved table (which command keys
// each window label may call); the shell looks calls up in it.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform::shell {

// Whether the calling page is a page of the program's own bundle. Pages from
// anywhere else are granted nothing.
enum class PageOrigin { Bundle, Outside };

// The resolved table. A program command is keyed by its own name
// ("scan_start"); a shell facility by "plugin:" + facility + "|" + operation
// ("plugin:event|listen").
struct AccessTable {
  // Allowed keys, each with the labels of the windows granted it (grants for
  // bundle pages only: no outside page is ever granted anything).
  std::map<std::string, std::vector<std::string>, std::less<>> allowed;
  // Program commands that exist but may be granted to no window.
  std::set<std::string, std::less<>> commands;
  // Names of the facilities that exist ("event", "window", "dialog", ...), so
  // that an operation of a known facility is refused rather than not found.
  std::set<std::string, std::less<>> facilities;
};

// The check of one call. Succeeds when `key` is allowed for `window` and the
// page is a bundle page. Otherwise fails with the shell's texts:
// "Command {key} not allowed by ACL" for a known command or an operation of a
// known facility; "plugin {facility} not found" for an unknown facility;
// "Command {key} not found" for any other key. Pure.
std::expected<void, std::string> check_access(const AccessTable& table, std::string_view window, std::string_view key,
                                              PageOrigin origin);

// The check as the shell calls it (the program may wrap check_access).
using PermissionCheck =
    std::function<std::expected<void, std::string>(std::string_view window, std::string_view key, PageOrigin origin)>;

}  // namespace kestu::platform::shell
