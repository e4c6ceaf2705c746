/*
 * Turns the TOML catalogues compiled into the program into typed records, refusing records with
 * unknown fields, missing required fields or values of the wrong type. Each record type has a
 * table of fields that drives one generic reader: parse yields the document, read_records walks an
 * array in it, and read_record hands each value to the reader of its field. Failures travel up as
 * std::expected with a position, and account makes them text. Filtering by platform comes last, on
 * complete records. The accessors at the end load a text on first use, keep the result for the
 * life of the program, and stop the program if the text is invalid.
 */
#include "rules/catalogue.h"

#include "core/fatal.h"
#include "rules/catalogue_reader.h"

#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace kestu::rules {

namespace detail {
std::string_view embedded_text(std::string_view name);  // generated
}

std::string_view catalogue_text(std::string_view file_name) { return detail::embedded_text(file_name); }

bool for_this_platform(std::span<const std::string> platforms, std::string_view word) {
  // No list means every system, so a record without `platforms` is kept everywhere.
  if (platforms.empty()) return true;
  return std::any_of(platforms.begin(), platforms.end(), [&](const std::string& p) { return p == word; });
}

// Judges a place by its first path component alone: "Library/Caches" gives "macos",
// "AppData/Local" gives "windows", and ".cache/x" gives nullopt, meaning no particular system. The
// returned views point to literals, so they stay valid after `place` is gone.
std::optional<std::string_view> place_platform(std::string_view place) {
  // Without a slash, find gives npos and substr takes the whole text, so a bare "Library" counts
  // too.
  const std::string_view first = place.substr(0, place.find('/'));
  if (first == "Library") return "macos";
  if (first == "AppData") return "windows";
  return std::nullopt;
}

bool place_for_this_platform(std::string_view place, std::string_view word) {
  const auto system = place_platform(place);
  return !system || *system == word;
}

std::string_view stack_kind_word(StackKind kind) {
  // The enumerator's value is the index, so the words must stand in the order of StackKind.
  // read_stack_kind searches through this function, which keeps reading and writing in step.
  static constexpr std::array<std::string_view, 7> kWords = {"language", "framework", "library", "tool",
                                                             "runtime",  "platform",  "creative"};
  // at() throws for a value beyond the table instead of reading past it.
  return kWords.at(static_cast<size_t>(kind));
}

// Uses the same wording as describe does for TOML nodes, so type errors read alike in both
// formats. dump() quotes and escapes, so a string value appears as a JSON literal.
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Null lands here, and so do the library's binary and discarded kinds.
    default:
      return "unit";
  }
}

