// What a TOML manifest must pass before the TOML reader sees it, judged from
// its text alone, and the reading itself.
//
// The TOML reader builds and walks nested tables recursively. It refuses
// arrays and inline tables nested more than 256 deep, but not long dotted
// keys: "a.a.a..." repeated some hundred thousand times (well under the
// manifest size cap) exhausts a worker thread's stack. And the reader of
// Debian 12 (toml++ 3.3.0) runs into undefined behaviour on a byte above 0x7F
// outside strings and comments ("é = 1", "[é]", a stray combining mark), and
// wherever it asks whether such a letter is white space: after a backslash in
// a multi-line basic string, and in what it looks ahead at after a bare value.
// Text it would meet so is refused, or, for a line-ending backslash (valid
// TOML), handed over in the equivalent form without it.
#include "rules/manifests_readers.h"

#include <string>
#include <vector>

namespace kestu::rules::manifest {

namespace {

constexpr auto kNpos = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A line break at `i`: "\n", or "\r\n". Answers its length, 0 for none.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '\n') return 1;
  if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') return 2;
  return 0;
}

// Copies the string that starts at `i` (a basic or literal string, single- or
// multi-line) to `out` and answers the position just after it; the end of the
// text when it is not closed. A single-line string also ends at a line break,
// where the reader will refuse it anyway. In a multi-line basic string a
// line-ending backslash is left out together with the white space and line
// breaks it trims, which reads the same: the reader then never meets one
// (when the next line starts with a letter above ASCII, Debian 12's reader
// runs into undefined behaviour). None when the string holds what the reader
// cannot take safely: a backslash followed by a byte above 0x7F, or by white
// space that does not end the line; and a trim that would join quotes into a
// closing delimiter.
std::optional<std::size_t> copy_string(std::string_view text, std::size_t i, std::string& out) {
  const char quote = text[i];
  const bool basic = quote == '"';
  const std::string delimiter(3, quote);
  const bool multi = text.substr(i, 3) == delimiter;
  const std::size_t open = multi ? 3 : 1;
  out.append(text.substr(i, open));
  i += open;
  while (i < text.size()) {
    const char c = text[i];
    if (basic && c == '\\') {
      if (i + 1 >= text.size()) break;
      const char next = text[i + 1];
      if (is_high(next)) return std::nullopt;
      if (multi && (is_blank(next) || next == '\r' || next == '\n')) {
        std::size_t j = i + 1;
        while (j < text.size() && is_blank(text[j])) ++j;
        if (line_break_at(text, j) == 0) return std::nullopt;
        for (;;) {
          if (j < text.size() && is_blank(text[j])) {
            ++j;
          } else if (const std::size_t n = line_break_at(text, j); n > 0) {
            j += n;
          } else {
            break;
          }
        }
        if (j < text.size() && text[j] == '"' && out.ends_with('"')) return std::nullopt;
        i = j;
        continue;
      }
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == quote) {
      if (!multi) {
        out.push_back(c);
        return i + 1;
      }
      if (text.substr(i, 3) == delimiter) {
        std::size_t end = i + 3;
        // Up to two further quotes still belong to the content.
        for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
        out.append(text.substr(i, end - i));
        return end;
      }
    } else if (c == '\n' && !multi) {
      return i;
    }
    out.push_back(c);
    ++i;
  }
  out.append(text.substr(i));
  return text.size();
}

// Whether a string may start after `before`, the last character outside white
// space and comments: at the start of a line, after "=", "[", "{", "," or ".".
// Anywhere else (right after a bare value, "a = 1'x'") the reader does not
// take the quote for a string, while this scan would.
bool string_may_start_after(char before) {
  return before == '\n' || before == '=' || before == '[' || before == '{' || before == ',' || before == '.';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a bare value (a number, a boolean, a date or a time) stops: white
// space, a line break, a comment, ",", "]" or "}", and the starts of strings,
// arrays and inline tables, none of which may follow one directly.
bool stops_bare_value(char c) {
  return is_blank(c) || c == '\r' || c == '\n' || c == '#' || c == ',' || c == ']' || c == '}' || c == '"' ||
         c == '\'' || c == '[' || c == '{';
}

// A local date, "1979-05-27": the first part of a date-time whose time may
// follow after one space.
bool is_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(s[i])) return false;
  return true;
}

