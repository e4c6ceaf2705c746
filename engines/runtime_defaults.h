// The runtime versions a version manager names as the user's default. The
// system engine keeps them like the newest version and never offers them:
// removing the default breaks the command the manager provides.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// The installed name a version text names: the name equal to it, else the
// newest (version order) of the names that begin with the text followed by
// ".", so "3.12" names 3.12.4 over 3.12.1 and never 3.1.0. None when no name
// matches or the text is empty. Pure.
std::optional<std::string> installed_match(std::string_view text, std::span<const std::string> installed);

// The names among `installed` (the version folders a rule found) that the
// version manager of the rule `rule_id` names as the user's default:
// - "pyenv-versions": each line of ~/.pyenv/version names one version (its
//   first word; empty lines, "#" comments and "system" name none);
// - "nvm-versions": ~/.nvm/alias/default holds an exact version ("v18.19.0"),
//   a prefix ("18", "v18.19") meaning the newest installed match, "node" or
//   "stable" meaning the newest installed, or the name of another alias under
//   ~/.nvm/alias ("lts/*", "lts/iron"), followed to the version it holds.
// Other rules have no default. A file that is absent, unreadable, not a
// regular file or over 64 KiB, and a text naming nothing installed, give
// nothing. Reads at most a few small files under `home`. Any thread.
std::vector<std::string> default_versions(std::string_view rule_id, const fs::path& home,
                                          std::span<const std::string> installed);

}  // namespace kestu::engines