namespace {

// A reading failure: the message, and where in the text it was met.
struct Failure {
  std::string message;
  toml::source_position at{};
};

template <class T>
using Read = std::expected<T, Failure>;

// The position is where the value begins, not its key; read_record builds its Failure by hand when
// it has to point to a key.
Failure fail(const toml::node& node, std::string message) { return Failure{std::move(message), node.source().begin}; }

// Names a value the way the messages show it: the number 3 becomes "integer `3`". Strings pass
// through JSON to get quotes and escapes, so a line break inside one cannot break up the message.
std::string describe(const toml::node& node) {
  if (auto* s = node.as_string()) return fmt::format("string {}", nlohmann::json(s->get()).dump());
  if (auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto* f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  // The types left over are date, time and date-time, which share one word.
  return "datetime";
}

// For a number where text belongs, the message is "invalid type: integer `3`, expected a string".
Failure invalid_type(const toml::node& node, std::string_view expected) {
  return fail(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

Read<std::string> read_text(const toml::node& node) {
  if (auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, "a string"));
}

// Stops at the first entry that is not a string and reports that entry's position, not the
// array's. An empty array is valid and gives an empty list.
Read<std::vector<std::string>> read_texts(const toml::node& node) {
  auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& entry : *array) {
    auto text = read_text(entry);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

template <class N>
Read<N> read_count(const toml::node& node, std::string_view type_name) {
  auto* i = node.as_integer();
  if (i == nullptr) return std::unexpected(invalid_type(node, type_name));
  std::int64_t v = i->get();
  // TOML integers are signed 64-bit. The sign must be tested before the cast, because -1 cast to
  // unsigned would be the largest value and pass the limit of a 64-bit N. For a 32-bit N,
  // 4294967295 is accepted and 4294967296 is refused.
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<N>::max()) {
    return std::unexpected(fail(node, fmt::format("invalid value: integer `{}`, expected {}", v, type_name)));
  }
  return static_cast<N>(v);
}

// The two-word enumerations of the catalogues.
template <class E>
struct EnumWords;
template <>
struct EnumWords<CacheMethod> {
  // read_enum casts the index of the matching word to the enumeration, so the order here must
  // follow the enumerators' values.
  static constexpr std::array<std::string_view, 2> words = {"move", "command"};
};
template <>
struct EnumWords<SystemRuleKind> {
  static constexpr std::array<std::string_view, 2> words = {"dir", "children"};
};

template <class E>
Read<E> read_enum(const toml::node& node) {
  auto text = read_text(node);
  if (!text) return std::unexpected(text.error());
  const auto& words = EnumWords<E>::words;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == *text) return static_cast<E>(i);
  }
  // The message names exactly two words; an enumeration with a third would need a different text
  // here.
  return std::unexpected(
      fail(node, fmt::format("unknown variant `{}`, expected `{}` or `{}`", *text, words[0], words[1])));
}

Read<StackKind> read_stack_kind(const toml::node& node) {
  auto text = read_text(node);
  if (!text) return std::unexpected(text.error());
  // Creative serves as the upper bound, so it must stay the last enumerator, and stack_kind_word
  // must have a word for every value up to it.
  for (int i = 0; i <= static_cast<int>(StackKind::Creative); ++i) {
    if (stack_kind_word(static_cast<StackKind>(i)) == *text) return static_cast<StackKind>(i);
  }
  return std::unexpected(fail(node, fmt::format("unknown kind {}", *text)));
}

// Reads an array of tables in which every key holds a list of strings. Each table becomes one
// group of key and list pairs, in the order written. A bare string in place of a list is a type
// error.
Read<std::vector<WhenGroup>> read_when(const toml::node& node) {
  auto* array = node.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<WhenGroup> groups;
  for (const auto& entry : *array) {
    auto* table = entry.as_table();
    if (table == nullptr) return std::unexpected(invalid_type(entry, "a map"));
    WhenGroup group;
    for (const auto& [key, value] : *table) {
      auto values = read_texts(value);
      if (!values) return std::unexpected(values.error());
      group.emplace_back(std::string(key.str()), std::move(*values));
    }
    // Iterating a toml++ table goes by key, not by position in the text, so the written order is
    // restored from the source positions. The lookups cannot miss, because the keys of the group
    // were copied from this same table.
    std::sort(group.begin(), group.end(), [&](const auto& a, const auto& b) {
      auto pa = table->get(a.first)->source().begin, pb = table->get(b.first)->source().begin;
      return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    groups.push_back(std::move(group));
  }
  return groups;
}

enum class Need { Optional, Required };

// Describes one key of a record. The member's type is hidden inside `read`, so fields of different
// types fit in one list.
template <class R>
struct Field {
  std::string_view name;
  Need need;
  // Converts the node and stores it in the given record, or returns the failure and leaves the
  // member as it was.
  std::function<std::expected<void, Failure>(const toml::node&, R&)> read;
};

// One field of a record, read according to the member's type.
template <class R, class M>
Field<R> field(std::string_view name, M R::*member, Need need = Need::Optional) {
  // Shared last step of the branches below: passes a failure on, or moves the value into the
  // member. The member pointer is captured by value because the closure lives on in a static table
  // after field() has returned.
  auto store = [member](auto&& value, R& record) -> std::expected<void, Failure> {
    if (!value) return std::unexpected(value.error());
    record.*member = std::move(*value);
    return {};
  };
  return Field<R>{name, need, [store](const toml::node& node, R& record) -> std::expected<void, Failure> {
                    // The branch is chosen at compile time from the member's type. An optional
                    // string needs no case of its own: the reader runs only for keys that are
                    // present, so an absent one stays empty.
                    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
                      return store(read_text(node), record);
                    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
                      return store(read_texts(node), record);
                    } else if constexpr (std::is_same_v<M, bool>) {
                      if (auto* b = node.as_boolean()) return store(Read<bool>(b->get()), record);
                      return std::unexpected(invalid_type(node, "a boolean"));
                    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
                      return store(read_count<std::uint32_t>(node, "u32"), record);
                    } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) {
                      return store(read_count<std::uint64_t>(node, "u64"), record);
                    } else if constexpr (std::is_same_v<M, Risk>) {
                      auto text = read_text(node);
                      if (!text) return std::unexpected(text.error());
                      auto risk = read_catalogue_risk(*text);
                      // read_catalogue_risk knows only the word, so its message is given the
                      // node's position here.
                      if (!risk) return std::unexpected(fail(node, risk.error()));
                      return store(Read<Risk>(*risk), record);
                    } else if constexpr (std::is_same_v<M, StackKind>) {
                      return store(read_stack_kind(node), record);
                    } else if constexpr (std::is_same_v<M, std::vector<WhenGroup>>) {
                      return store(read_when(node), record);
                    } else {
                      // Any other type is taken for a two-word enumeration. A member type without
                      // an EnumWords specialisation fails to compile, so a new kind of field needs
                      // a branch above or a specialisation.
                      return store(read_enum<M>(node), record);
                    }
                  }};
}

// The order of `fields` is also the order in which error messages list the allowed names.
template <class R>
struct RecordSpec {
  std::string_view type_name;  // "AppRule"
  std::vector<Field<R>> fields;
};

// Gives "one of `id`, `name`" for two names.
std::string expected_list(const std::vector<std::string_view>& names) {
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return std::pair(a.line, a.column) < std::pair(b.line, b.column);
}

// Reads one table in two passes: first the keys that are present, then the required ones that are
// not. An unknown or mistyped key is therefore reported before a missing one. A key written twice
// never gets this far, since TOML forbids it and the parser fails.
template <class R>
Read<R> read_record(const toml::node& node, const RecordSpec<R>& spec) {
  auto* table = node.as_table();
  if (table == nullptr) return std::unexpected(invalid_type(node, fmt::format("struct {}", spec.type_name)));
  // Keys are taken in the order they are written.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
  // With the keys in written order, the failure reported is the first one in the text, whatever
  // the names are.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
  // Value-initialised, so fields left out of the text keep the defaults of R.
  R record{};
  // Runs parallel to `spec.fields`; the index of the matched field marks it as present.
  std::vector<bool> seen(spec.fields.size(), false);
  for (const auto& [key, value] : entries) {
    auto it =
        std::find_if(spec.fields.begin(), spec.fields.end(), [&](const Field<R>& f) { return f.name == key->str(); });
    // An unknown key is an error rather than being skipped, so a misspelt optional field cannot
    // silently lose its effect.
    if (it == spec.fields.end()) {
      std::vector<std::string_view> names;
      for (const auto& f : spec.fields) names.push_back(f.name);
      return std::unexpected(Failure{fmt::format("unknown field `{}`, expected {}", key->str(), expected_list(names)),
                                     key->source().begin});
    }
    if (auto ok = it->read(*value, record); !ok) return std::unexpected(ok.error());
    seen[static_cast<size_t>(it - spec.fields.begin())] = true;
  }
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].need == Need::Required && !seen[i]) {
      // There is no node for an absent key, so the position is the start of the record's table.
      return std::unexpected(fail(node, fmt::format("missing field `{}`", spec.fields[i].name)));
    }
  }
  return record;
}