// The end of the bare value that starts at `i`, when only what may follow one
// follows it: white space, then a comment, ",", "]", "}", a line break or the
// end of the text. None otherwise: "a = 1.\"x\"" and "a = 1{...}" lead Debian
// 12's reader, looking ahead after the value, into undefined behaviour.
std::optional<std::size_t> bare_value_end(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size() && !stops_bare_value(text[end])) ++end;
  if (is_date(text.substr(i, end - i)) && end + 1 < text.size() && text[end] == ' ' && is_digit(text[end + 1])) {
    end += 1;  // "1979-05-27 07:32:00Z"
    while (end < text.size() && !stops_bare_value(text[end])) ++end;
  }
  std::size_t next = end;
  while (next < text.size() && is_blank(text[next])) ++next;
  if (next == text.size()) return end;
  const char c = text[next];
  if (c == '#' || c == ',' || c == ']' || c == '}' || c == '\n' || c == '\r') return end;
  return std::nullopt;
}

}  // namespace

std::optional<toml::table> parse_manifest_toml(std::string_view text) {
  auto readable = toml_text_for_reader(text);
  if (!readable) return std::nullopt;
  try {
    return toml::parse(*readable);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool toml_safe_to_parse(std::string_view text) { return toml_text_for_reader(text).has_value(); }

std::optional<std::string> toml_text_for_reader(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  out.reserve(text.size());
  // Depth: an upper bound, linear in the real depth: each "." outside strings and
  // comments and each opening bracket or brace counts one level; a closing one
  // and a "," inside brackets return to the level where the enclosing one
  // opened; a line break outside brackets returns to the current table
  // header's level.
  constexpr std::size_t kMaxDepth = 128;
  struct Open {
    std::size_t depth;
    bool array;  // "[", else "{"
  };
  std::vector<Open> open;
  std::size_t base = 0;
  std::size_t depth = 0;
  bool line_start = true;
  bool in_header = false;
  // A value may start here: after "=", and after "[" or "," in an array.
  bool value_next = false;
  char before = '\n';  // the last character outside white space, strings' insides and comments
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      if (!string_may_start_after(before)) return std::nullopt;
      auto end = copy_string(text, i, out);
      if (!end) return std::nullopt;
      i = *end;
      line_start = false;
      value_next = false;
      before = c;
      continue;
    }
    if (c == '#') {
      const std::size_t end = text.find('\n', i);
      out.append(text.substr(i, end == kNpos ? kNpos : end - i));
      if (end == kNpos) break;
      i = end;
      continue;
    }
    if (value_next && !stops_bare_value(c)) {
      const auto end = bare_value_end(text, i);
      if (!end) return std::nullopt;
      const std::string_view value = text.substr(i, *end - i);
      for (const char b : value)
        if (is_high(b)) return std::nullopt;
      out.append(value);
      before = value.back();
      line_start = false;
      value_next = false;
      i = *end;
      continue;
    }
    out.push_back(c);
    if (c == '\n') {
      in_header = false;
      if (open.empty()) {
        depth = base;
        value_next = false;
      }
      line_start = true;
      before = '\n';
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (is_high(c)) return std::nullopt;
    before = c;
    value_next = false;
    if (in_header) {
      if (c == '.') {
        ++depth;
      } else if (c == ']') {
        in_header = false;
        base = depth;
      }
    } else if (c == '[' && line_start && open.empty()) {
      in_header = true;  // "[a.b]" or "[[a.b]]"
      depth = 1;
    } else if (c == '=') {
      value_next = true;
    } else if (c == '.') {
      ++depth;
    } else if (c == '[' || c == '{') {
      open.push_back({depth, c == '['});
      ++depth;
      value_next = c == '[';
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        depth = open.back().depth;
        open.pop_back();
      }
    } else if (c == ',') {
      if (!open.empty()) {
        depth = open.back().depth + 1;
        value_next = open.back().array;
      }
    }
    if (depth > kMaxDepth) return std::nullopt;
    line_start = false;
    ++i;
  }
  return out;
}

}  // namespace kestu::rules::manifest
