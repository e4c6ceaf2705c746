// Desktop entry files (the XDG desktop entry format), read strictly: the
// untranslated keys of the "[Desktop Entry]" group and their values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestu::platform {

class DesktopEntry {
 public:
  // The entry in `text`; none when the text is not a well-formed key file:
  // a line that is neither blank, a comment ("#"), a group header
  // ("[name]", trailing blanks allowed) nor "key=value"; a key before the
  // first group; a group name holding "[", "]" or a control character; a key
  // that is empty or holds "[" or "]" other than one locale suffix
  // ("Name[de]"). Lines end at "\n" with an optional "\r"; leading blanks of a
  // line, blanks around "=" and blanks before a line's end in a header are
  // ignored. A group or key given twice: the later value wins. Pure.
  static std::optional<DesktopEntry> parse(std::string_view text);

  // The key's value as a string: the escapes "\s", "\n", "\t", "\r" and "\\"
  // replaced. None when the key is absent, the value holds another escape or a
  // lone "\" at its end, or is not valid UTF-8.
  std::optional<std::string> string(std::string_view key) const;

  // True when the key's value, blanks at its end ignored, is "true" or "1";
  // false when it is absent, "false", "0" or anything else.
  bool is_true(std::string_view key) const;

 private:
  std::unordered_map<std::string, std::string> values_;  // raw, untranslated keys only
};

// The program that launching the entry (read from the file `entry_file`)
// starts, read as a launcher runs its Exec value with no files to open:
// - the field codes expanded first ("%%" gives "%"; "%i", "%c" and "%k" the
//   icon option, the name and the entry's file, each quoted; any other code
//   nothing), then the text split into words as a shell would;
// - "env" (also /usr/bin/env or /bin/env) stepped over as env reads its
//   words: its options (-i, -u NAME, -C DIR, -v, --unset=NAME, --chdir=DIR,
//   the signal options, "--", long names shortened while they stay unique),
//   a lone "-", then the NAME=VALUE words;
// - a program path holding a "/" but not starting with one is run from the
//   working folder: Path= when it is absolute, changed by env's -C (a relative
//   one from the folder before it). "~" is not expanded.
// Returns an absolute path, or a bare name for the caller to look up in the
// program folders. None when there is no Exec, it cannot be split or names
// nothing, env refuses its words or starts nothing (an unknown or ambiguous
// option, an option without its value, -0 with a program, --help, --version,
// -S, whose text env splits by rules of its own), or a relative path has no
// known working folder. Pure.
std::optional<std::string> exec_program(const DesktopEntry& entry, std::string_view entry_file);

}  // namespace kestu::platform