// Reads the array of tables under `key`. The key must exist, though its array may be empty; the
// first bad record ends the reading, and no partial list is returned.
template <class R>
Read<std::vector<R>> read_records(const toml::table& doc, std::string_view key, const RecordSpec<R>& spec) {
  const toml::node* node = doc.get(key);
  // With no node to point to, the failure names the start of the text.
  if (node == nullptr) return std::unexpected(Failure{fmt::format("missing field `{}`", key), {1, 1}});
  auto* array = node->as_array();
  if (array == nullptr) return std::unexpected(invalid_type(*node, "a sequence"));
  std::vector<R> records;
  records.reserve(array->size());
  for (const auto& entry : *array) {
    auto record = read_record(entry, spec);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// toml++ reports syntax errors by throwing here; they are turned into a Failure so that callers
// handle one kind of error.
Read<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The description is copied into a string because the exception is gone once the handler ends.
    return std::unexpected(Failure{std::string(e.description()), e.source().begin});
  }
}

std::string account(const Failure& f) {
  return fmt::format("{} at line {}, column {}", f.message, f.at.line, f.at.column);
}

// Drops the places of a record that belong to another system than `word`'s
// (a record for every system may name a Mac and a Linux location side by
// side); false when it named places and none is left, so the record goes too.
bool keep_places(std::vector<std::string>& places, std::string_view word) {
  // Must be noted before the erasing, to tell a list that was empty from the start, which is fine,
  // from one that has lost everything. On "linux", "Library/x" with ".cache/x" keeps the second
  // and gives true; "Library/x" alone gives false.
  const bool named = !places.empty();
  std::erase_if(places, [&](const std::string& place) { return !place_for_this_platform(place, word); });
  return !named || !places.empty();
}
bool keep_places(CacheRule& rule, std::string_view word) { return keep_places(rule.paths, word); }
bool keep_places(AppRule& rule, std::string_view word) {
  // The three lists are judged together. One of them may lose all its places as long as another
  // still has one, so the results of the single calls are ignored and the question is asked again
  // at the end.
  const auto any = [&] { return !rule.safe.empty() || !rule.your_call.empty() || !rule.keep_newest.empty(); };
  const bool named = any();
  for (auto* places : {&rule.safe, &rule.your_call, &rule.keep_newest}) keep_places(*places, word);
  return !named || any();
}
// The one path is either right for the system or not, so nothing is erased.
bool keep_places(SystemRule& rule, std::string_view word) { return place_for_this_platform(rule.path, word); }
bool keep_places(OrganizerCategory&, std::string_view) { return true; }

