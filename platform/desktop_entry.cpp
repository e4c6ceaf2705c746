#include "platform/desktop_entry.h"

#include "platform/text.h"

#include <algorithm>

namespace kestu::platform {

namespace {

constexpr std::string_view entry_group = "Desktop Entry";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// "[name]" with only blanks after it: the name; none for any other line
// starting with "[" or for a name a group may not have.
std::optional<std::string_view> group_name(std::string_view line) {
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(close + 1);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t'; })) return std::nullopt;
  const std::string_view name = line.substr(1, close - 1);
  if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return c == '[' || is_control(c); }))
    return std::nullopt;
  return name;
}

bool is_locale_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
}

// A key as it may stand before "=": a name without "[" or "]", not starting
// or ending with a space, then at most one "[locale]". Sets `translated` when
// it has the locale part.
bool valid_key(std::string_view key, bool& translated) {
  const std::size_t open = key.find_first_of("[]");
  const std::string_view name = key.substr(0, open);
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  translated = open != std::string_view::npos;
  if (!translated) return true;
  if (key[open] != '[' || key.back() != ']' || key.size() < open + 2) return false;
  const std::string_view locale = key.substr(open + 1, key.size() - open - 2);
  return std::all_of(locale.begin(), locale.end(), is_locale_char);
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  DesktopEntry entry;
  bool in_group = false;  // a group header has been read
  bool in_entry = false;  // ... and it is the entry's own group
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_start(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto name = group_name(line);
      if (!name) return std::nullopt;
      in_group = true;
      in_entry = *name == entry_group;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || !in_group) return std::nullopt;
    const std::string_view key = trim_end(line.substr(0, equals));
    bool translated = false;
    if (!valid_key(key, translated)) return std::nullopt;
    if (in_entry && !translated) entry.values_[std::string(key)] = std::string(trim_start(line.substr(equals + 1)));
  }
  return entry;
}

std::optional<std::string> DesktopEntry::string(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  if (it == values_.end() || !is_utf8(it->second)) return std::nullopt;
  const std::string& raw = it->second;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool DesktopEntry::is_true(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  if (it == values_.end()) return false;
  const std::string_view value = trim_end(it->second);
  return value == "true" || value == "1";
}

}  // namespace kestu::platform
