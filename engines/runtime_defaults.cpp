/*
 * Works out default versions by reading the version manager's own files under the home folder and
 * matching their text against the installed names. The rule id picks the reader: the pyenv one may
 * return several names, the nvm one follows aliases and returns at most one. Whatever is returned
 * is a name from `installed`, never raw file text.
 */
#include "engines/runtime_defaults.h"

#include "core/files.h"
#include "core/paths.h"
#include "rules/manifests.h"
#include "rules/version.h"

#include <algorithm>

namespace kestu::engines {

namespace {

constexpr std::uint64_t max_default_file_bytes = 64 * 1024;

// nvm's aliases may name one another; a longer chain is a loop.
constexpr int max_alias_steps = 8;

// Links are followed, so a version file that is a link into another folder still counts.
std::optional<std::string> read_small_file(const fs::path& path) {
  return core::read_regular_file(path, max_default_file_bytes, core::FollowLinks::Yes);
}

// The result is a view into `line`, so the text behind it must outlive it.
std::string_view first_word(std::string_view line) {
  line = rules::trim_text(line);
  const auto end = std::find_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
  return line.substr(0, static_cast<std::size_t>(end - line.begin()));
}

std::vector<std::string> pyenv_defaults(const fs::path& home, std::span<const std::string> installed) {
  std::vector<std::string> out;
  const auto text = read_small_file(home / ".pyenv/version");
  if (!text) return out;
  for (std::string_view line : rules::text_lines(*text)) {
    const std::string_view name = first_word(line);
    if (name.empty() || name.starts_with('#') || name == "system") continue;
    // A line naming nothing installed is passed over and the rest still count. Two lines that name
    // the same version give it twice.
    if (auto match = installed_match(name, installed)) out.push_back(std::move(*match));
  }
  return out;
}

// A text that names a file below the alias folder: relative, with names only.
bool is_alias_name(std::string_view text) {
  // The text comes from a file and is joined to the alias folder: an absolute path would replace
  // that folder and ".." would climb out of it. Inner slashes are fine, as in "lts/iron".
  if (text.empty() || text.starts_with('/')) return false;
  const auto parts = core::path_components(text);
  return std::none_of(parts.begin(), parts.end(), [](std::string_view part) { return part == "." || part == ".."; });
}

std::optional<std::string> nvm_version(std::string_view text, std::span<const std::string> installed) {
  if (text == "node" || text == "stable") {
    const auto newest = std::max_element(installed.begin(), installed.end(), [](const auto& a, const auto& b) {
      return rules::compare_version_names(a, b) < 0;
    });
    // With nothing installed, max_element returns the end, which must not be dereferenced.
    if (newest == installed.end()) return std::nullopt;
    return *newest;
  }
  // nvm writes versions with a leading "v" and accepts them without one.
  if (!text.empty() && text.front() >= '0' && text.front() <= '9')
    return installed_match("v" + std::string(text), installed);
  return installed_match(text, installed);
}

std::vector<std::string> nvm_defaults(const fs::path& home, std::span<const std::string> installed) {
  const fs::path aliases = home / ".nvm/alias";
  std::string alias = "default";
  for (int step = 0; step < max_alias_steps && is_alias_name(alias); ++step) {
    const auto text = read_small_file(aliases / alias);
    if (!text) return {};
    const auto lines = rules::text_lines(*text);
    if (lines.empty()) return {};
    // Copied, because the file's text is gone by the next step while the alias is still needed.
    const std::string target(first_word(lines.front()));
    if (target.empty() || target == "system") return {};
    // An installed version is tried first; only a text that matches none is taken as the next
    // alias.
    if (auto version = nvm_version(target, installed)) return {std::move(*version)};
    alias = target;
  }
  return {};
}

}  // namespace

std::optional<std::string> installed_match(std::string_view text, std::span<const std::string> installed) {
  if (text.empty()) return std::nullopt;
  if (std::find(installed.begin(), installed.end(), text) != installed.end()) return std::string(text);
  // The dot keeps "3.1" from matching "3.12.4", since the prefix looked for is "3.1.".
  const std::string prefix = std::string(text) + ".";
  std::optional<std::string> best;
  for (const auto& name : installed) {
    if (!name.starts_with(prefix)) continue;
    if (!best || rules::compare_version_names(*best, name) < 0) best = name;
  }
  return best;
}

std::vector<std::string> default_versions(std::string_view rule_id, const fs::path& home,
                                          std::span<const std::string> installed) {
  if (rule_id == "pyenv-versions") return pyenv_defaults(home, installed);
  if (rule_id == "nvm-versions") return nvm_defaults(home, installed);
  return {};
}

}  // namespace kestu::engines
