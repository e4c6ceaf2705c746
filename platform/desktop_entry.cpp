#include "platform/desktop_entry.h"

#include "platform/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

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

// ---- what a launch starts

// The text quoted for the shell-like split of a command line.
std::string shell_quoted(std::string_view text) {
  gchar* quoted = g_shell_quote(std::string(text).c_str());
  std::string out(quoted);
  g_free(quoted);
  return out;
}

// The Exec value with its field codes expanded as a launcher expands them
// when it opens no files: "%" and the character after it, wherever they
// stand (a "%" at the very end stays).
std::string expand_field_codes(std::string_view exec, const DesktopEntry& entry, std::string_view entry_file) {
  std::string out;
  out.reserve(exec.size());
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      out.push_back(exec[i]);
      continue;
    }
    switch (exec[++i]) {
      case '%':
        out.push_back('%');
        break;
      case 'i':
        if (const auto icon = entry.string("Icon")) out += "--icon " + shell_quoted(*icon);
        break;
      case 'c':
        if (const auto name = entry.string("Name")) out += shell_quoted(*name);
        break;
      case 'k':
        out += shell_quoted(entry_file);
        break;
      default:  // the files and URLs (none here), the codes no longer used, unknown ones
        break;
    }
  }
  return out;
}

// The words of a command line split as a shell would; none when it does not
// split (an open quote, no words).
std::optional<std::vector<std::string>> shell_words(const std::string& line) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

bool is_env_program(std::string_view word) { return word == "env" || word == "/usr/bin/env" || word == "/bin/env"; }

// env's options (GNU coreutils), and what each means for the program it
// starts.
enum class EnvValue : std::uint8_t { none, required, optional };
enum class EnvEffect : std::uint8_t { nothing, chdir, null_lines, own_split, no_program };

struct EnvOption {
  std::string_view long_name;
  char short_name;  // '\0': long only
  EnvValue value;
  EnvEffect effect;
};

constexpr std::array<EnvOption, 12> env_options{{
    {"ignore-environment", 'i', EnvValue::none, EnvEffect::nothing},
    {"null", '0', EnvValue::none, EnvEffect::null_lines},
    {"unset", 'u', EnvValue::required, EnvEffect::nothing},
    {"chdir", 'C', EnvValue::required, EnvEffect::chdir},
    {"default-signal", '\0', EnvValue::optional, EnvEffect::nothing},
    {"ignore-signal", '\0', EnvValue::optional, EnvEffect::nothing},
    {"block-signal", '\0', EnvValue::optional, EnvEffect::nothing},
    {"list-signal-handling", '\0', EnvValue::none, EnvEffect::nothing},
    {"debug", 'v', EnvValue::none, EnvEffect::nothing},
    {"split-string", 'S', EnvValue::required, EnvEffect::own_split},
    {"help", '\0', EnvValue::none, EnvEffect::no_program},
    {"version", '\0', EnvValue::none, EnvEffect::no_program},
}};

// The long option a name gives: the one of exactly that name, else the only
// one that starts with it; none when no option or several do.
const EnvOption* env_long_option(std::string_view name) {
  const EnvOption* only = nullptr;
  std::size_t starting = 0;
  for (const EnvOption& option : env_options) {
    if (option.long_name == name) return &option;
    if (option.long_name.starts_with(name)) {
      only = &option;
      ++starting;
    }
  }
  return starting == 1 ? only : nullptr;
}

const EnvOption* env_short_option(char name) {
  for (const EnvOption& option : env_options) {
    if (option.short_name != '\0' && option.short_name == name) return &option;
  }
  return nullptr;
}

// What env's options asked for.
struct EnvOptions {
  std::optional<std::string> chdir;  // the last -C
  bool null_lines = false;
};

// Takes one option with its value; false when env starts nothing with it or
// the program cannot be read after it.
bool take_env_option(const EnvOption& option, std::optional<std::string_view> value, EnvOptions& out) {
  switch (option.effect) {
    case EnvEffect::nothing:
      return true;
    case EnvEffect::chdir:
      out.chdir = std::string(value.value_or(""));
      return true;
    case EnvEffect::null_lines:
      out.null_lines = true;
      return true;
    case EnvEffect::own_split:
    case EnvEffect::no_program:
      return false;
  }
  return false;
}

// Reads env's options from words[at], as its option parser does (they stop at
// "--", which is taken, and at the first word that is no option, a lone "-"
// among them). The index of the word after them; none when env refuses one.
std::optional<std::size_t> read_env_options(const std::vector<std::string>& words, std::size_t at, EnvOptions& out) {
  while (at < words.size()) {
    const std::string& word = words[at];
    if (word == "--") return at + 1;
    if (word.size() < 2 || word.front() != '-') return at;
    ++at;
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      const std::string_view name = std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2);
      const EnvOption* option = env_long_option(name);
      if (option == nullptr) return std::nullopt;
      std::optional<std::string_view> value;
      if (equals != std::string::npos) {
        if (option->value == EnvValue::none) return std::nullopt;
        value = std::string_view(word).substr(equals + 1);
      } else if (option->value == EnvValue::required) {
        if (at == words.size()) return std::nullopt;
        value = words[at++];
      }
      if (!take_env_option(*option, value, out)) return std::nullopt;
      continue;
    }
    // Short options, several in one word; one that takes a value takes the
    // rest of the word, or else the next word.
    for (std::size_t k = 1; k < word.size(); ++k) {
      const EnvOption* option = env_short_option(word[k]);
      if (option == nullptr) return std::nullopt;
      std::optional<std::string_view> value;
      if (option->value == EnvValue::required) {
        if (k + 1 < word.size()) {
          value = std::string_view(word).substr(k + 1);
        } else if (at < words.size()) {
          value = words[at++];
        } else {
          return std::nullopt;
        }
      }
      if (!take_env_option(*option, value, out)) return std::nullopt;
      if (value) break;
    }
  }
  return at;
}

// `path` as seen from the working folder: a path from the root as it stands,
// else joined to the folder; none when the folder is not known.
std::optional<std::string> from_folder(const std::optional<std::string>& folder, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  if (!folder) return std::nullopt;
  std::string joined = *folder;
  if (!joined.ends_with('/')) joined.push_back('/');
  joined += path;
  return joined;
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

std::optional<std::string> exec_program(const DesktopEntry& entry, std::string_view entry_file) {
  const auto exec = entry.string("Exec");
  if (!exec) return std::nullopt;
  const auto words = shell_words(expand_field_codes(*exec, entry, entry_file));
  if (!words) return std::nullopt;
  // The launcher starts the program in the entry's working folder.
  std::optional<std::string> folder = entry.string("Path");
  if (folder && !folder->starts_with('/')) folder.reset();

  std::size_t at = 0;
  while (at < words->size() && is_env_program((*words)[at])) {
    EnvOptions options;
    const auto after = read_env_options(*words, at + 1, options);
    if (!after) return std::nullopt;
    at = *after;
    if (at < words->size() && (*words)[at] == "-") ++at;
    while (at < words->size() && (*words)[at].find('=') != std::string::npos) ++at;
    // Alone, env prints the environment; with -0 it refuses a program.
    if (at == words->size() || options.null_lines) return std::nullopt;
    if (options.chdir) folder = from_folder(folder, *options.chdir);
  }
  if (at == words->size() || (*words)[at].empty()) return std::nullopt;
  const std::string& program = (*words)[at];
  if (program.find('/') == std::string::npos) return program;
  return from_folder(folder, program);
}

}  // namespace kestu::platform
