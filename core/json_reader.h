// The one strict JSON reader for everything that comes from the page or from
// our own files (settings, journal, manifests, move logs, history lines, command
// arguments).
//
// parse_json() turns a text into a value tree and refuses what a lenient reader
// lets through: a member named twice in one object, nesting deeper than
// kJsonMaxDepth, anything but white space after the value, numbers that do not
// fit a double. The typed readers below then take values out of the tree with
// finished texts on a mismatch; the texts follow one fixed pattern so that
// callers can hand them on unchanged:
//
//   invalid type: string "7", expected u64
//   invalid value: integer `-1`, expected u64
//   unknown variant `blue`, expected one of `system`, `light`, `dark`
//   duplicate field `rows`
//   missing field `mode`
//   invalid length 0, expected struct ScanScope with 2 elements
//   invalid length 3, expected fewer elements in array
//
// A record (JsonRecord) is read from an object by member name, or from an array
// by position in its field order.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestu::core {

// The value tree. Object members are kept sorted by name: the order of the
// text is not kept (readers look members up by name).
using JsonValue = nlohmann::json;

// The deepest nesting of arrays and objects parse_json accepts; the top-level
// array or object is level 1.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses one JSON text. White space may surround the value; anything else after
// it, a member named twice in one object ("duplicate field `{}`"), nesting
// deeper than kJsonMaxDepth, text that is not UTF-8 inside a string or a number
// out of the double range are errors. Pure; any thread.
std::expected<JsonValue, std::string> parse_json(std::string_view text);

// How a value is named in mismatch texts: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map. Pure.
std::string json_unexpected(const JsonValue& value);

// "invalid type: {unexpected}, expected {expected}". Pure.
std::string json_invalid_type(const JsonValue& value, std::string_view expected);

// A JSON boolean.
std::expected<bool, std::string> json_bool(const JsonValue& value);

// A JSON string.
std::expected<std::string, std::string> json_string(const JsonValue& value);

// A JSON number that is finite.
std::expected<double, std::string> json_f64(const JsonValue& value);

namespace json_detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}
std::string invalid_integer(const JsonValue& value, std::string_view expected);
}  // namespace json_detail

// A JSON integer that fits T (u8 .. u64, i8 .. i64). A negative number where T
// is unsigned, or a number beyond T's range, is "invalid value: integer `{}`,
// expected u32"; a fraction or any non-number is "invalid type: ...". Pure.
template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)std::expected<T, std::string> json_int(const JsonValue& value) {
  constexpr std::string_view name = json_detail::int_name<T>();
  static_assert(!name.empty(), "json_int reads the fixed-width integers only");
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    return std::unexpected(json_detail::invalid_integer(value, name));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    } else {
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    return std::unexpected(json_detail::invalid_integer(value, name));
  }
  return std::unexpected(json_invalid_type(value, name));
}

// A JSON string that is one of `words`; answers its index. Any other word is
// "unknown variant `{}`, expected {}" listing the words in their order ("`a`",
// "`a` or `b`", "one of `a`, `b`, `c`"); a non-string is "invalid type: ...,
// expected a variant word". Pure.
std::expected<std::size_t, std::string> json_word(const JsonValue& value, std::span<const std::string_view> words);

// The accepted-words part of the unknown-variant text. Pure.
std::string json_one_of(std::span<const std::string_view> words);