// What names a record across systems: its id, or a category's folder.
const std::string& record_key(const OrganizerCategory& category) { return category.folder; }
template <class R>
const std::string& record_key(const R& record) {
  return record.id;
}

// The records that hold on the system `word` names, one per key, each with
// only the places of that system: a record naming the word itself replaces
// an earlier one for every system, in its place.
template <class R>
std::vector<R> keep_for_platform(std::vector<R> records, std::string_view word) {
  const auto names_word = [&](const R& r) {
    return std::find(r.platforms.begin(), r.platforms.end(), word) != r.platforms.end();
  };
  std::vector<R> kept;
  // Maps a key to its index in `kept`. Indexes stay right while `kept` grows, because nothing is
  // removed from it.
  std::map<std::string, std::size_t, std::less<>> slot_of;
  for (R& record : records) {
    // The platform is tested first, then keep_places trims the record itself. A record dropped
    // here takes no slot, so a later one with the same key can still come in.
    if (!for_this_platform(record.platforms, word) || !keep_places(record, word)) continue;
    // The key is copied into the map before the record is moved from below.
    auto [slot, fresh] = slot_of.try_emplace(record_key(record), kept.size());
    if (fresh) {
      kept.push_back(std::move(record));
    } else if (!names_word(kept[slot->second]) && names_word(record)) {
      kept[slot->second] = std::move(record);
    }
  }
  return kept;
}

