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
  std::vector<std::size_t> open;
  std::size_t base = 0;
  std::size_t depth = 0;
  bool line_start = true;
  bool in_header = false;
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
    out.push_back(c);
    if (c == '\n') {
      in_header = false;
      if (open.empty()) depth = base;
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
    } else if (c == '.') {
      ++depth;
    } else if (c == '[' || c == '{') {
      open.push_back(depth);
      ++depth;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        depth = open.back();
        open.pop_back();
      }
    } else if (c == ',') {
      if (!open.empty()) depth = open.back() + 1;
    }
    if (depth > kMaxDepth) return std::nullopt;
    line_start = false;
    ++i;
  }
  return out;
}

}  // namespace kestu::rules::manifest
