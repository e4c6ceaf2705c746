// Streaming JSON writers whose bytes are fixed: compact (no blanks at all) and
// indented (a line per member, the indent unit once per open level, ": "
// between name and value, an empty object or array as "{}" / "[]").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::core {

// The length of the leading run of `text` that stands in a JSON string as it
// is: up to the first quotation mark, backslash or control character below
// 0x20 (the whole length when there is none). Pure.
std::size_t json_plain_run(std::string_view text);

// Appends `text` as a JSON string: quote, backslash and the control characters
// are escaped (\b \f \n \r \t, others as \u00XX with lower-case hex); every
// other byte is copied. Pure.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  // A compact writer.
  JsonWriter() = default;
  // An indented writer with the given indent unit (e.g. two blanks).
  explicit JsonWriter(std::string indent_unit) : indent_(std::move(indent_unit)), pretty_(true) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();

  // Starts a member of the open object: separator, name, colon.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::uint64_t n);
  JsonWriter& number(std::int64_t n);
  JsonWriter& number(int n) { return number(static_cast<std::int64_t>(n)); }
  JsonWriter& number(unsigned n) { return number(static_cast<std::uint64_t>(n)); }
  // A finite number in the shortest form that reads back to the same double
  // (or, for real32, the same float); a whole number gets ".0" ("2.0").
  // Callers write null for values that are not finite.
  JsonWriter& real(double x);
  JsonWriter& real32(float x);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  // An already-encoded JSON value, written as it stands.
  JsonWriter& raw(std::string_view json);

  // Whether the innermost open object or array has no member yet.
  bool at_first() const { return levels_.empty() || levels_.back(); }
  size_t depth() const { return levels_.size(); }
  bool pretty() const { return pretty_; }

  // Room for `bytes` of text in all, so a large document is not moved to grow.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(size_t depth);
  void open(char c);
  void close(char c);

  std::string out_;
  std::string indent_;
  bool pretty_ = false;
  bool after_key_ = false;
  std::vector<bool> levels_;  // per open level: still no member
};

}  // namespace kestu::core
