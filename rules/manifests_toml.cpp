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
// It also takes for granted, without checking, that a key starts inside a
// header's brackets and that a value starts where an array's next value is
// due, and it decides what a bare value is by scanning ahead over its
// characters. So bare values are held to the shapes TOML gives them, read by
// a grammar of their own; where a key or a value must start, one does. Text
// the reader would meet otherwise is refused, or, for a line-ending backslash
// (valid TOML), handed over in the equivalent form without it.
#include "rules/manifests_readers.h"

#include <string>
#include <vector>

namespace kestu::rules::manifest {

namespace {

constexpr auto kNpos = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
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
// breaks it trims, which reads the same, unless the trim ends at a quote: the
// reader then never trims up to a letter (when the next line starts with a
// letter above ASCII, Debian 12's reader runs into undefined behaviour). None
// when the string holds what the reader cannot take safely: a backslash
// followed by a byte above 0x7F, or by white space that does not end the line.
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
        // Where the trim ends at a quote, the backslash and what it trims go
        // over as they stand: left out, they could join the quotes before and
        // after them into a closing delimiter ("x""\ + line break + "y"), and
        // the reader, its trim ended by a quote, never asks about a letter.
        if (j < text.size() && text[j] == '"') out.append(text.substr(i, j - i));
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

// Where a bare value (a number, a boolean, a date or a time) may start: not at
// white space, a line break, a comment, ",", "]" or "}", nor at the start of a
// string, an array or an inline table.
bool stops_bare_value(char c) {
  return is_blank(c) || c == '\r' || c == '\n' || c == '#' || c == ',' || c == ']' || c == '}' || c == '"' ||
         c == '\'' || c == '[' || c == '{';
}

// TOML's bare values as a grammar, one pattern per rule of the format. A
// pattern answers where its match starting at `at` ends, or none.
using PatternEnd = std::optional<std::size_t>;

constexpr std::string_view kDecimalDigits = "0123456789";

constexpr auto literal(std::string_view t) {
  return [t](std::string_view s, std::size_t at) -> PatternEnd {
    return s.substr(at).starts_with(t) ? PatternEnd(at + t.size()) : std::nullopt;
  };
}

constexpr auto one_of(std::string_view set) {
  return [set](std::string_view s, std::size_t at) -> PatternEnd {
    return at < s.size() && set.contains(s[at]) ? PatternEnd(at + 1) : std::nullopt;
  };
}

// Exactly `count` decimal digits.
constexpr auto digits(std::size_t count) {
  return [count](std::string_view s, std::size_t at) -> PatternEnd {
    for (std::size_t i = 0; i < count; ++i)
      if (at + i >= s.size() || !kDecimalDigits.contains(s[at + i])) return std::nullopt;
    return at + count;
  };
}

// One or more digits of `set`; with `underscores`, a single "_" may stand
// between two of them ("1_000").
constexpr auto digit_run(std::string_view set, bool underscores = true) {
  return [set, underscores](std::string_view s, std::size_t at) -> PatternEnd {
    if (at >= s.size() || !set.contains(s[at])) return std::nullopt;
    std::size_t end = at + 1;
    for (;;) {
      const std::size_t next = underscores && end < s.size() && s[end] == '_' ? end + 1 : end;
      if (next >= s.size() || !set.contains(s[next])) return end;
      end = next + 1;
    }
  };
}

constexpr auto maybe(auto pattern) {
  return [pattern](std::string_view s, std::size_t at) -> PatternEnd { return pattern(s, at).value_or(at); };
}

constexpr auto sequence(auto... patterns) {
  return [patterns...](std::string_view s, std::size_t at) -> PatternEnd {
    PatternEnd end = at;
    ((end = end ? patterns(s, *end) : std::nullopt), ...);
    return end;
  };
}

// The longest match of any of the patterns.
constexpr auto either(auto... patterns) {
  return [patterns...](std::string_view s, std::size_t at) -> PatternEnd {
    PatternEnd longest;
    for (const PatternEnd end : {patterns(s, at)...})
      if (end && (!longest || *end > *longest)) longest = end;
    return longest;
  };
}

constexpr auto kSign = one_of("+-");
// "0", or a digit from 1 to 9 followed by digits and single underscores
constexpr auto kUnsignedDecimal = either(
    literal("0"), sequence(one_of("123456789"), maybe(sequence(maybe(literal("_")), digit_run(kDecimalDigits)))));
constexpr auto kDecimal = sequence(maybe(kSign), kUnsignedDecimal);
constexpr auto kInteger =
    either(kDecimal, sequence(literal("0x"), digit_run("0123456789abcdefABCDEF")),
           sequence(literal("0o"), digit_run("01234567")), sequence(literal("0b"), digit_run("01")));
constexpr auto kExponent = sequence(one_of("eE"), maybe(kSign), digit_run(kDecimalDigits));
constexpr auto kFloat =
    either(sequence(kDecimal, literal("."), digit_run(kDecimalDigits), maybe(kExponent)), sequence(kDecimal, kExponent),
           sequence(maybe(kSign), either(literal("inf"), literal("nan"))));
constexpr auto kBoolean = either(literal("true"), literal("false"));
constexpr auto kDate = sequence(digits(4), literal("-"), digits(2), literal("-"), digits(2));
constexpr auto kTime = sequence(digits(2), literal(":"), digits(2), literal(":"), digits(2),
                                maybe(sequence(literal("."), digit_run(kDecimalDigits, false))));
constexpr auto kOffset = either(one_of("Zz"), sequence(kSign, digits(2), literal(":"), digits(2)));
// The date and the time joined by "T", "t" or one space.
constexpr auto kDateTime = sequence(kDate, one_of("Tt "), kTime, maybe(kOffset));
constexpr auto kBareValue = either(kInteger, kFloat, kBoolean, kDate, kTime, kDateTime);

// The end of the bare value that starts at `i`, when it has one of the shapes
// TOML gives a value and only what may follow one follows it: white space,
// then a comment, ",", "]", "}", a line break or the end of the text. None
// otherwise: the reader, looking ahead after the value, runs into undefined
// behaviour on such text ("a = 1.\"x\"", "a = 1{...}"), and it takes a date, a
// space and a digit for the start of a date-time and reads on past whatever
// ends it ("a = 1979-05-27 0,").
std::optional<std::size_t> bare_value_end(std::string_view text, std::size_t i) {
  const PatternEnd end = kBareValue(text, i);
  if (!end) return std::nullopt;
  std::size_t next = *end;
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
  std::size_t header_at = 0;  // where the current header's "[" stands
  // What must stand next, past white space. The reader takes it for granted
  // that a value starts where it reads an array's next value, and that a key
  // starts inside a header's brackets.
  enum class Next {
    kAnything,
    kValue,  // after "=", and after "[" or "," in an array, where the array's "]" may stand instead
    kKey,    // inside a header's "[" or "[[", and after "{" or "," in an inline table, where "}" may stand instead
  };
  Next next = Next::kAnything;
  const auto in_array = [&] { return !open.empty() && open.back().array; };
  const auto in_inline_table = [&] { return !open.empty() && !open.back().array; };
  // Line breaks and comments may come first where anything, or an array's
  // next value, may come.
  const auto may_wait = [&] { return next == Next::kAnything || (next == Next::kValue && in_array()); };
  // Whether `c` (outside strings and comments, not white space, not the start
  // of a bare value where one is due) may stand where it stands.
  const auto fits = [&](std::size_t at, char c) {
    switch (next) {
      case Next::kValue:
        return c == '[' || c == '{' || (c == ']' && in_array());
      case Next::kKey:
        return is_bare_key_char(c) || (c == '}' && in_inline_table()) || (c == '[' && in_header && at == header_at + 1);
      case Next::kAnything:
        break;
    }
    return true;
  };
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
      next = Next::kAnything;
      before = c;
      continue;
    }
    if (c == '#') {
      if (!may_wait()) return std::nullopt;
      const std::size_t end = text.find('\n', i);
      out.append(text.substr(i, end == kNpos ? kNpos : end - i));
      if (end == kNpos) break;
      i = end;
      continue;
    }
    if (next == Next::kValue && !stops_bare_value(c)) {
      const auto end = bare_value_end(text, i);
      if (!end) return std::nullopt;
      const std::string_view value = text.substr(i, *end - i);
      out.append(value);
      before = value.back();
      line_start = false;
      next = Next::kAnything;
      i = *end;
      continue;
    }
    out.push_back(c);
    if (c == '\n' || c == '\r') {
      if (!may_wait()) return std::nullopt;
      if (c == '\n') {
        in_header = false;
        if (open.empty()) depth = base;
        line_start = true;
        before = '\n';
      }
      ++i;
      continue;
    }
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (is_high(c) || !fits(i, c)) return std::nullopt;
    next = Next::kAnything;
    before = c;
    if (in_header) {
      if (c == '.') {
        ++depth;
      } else if (c == ']') {
        in_header = false;
        base = depth;
      } else if (c == '[' && i == header_at + 1) {
        next = Next::kKey;  // "[[a.b]]"
      }
    } else if (c == '[' && line_start && open.empty()) {
      in_header = true;  // "[a.b]" or "[[a.b]]"
      header_at = i;
      next = Next::kKey;
      depth = 1;
    } else if (c == '=') {
      next = Next::kValue;
    } else if (c == '.') {
      ++depth;
    } else if (c == '[' || c == '{') {
      open.push_back({depth, c == '['});
      ++depth;
      next = c == '[' ? Next::kValue : Next::kKey;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) {
        depth = open.back().depth;
        open.pop_back();
      }
    } else if (c == ',') {
      if (!open.empty()) {
        depth = open.back().depth + 1;
        next = open.back().array ? Next::kValue : Next::kKey;
      }
    }
    if (depth > kMaxDepth) return std::nullopt;
    line_start = false;
    ++i;
  }
  return out;
}

}  // namespace kestu::rules::manifest
