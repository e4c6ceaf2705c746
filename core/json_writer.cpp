#include "core/json_writer.h"

#include <fmt/format.h>

namespace kestu::core {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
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
  levels_.push_back(true);
}

void JsonWriter::close(char c) {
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
  fmt::format_to(std::back_inserter(out_), "{}", n);
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", n);
  return *this;
}

namespace {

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
