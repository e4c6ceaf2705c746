/*
 * Builds JSON by appending to one string as the calls arrive, with no tree in between. levels_
 * keeps a flag per open object or array, true until its first member, from which before_value
 * decides on commas and line breaks. A key sets after_key_, so the value that follows it gets no
 * separator. The caller keeps the nesting right: a key before each value in an object, and one
 * matching end for each begin.
 */
#include "core/json_writer.h"

#include <fmt/format.h>

#include <cstring>

namespace kestu::core {

std::size_t json_plain_run(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  // Eight bytes at a time while none of them needs a look of its own: a byte
  // below 0x20 sets its high bit in (w - 0x20..) & ~w, a byte equal to the
  // quotation mark or the backslash does so after the exclusive or.
  for (; i + 8 <= text.size(); i += 8) {
    // Copied rather than cast, since the text may start at any address. Byte order does not
    // matter: the test asks whether any byte hits, not which.
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // For 0x0A, 0x0A - 0x20 gives 0xEA, and with ~0x0A that leaves 0xE0: high bit set. Bytes from
    // 0x80 up are masked out by ~w, so UTF-8 text passes. A borrow can mark a neighbouring byte
    // too, but it starts at a real hit.
    const std::uint64_t hits =
        ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    // i stays at the start of this block; the loop below finds the exact byte, and also covers a
    // tail shorter than eight.
    if ((hits & kHighs) != 0) break;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (;;) {
    // Runs of bytes that stand as they are go in with one append each.
    const std::size_t run = json_plain_run(text);
    out.append(text.data(), run);
    // Must come before text[run] is read: here no byte is left. Empty text leaves on the first
    // pass, giving just the two quotes.
    if (run == text.size()) break;
    const auto c = static_cast<unsigned char>(text[run]);
    text.remove_prefix(run + 1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

void JsonWriter::newline_indent(size_t depth) {
  out_.push_back('\n');
  for (size_t i = 0; i < depth; ++i) out_ += indent_;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;  // a top-level value
  if (!levels_.back()) out_.push_back(',');
  levels_.back() = false;
  if (pretty_) newline_indent(levels_.size());
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  // Pushed after before_value, so that the separator goes to the enclosing level.
  levels_.push_back(true);
}

void JsonWriter::close(char c) {
  // Read before the pop. An empty pair closes on its own line, and the pop comes before the indent
  // so the bracket lines up with the outer level.
  bool empty = levels_.back();
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent(levels_.size());
  out_.push_back(c);
}

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t n) {
  before_value();
  const fmt::format_int digits(n);
  out_.append(digits.data(), digits.size());
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t n) {
  before_value();
  const fmt::format_int digits(n);
  out_.append(digits.data(), digits.size());
  return *this;
}

namespace {

// "2" has none of these characters and becomes "2.0"; "1e+20" stays. The n and a leave "nan" and
// "inf" without a suffix.
template <class F>
std::string shortest_real(F x) {
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

JsonWriter& JsonWriter::real(double x) {
  before_value();
  out_ += shortest_real(x);
  return *this;
}

JsonWriter& JsonWriter::real32(float x) {
  before_value();
  out_ += shortest_real(x);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace kestu::core