// The whole reading of one of the five single-key texts; records are filtered
// for `platform` when one is given.
template <class R>
std::expected<std::vector<R>, std::string> read_catalogue(std::string_view text, std::string_view key,
                                                          const RecordSpec<R>& spec,
                                                          std::optional<std::string_view> platform) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(account(doc.error()));
  auto records = read_records(*doc, key, spec);
  if (!records) return std::unexpected(account(records.error()));
  // A record type without a `platforms` member skips the filter at compile time and so needs no
  // keep_places overload.
  if constexpr (requires(R r) { r.platforms; }) {
    if (platform) return keep_for_platform(std::move(*records), *platform);
  }
  // `records` is an expected around the list, so without the move the list would be copied into
  // the result.
  return std::move(*records);
}

// Like the other spec functions, builds its table once, on the first call, and returns a reference
// that stays valid until the program ends. The names are the keys as written in the TOML text, so
// renaming one means changing the text as well.
const RecordSpec<AppRule>& app_spec() {
  static const RecordSpec<AppRule> spec{"AppRule",
                                        {
                                            field("id", &AppRule::id, Need::Required),
                                            field("name", &AppRule::name, Need::Required),
                                            field("app", &AppRule::app, Need::Required),
                                            field("also", &AppRule::also),
                                            field("tool", &AppRule::tool, Need::Required),
                                            field("safe", &AppRule::safe),
                                            field("your_call", &AppRule::your_call),
                                            field("keep_newest", &AppRule::keep_newest),
                                            field("reasons", &AppRule::reasons),
                                            field("platforms", &AppRule::platforms),
                                        }};
  return spec;
}

// Required asks for the key, not for content: `paths = []` passes, and keep_places keeps such a
// record too.
const RecordSpec<CacheRule>& cache_spec() {
  static const RecordSpec<CacheRule> spec{"CacheRule",
                                          {
                                              field("id", &CacheRule::id, Need::Required),
                                              field("name", &CacheRule::name, Need::Required),
                                              field("tool", &CacheRule::tool, Need::Required),
                                              field("paths", &CacheRule::paths, Need::Required),
                                              field("risk", &CacheRule::risk, Need::Required),
                                              field("method", &CacheRule::method, Need::Required),
                                              field("command", &CacheRule::command),
                                              field("dry_run", &CacheRule::dry_run),
                                              field("reasons", &CacheRule::reasons),
                                              field("platforms", &CacheRule::platforms),
                                          }};
  return spec;
}

// Many fields may be left out, and their meaning then comes from the defaults of SystemRule.
// Changing a default there changes every entry that relies on it.
const RecordSpec<SystemRule>& system_spec() {
  static const RecordSpec<SystemRule> spec{"SystemRule",
                                           {
                                               field("id", &SystemRule::id, Need::Required),
                                               field("name", &SystemRule::name, Need::Required),
                                               field("tool", &SystemRule::tool, Need::Required),
                                               field("engine", &SystemRule::engine),
                                               field("kind", &SystemRule::kind),
                                               field("path", &SystemRule::path, Need::Required),
                                               field("sub", &SystemRule::sub),
                                               field("pattern", &SystemRule::pattern),
                                               field("skip", &SystemRule::skip),
                                               field("dirs_only", &SystemRule::dirs_only),
                                               field("files_only", &SystemRule::files_only),
                                               field("min_age_days", &SystemRule::min_age_days),
                                               field("keep_newest", &SystemRule::keep_newest),
                                               field("needs_root", &SystemRule::needs_root),
                                               field("risk", &SystemRule::risk, Need::Required),
                                               field("reasons", &SystemRule::reasons),
                                               field("platforms", &SystemRule::platforms),
                                               field("any_case", &SystemRule::any_case),
                                               field("organized", &SystemRule::organized),
                                           }};
  return spec;
}

