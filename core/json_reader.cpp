/*
 * Turns JSON text into a value tree and reads typed values and records out of it, with a finished
 * message for each mismatch. parse_json feeds the library's parse events to a StrictBuilder, which
 * attaches each value to the innermost open container and stops at the first refusal. The readers
 * then work on the finished tree without changing it. JsonRecord holds only a pointer into that
 * tree, so the tree must outlive the record and the pointers it gives out.
 */
#include "core/json_reader.h"

#include "core/json_writer.h"

#include <fmt/format.h>

#include <cmath>

namespace kestu::core {

namespace {

// Builds the value tree from nlohmann's parse events, refusing duplicate
// members and deep nesting as they come. Containers are reached through a stack
// of pointers; a container's address stays put while it is open, because its
// parent gets no new element until it is closed.
class StrictBuilder {
 public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  bool null() { return place(JsonValue(nullptr)); }
  bool boolean(bool b) { return place(JsonValue(b)); }
  bool number_integer(number_integer_t n) { return place(JsonValue(n)); }
  bool number_unsigned(number_unsigned_t n) { return place(JsonValue(n)); }
  // Integers too wide for 64 bits also arrive here, because nlohmann falls back to a double:
  // 18446744073709551616 becomes a floating point value, which json_int later refuses as an
  // invalid type.
  bool number_float(number_float_t x, const string_t& text) {
    if (!std::isfinite(x)) return fail(fmt::format("number out of range: {}", text));
    return place(JsonValue(x));
  }
  bool string(string_t& s) { return place(JsonValue(std::move(s))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  // The ignored argument is an element count, which JSON text cannot give in advance.
  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The open object already holds its earlier members, so in {"a":1,"a":2} the second name is
  // refused before its value is read. Without this check emplace in put() would silently keep the
  // first value.
  bool key(string_t& name) {
    if (stack_.back()->contains(name)) return fail(fmt::format("duplicate field `{}`", name));
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's texts start with "[json.exception.parse_error.101] ".
    std::string_view what = ex.what();
    // Matches only the part shared by the library's exceptions, so other kinds than parse_error
    // lose their prefix too. A text of another shape is kept whole.
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }

  JsonValue take_root() && { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Returning false from an event makes sax_parse stop and return false. The first message wins,
  // so a later report cannot hide the cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Stores a finished value or a still empty container where it belongs: as the root when nothing
  // is open, at the end of an open array, or under key_ in an open object. The address returned is
  // that of the stored element, which open() needs to fill it in place.
  JsonValue* put(JsonValue&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // key_ is used up here, so an object opened as this member's value can use it for its own
    // names.
    auto [it, inserted] = top.emplace(std::move(key_), std::move(v));
    (void)inserted;  // duplicates were refused in key()
    return &it.value();
  }

  bool place(JsonValue&& v) {
    put(std::move(v));
    return true;
  }

  bool open(JsonValue&& container) {
    // The size counts containers already open: with 127 open the 128th is accepted, with 128 open
    // the next is refused.
    if (stack_.size() >= kJsonMaxDepth) {
      return fail(fmt::format("nested deeper than {} levels of arrays and objects", kJsonMaxDepth));
    }
    // put() runs before the push, while the parent is still on top of the stack; the other order
    // would attach the container to itself.
    stack_.push_back(put(std::move(container)));
    return true;
  }

  // Popping is enough, since the container has been in its parent since it was opened.
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonValue root_;
  // Open containers, innermost last. The pointers lead into root_, so the builder must not be
  // copied or moved during a parse.
  std::vector<JsonValue*> stack_;
  std::string key_;
  // Empty means that nothing has failed yet.
  std::string error_;
};

// Keeps a whole double recognizable as one: "3" becomes "3.0", while "1e+30", "inf" and "nan"
// already contain a listed character and stay as they are.
std::string float_text(double x) {
  std::string s = fmt::format("{}", x);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = JsonValue::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                 /*strict=*/true);
  if (!ok) {
    std::string error = builder.error();
    if (error.empty()) error = "the text is not JSON";
    return std::unexpected(std::move(error));
  }
  // Moves the tree out only after success; on failure the half-built tree is dropped with the
  // builder.
  return std::move(builder).take_root();
}

std::string json_unexpected(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case JsonValue::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case JsonValue::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case JsonValue::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case JsonValue::value_t::string: {
      std::string out = "string ";
      append_json_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    default:
      return "a value that is not JSON";
  }
}

std::string json_invalid_type(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_unexpected(value), expected);
}

// For a value of the right kind but out of range: 300 read as u8 gives "invalid value: integer
// `300`, expected u8".
std::string json_detail::invalid_integer(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_unexpected(value), expected);
}

std::expected<bool, std::string> json_bool(const JsonValue& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(json_invalid_type(value, "a boolean"));
}

std::expected<std::string, std::string> json_string(const JsonValue& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(json_invalid_type(value, "a string"));
}

// Integers are accepted and converted, so 5 reads as 5.0; beyond 2^53 the conversion may round.
std::expected<double, std::string> json_f64(const JsonValue& value) {
  if (value.is_number()) return value.get<double>();
  return std::unexpected(json_invalid_type(value, "f64"));
}

std::string json_one_of(std::span<const std::string_view> words) {
  switch (words.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", words[0]);
    case 2:
      return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        fmt::format_to(std::back_inserter(out), "`{}`", words[i]);
      }
      return out;
    }
  }
}

// Compares exactly, case included, and the first match wins. Callers depend on the order of
// `words`, because the answer is a position in it.
std::expected<std::size_t, std::string> json_word(const JsonValue& value, std::span<const std::string_view> words) {
  if (!value.is_string()) return std::unexpected(json_invalid_type(value, "a variant word"));
  const auto& word = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", word, json_one_of(words)));
}

// Only an array that is too long is refused here. With three fields, four elements fail at once,
// while two elements open and leave index 2 absent for get() to report.
std::expected<JsonRecord, std::string> JsonRecord::open(const JsonValue& value, std::string_view expected,
                                                        std::span<const std::string_view> fields) {
  if (value.is_object()) return JsonRecord(value, expected, fields);
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return JsonRecord(value, expected, fields);
  }
  return std::unexpected(json_invalid_type(value, expected));
}

// For an object, `index` goes into fields_ unchecked, so it must be below the number of fields.
const JsonValue* JsonRecord::get(std::size_t index) const {
  if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
  auto it = value_->find(fields_[index]);
  return it == value_->end() ? nullptr : &*it;
}

std::expected<std::reference_wrapper<const JsonValue>, std::string> JsonRecord::require(std::size_t index) const {
  if (const JsonValue* v = get(index)) return std::cref(*v);
  return std::unexpected(missing(index));
}

// Only words the message and does not test for absence. An array reports its length, since its
// elements have no names: [7] for a two-field record says "invalid length 1" and "with 2
// elements".
std::string JsonRecord::missing(std::size_t index) const {
  if (value_->is_array()) {
    return fmt::format("invalid length {}, expected {} with {} elements", value_->size(), expected_, fields_.size());
  }
  return fmt::format("missing field `{}`", fields_[index]);
}

}  // namespace kestu::core