// A JSON array whose elements each read with `read` (a callable from
// const JsonValue& to std::expected<T, std::string>); the first failing element
// gives the error. A non-array is "invalid type: ..., expected a sequence".
template <class F>
auto json_list(const JsonValue& value, F&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, const JsonValue&>::value_type>, std::string> {
  using T = typename std::invoke_result_t<F&, const JsonValue&>::value_type;
  if (!value.is_array()) return std::unexpected(json_invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const JsonValue& element : value) {
    auto one = read(element);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// A JSON object whose member values each read with `read`; answers the members
// in ascending byte order of their names. A non-object is "invalid type: ...,
// expected a map".
template <class F>
auto json_map(const JsonValue& value, F&& read) -> std::expected<
    std::vector<std::pair<std::string, typename std::invoke_result_t<F&, const JsonValue&>::value_type>>, std::string> {
  using T = typename std::invoke_result_t<F&, const JsonValue&>::value_type;
  if (!value.is_object()) return std::unexpected(json_invalid_type(value, "a map"));
  std::vector<std::pair<std::string, T>> out;
  out.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto one = read(it.value());
    if (!one) return std::unexpected(std::move(one.error()));
    out.emplace_back(it.key(), std::move(*one));
  }
  return out;
}

// The value, or none when it is JSON null: for optional members, where null
// counts as absent.
inline const JsonValue* json_non_null(const JsonValue* value) {
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// A record with a fixed list of fields, given either as an object (members by
// name; members the record does not know are skipped) or as an array (members
// by position, in field order; an array may stop early). The field list must
// outlive the record.
class JsonRecord {
 public:
  // `expected` names the record in texts ("struct Settings"). Any value but an
  // object or an array is "invalid type: {}, expected {expected}"; an array
  // longer than the field list is "invalid length {n}, expected fewer elements
  // in array".
  static std::expected<JsonRecord, std::string> open(const JsonValue& value, std::string_view expected,
                                                     std::span<const std::string_view> fields);

  // The value of the field at `index` of the field list; none when absent
  // (object: no member of that name; array: too short).
  const JsonValue* get(std::size_t index) const;

  // The same field's value, or the missing() text when it is absent.
  std::expected<std::reference_wrapper<const JsonValue>, std::string> require(std::size_t index) const;

  // The text for a required field that is absent: "missing field `{}`" for an
  // object, "invalid length {n}, expected {expected} with {fields} elements" for
  // an array of n elements.
  std::string missing(std::size_t index) const;

  bool positional() const { return value_->is_array(); }

 private:
  JsonRecord(const JsonValue& value, std::string_view expected, std::span<const std::string_view> fields)
      : value_(&value), expected_(expected), fields_(fields) {}

  const JsonValue* value_;
  std::string expected_;
  std::span<const std::string_view> fields_;
};

// Reads the fields of one record into their places and keeps the first
// failure; later calls do nothing once one failed:
//
//   auto done = JsonFields(*record)
//                   .required(0, entry.id, json_int<std::uint64_t>)
//                   .defaulted(1, entry.name, json_string)
//                   .optional(2, entry.note, json_string)
//                   .result();
//
// `read` is a callable from const JsonValue& to std::expected<T, std::string>.
class JsonFields {
 public:
  explicit JsonFields(const JsonRecord& record) : record_(record) {}

  // An absent field fails with the record's missing() text.
  template <class T, class F>
  JsonFields& required(std::size_t index, T& out, F&& read) {
    if (!error_.empty()) return *this;
    if (const JsonValue* v = record_.get(index)) {
      store(read(*v), out);
    } else {
      error_ = record_.missing(index);
    }
    return *this;
  }

  // An absent field leaves `out` as it is (its default); null is handed to
  // `read` like any other value.
  template <class T, class F>
  JsonFields& defaulted(std::size_t index, T& out, F&& read) {
    if (!error_.empty()) return *this;
    if (const JsonValue* v = record_.get(index)) store(read(*v), out);
    return *this;
  }

  // An absent field or null gives none.
  template <class T, class F>
  JsonFields& optional(std::size_t index, std::optional<T>& out, F&& read) {
    if (!error_.empty()) return *this;
    out.reset();
    if (const JsonValue* v = json_non_null(record_.get(index))) store(read(*v), out);
    return *this;
  }

  // Nothing, or the first failure's text.
  std::expected<void, std::string> result() {
    if (error_.empty()) return {};
    return std::unexpected(std::move(error_));
  }

 private:
  template <class R, class T>
  void store(R&& r, T& out) {
    if (r) {
      out = std::move(*r);
    } else {
      error_ = std::move(r.error());
    }
  }

  const JsonRecord& record_;
  std::string error_;
};

}  // namespace kestu::core