// A category has no `id`; `folder` is the key by which one for a named system replaces a general
// one.
const RecordSpec<OrganizerCategory>& organizer_spec() {
  static const RecordSpec<OrganizerCategory> spec{"OrganizerCategory",
                                                  {
                                                      field("folder", &OrganizerCategory::folder, Need::Required),
                                                      field("names", &OrganizerCategory::names),
                                                      field("extensions", &OrganizerCategory::extensions),
                                                      field("by_month", &OrganizerCategory::by_month),
                                                      field("platforms", &OrganizerCategory::platforms),
                                                  }};
  return spec;
}

// Has no `platforms` field, so writing that key in a project rule is an unknown-field error.
const RecordSpec<Rule>& rule_spec() {
  static const RecordSpec<Rule> spec{"Rule",
                                     {
                                         field("id", &Rule::id, Need::Required),
                                         field("stacks", &Rule::stacks),
                                         field("dir", &Rule::dir),
                                         field("path", &Rule::path),
                                         field("file", &Rule::file),
                                         field("evidence", &Rule::evidence),
                                         field("inside", &Rule::inside),
                                         field("lockfile", &Rule::lockfile),
                                         field("min_bytes", &Rule::min_bytes),
                                         field("risk", &Rule::risk, Need::Required),
                                         field("restore", &Rule::restore),
                                         field("reasons", &Rule::reasons),
                                     }};
  return spec;
}

const RecordSpec<Language>& language_spec() {
  static const RecordSpec<Language> spec{"Language",
                                         {
                                             field("id", &Language::id, Need::Required),
                                             field("name", &Language::name, Need::Required),
                                             field("ext", &Language::ext, Need::Required),
                                         }};
  return spec;
}

// Only three fields are required. A stack may leave out `when`, and read_when is then not called
// at all.
const RecordSpec<StackDef>& stack_spec() {
  static const RecordSpec<StackDef> spec{"StackDef",
                                         {
                                             field("id", &StackDef::id, Need::Required),
                                             field("name", &StackDef::name, Need::Required),
                                             field("kind", &StackDef::kind, Need::Required),
                                             field("lang", &StackDef::lang),
                                             field("makes", &StackDef::makes),
                                             field("ui", &StackDef::ui),
                                             field("implies", &StackDef::implies),
                                             field("when", &StackDef::when),
                                             field("version", &StackDef::version),
                                             field("installed", &StackDef::installed),
                                             field("never", &StackDef::never),
                                         }};
  return spec;
}

// All three fields are required, so an incomplete entry makes the whole text invalid.
const RecordSpec<CreativeApp>& creative_spec() {
  static const RecordSpec<CreativeApp> spec{"CreativeApp",
                                            {
                                                field("prefix", &CreativeApp::prefix, Need::Required),
                                                field("name", &CreativeApp::name, Need::Required),
                                                field("vendor", &CreativeApp::vendor, Need::Required),
                                            }};
  return spec;
}

// The position of a name here is the index of its counter in g_load_counts, so the two arrays must
// keep the same length.
constexpr std::array<std::string_view, 6> kFiles = {"apps.toml",      "caches.toml", "system.toml",
                                                    "organizer.toml", "rules.toml",  "stacks.toml"};
// Atomic because different catalogues may be loaded for the first time on different threads.
std::array<std::atomic<int>, 6> g_load_counts{};

// Reads a compiled-in text for its cell, or stops the program.
template <class Read>
auto load_or_stop(std::string_view file, Read read) {
  // `file` must be one of kFiles: for another name the search would give 6, one past the last
  // counter. `Read` in this template is the type of the callable and hides the alias of that name
  // above.
  auto slot = std::find(kFiles.begin(), kFiles.end(), file) - kFiles.begin();
  g_load_counts[static_cast<size_t>(slot)].fetch_add(1);
  auto result = read(catalogue_text(file));
  // The result is dereferenced next, so core::fatal must not return.
  if (!result) core::fatal(fmt::format("{} is valid (checked by tests): {}", file, result.error()));
  return std::move(*result);
}

}  // namespace

