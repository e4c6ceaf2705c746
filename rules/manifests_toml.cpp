// What a TOML manifest must pass before the TOML reader sees it, judged from
// its text alone, and the reading itself.
//
// The TOML reader builds and walks nested tables recursively. It refuses
// arrays and inline tables nested more than 256 deep, but not long dotted
// keys: "a.a.a..." repeated some hundred thousand times (well under the
// manifest size cap) exhausts a worker thread's stack. And the reader of
// Debian 12 (toml++ 3.3.0) runs into undefined behaviour on a byte above 0x7F
// outside strings and comments ("é = 1", "[é]", a stray combining mark);
// such text is not TOML in the first place.
#include "rules/manifests_readers.h"

#include <vector>

namespace kestu::rules::manifest {

namespace {

constexpr auto kNpos = std::string_view::npos;

// Position just after the string that starts at `i` (a basic or literal
// string, single- or multi-line); the end of the text when it is not closed.
// A single-line string also ends at a line break, where the reader will
// refuse it anyway.
std::size_t skip_string(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const bool basic = quote == '"';
  const bool multi = text.substr(i, 3) == std::string(3, quote);
  i += multi ? 3 : 1;
  while (i < text.size()) {
    char c = text[i];
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (!multi) return i + 1;
      if (text.substr(i, 3) == std::string(3, quote)) {
        i += 3;
        // Up to two further quotes still belong to the content.
        for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
        return i;
      }
    } else if (c == '\n' && !multi) {
      return i;
    }
    ++i;
  }
  return text.size();
}

}  // namespace

std::optional<toml::table> parse_manifest_toml(std::string_view text) {
  if (!toml_safe_to_parse(text)) return std::nullopt;
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool toml_safe_to_parse(std::string_view text) {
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
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_string(text, i);
      line_start = false;
      continue;
    }
    if (c == '#') {
      i = text.find('\n', i);
      if (i == kNpos) break;
      continue;
    }
    if (c == '\n') {
      in_header = false;
      if (open.empty()) depth = base;
      line_start = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) return false;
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
    if (depth > kMaxDepth) return false;
    line_start = false;
    ++i;
  }
  return true;
}

}  // namespace kestu::rules::manifest