// The key is singular because each record is written as its own [[app]] table, which TOML gathers
// into one array. The result holds only what applies to `word`.
std::expected<std::vector<AppRule>, std::string> read_app_rules(std::string_view text, std::string_view word) {
  return read_catalogue(text, "app", app_spec(), word);
}
std::expected<std::vector<CacheRule>, std::string> read_cache_rules(std::string_view text, std::string_view word) {
  return read_catalogue(text, "cache", cache_spec(), word);
}
std::expected<std::vector<SystemRule>, std::string> read_system_rules(std::string_view text, std::string_view word) {
  return read_catalogue(text, "item", system_spec(), word);
}
std::expected<std::vector<OrganizerCategory>, std::string> read_organizer_categories(std::string_view text,
                                                                                     std::string_view word) {
  return read_catalogue(text, "category", organizer_spec(), word);
}
std::expected<std::vector<Rule>, std::string> read_project_rules(std::string_view text) {
  // Without a platform the filter is left out and the rules come back as written.
  return read_catalogue(text, "rule", rule_spec(), std::nullopt);
}

// Stands apart from read_catalogue because one text holds three arrays. All three must be present,
// if only as empty ones, and a failure in one discards the others.
std::expected<StackLists, std::string> read_stack_lists(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(account(doc.error()));
  static const std::vector<std::string_view> kKeys = {"language", "stack", "creative_app"};
  // Checks the top-level keys before any records are read, so a misspelt array name is reported as
  // unknown and not as a missing field.
  for (const auto& [key, value] : *doc) {
    if (std::find(kKeys.begin(), kKeys.end(), key.str()) == kKeys.end()) {
      return std::unexpected(account(Failure{
          fmt::format("unknown field `{}`, expected {}", key.str(), expected_list(kKeys)), key.source().begin}));
    }
  }
  StackLists lists;
  auto languages = read_records(*doc, "language", language_spec());
  if (!languages) return std::unexpected(account(languages.error()));
  auto stacks = read_records(*doc, "stack", stack_spec());
  if (!stacks) return std::unexpected(account(stacks.error()));
  auto creative = read_records(*doc, "creative_app", creative_spec());
  if (!creative) return std::unexpected(account(creative.error()));
  lists.languages = std::move(*languages);
  lists.stacks = std::move(*stacks);
  lists.creative_apps = std::move(*creative);
  return lists;
}

// A function-local static is initialised once even when several threads arrive together, so the
// text is parsed a single time and later calls only return the reference. The lambda is needed
// because a default argument for the word is lost when read_app_rules is passed as a function
// itself.
const std::vector<AppRule>& app_rules() {
  static const auto records = load_or_stop("apps.toml", [](std::string_view text) { return read_app_rules(text); });
  return records;
}
const std::vector<CacheRule>& cache_rules() {
  static const auto records = load_or_stop("caches.toml", [](std::string_view text) { return read_cache_rules(text); });
  return records;
}
const std::vector<SystemRule>& system_rules() {
  static const auto records =
      load_or_stop("system.toml", [](std::string_view text) { return read_system_rules(text); });
  return records;
}
const std::vector<OrganizerCategory>& organizer_categories() {
  static const auto records =
      load_or_stop("organizer.toml", [](std::string_view text) { return read_organizer_categories(text); });
  return records;
}
const std::vector<Rule>& project_rules() {
  // Passed directly, without a lambda, because read_project_rules takes the text alone.
  static const auto records = load_or_stop("rules.toml", read_project_rules);
  return records;
}
const StackLists& stack_lists() {
  static const auto lists = load_or_stop("stacks.toml", read_stack_lists);
  return lists;
}

// Gives 0 before the first use of a catalogue and 1 afterwards, however often its accessor is
// called. This makes lazy loading observable. A name outside kFiles also gives 0.
int catalogue_load_count(std::string_view file_name) {
  auto it = std::find(kFiles.begin(), kFiles.end(), file_name);
  return it == kFiles.end() ? 0 : g_load_counts[static_cast<size_t>(it - kFiles.begin())].load();
}

}  // namespace kestu::rules
