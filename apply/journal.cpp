#include "apply/journal.h"

#include "apply/journal_cache.h"
#include "core/file_write.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "platform/full_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kestu::apply {

namespace {

constexpr std::array<std::string_view, 5> kStateWords = {"quarantined", "restored", "freed", "ran", "moved"};

std::string journal_errno_text(int number) { return std::error_code(number, std::system_category()).message(); }

// Texts are written as UTF-8 whatever they hold: the reader refuses a whole
// file for one ill-formed byte, so such a byte must never reach a file. Valid
// text is written unchanged.
void write_text(core::JsonWriter& out, std::string_view text) {
  if (core::is_utf8(text)) {
    out.string(text);
  } else {
    out.string(core::lossy_utf8(text));
  }
}

void write_text_list(core::JsonWriter& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const auto& text : texts) write_text(out, text);
  out.end_array();
}

void write_item(core::JsonWriter& out, const JournalItem& item) {
  out.begin_object();
  out.key("id");
  write_text(out, item.id);
  out.key("original");
  write_text(out, item.original);
  out.key("path");
  write_text(out, item.path);
  out.key("project");
  write_text(out, item.project);
  out.key("quarantined");
  write_text(out, item.quarantined);
  out.key("bytes").number(item.bytes);
  if (out.pretty()) {
    rules::write_risk_field_pretty(out, item.risk);
  } else {
    rules::write_risk_field(out, item.risk);
  }
  out.key("state").string(item_state_word(item.state));
  out.key("output");
  write_text_list(out, item.output);
  out.key("createdDirs");
  write_text_list(out, item.created_dirs);
  out.end_object();
}

void write_entry(core::JsonWriter& out, const JournalEntry& entry) {
  out.begin_object();
  out.key("id").number(entry.id);
  out.key("atMs").number(entry.at_ms);
  out.key("items").begin_array();
  for (const auto& item : entry.items) write_item(out, item);
  out.end_array();
  if (entry.freed_auto_at) out.key("freedAutoAt").number(*entry.freed_auto_at);
  out.end_object();
}

void write_entries(core::JsonWriter& out, std::span<const JournalEntry> entries) {
  out.begin_array();
  for (const auto& entry : entries) write_entry(out, entry);
  out.end_array();
}

// Field lists in field order: a record may stand as an object with these
// member names or as an array of the values in this order.
constexpr std::array<std::string_view, 4> kEntryFields = {"id", "atMs", "items", "freedAutoAt"};
constexpr std::array<std::string_view, 10> kItemFields = {"id",    "original", "path",  "project", "quarantined",
                                                          "bytes", "risk",     "state", "output",  "createdDirs"};

std::expected<std::vector<std::string>, std::string> read_texts(const core::JsonValue& value) {
  return core::json_list(value, core::json_string);
}

std::expected<ItemState, std::string> read_state(const core::JsonValue& value) {
  auto index = core::json_word(value, kStateWords);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ItemState>(*index);
}

std::expected<JournalItem, std::string> read_item(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct JournalItem", kItemFields);
  if (!record) return std::unexpected(std::move(record.error()));
  JournalItem item;
  auto done = core::JsonFields(*record)
                  .required(0, item.id, core::json_string)
                  .required(1, item.original, core::json_string)
                  .required(2, item.path, core::json_string)
                  .required(3, item.project, core::json_string)
                  .required(4, item.quarantined, core::json_string)
                  .required(5, item.bytes, core::json_int<std::uint64_t>)
                  .required(6, item.risk, rules::read_json_risk)
                  .required(7, item.state, read_state)
                  .defaulted(8, item.output, read_texts)
                  .defaulted(9, item.created_dirs, read_texts)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return item;
}

std::expected<JournalEntry, std::string> read_entry(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct JournalEntry", kEntryFields);
  if (!record) return std::unexpected(std::move(record.error()));
  JournalEntry entry;
  // A null freedAutoAt counts as absent.
  auto done =
      core::JsonFields(*record)
          .required(0, entry.id, core::json_int<std::uint64_t>)
          .required(1, entry.at_ms, core::json_int<std::uint64_t>)
          .required(2, entry.items, [](const core::JsonValue& items) { return core::json_list(items, read_item); })
          .optional(3, entry.freed_auto_at, core::json_int<std::uint64_t>)
          .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return entry;
}

// The quick reader: the forms this program writes (objects with the members
// it knows, in any order, plain decimal numbers, texts with the usual escapes)
// read straight into the records, without a value tree. It answers none for
// anything else, valid or not: a member it does not know, a record written as
// a list, a number with a sign, fraction or exponent, an escaped surrogate,
// a member named twice, any error. The strict reader then reads the same
// bytes and decides. So the quick reader only spares work: it accepts nothing
// the strict reader refuses, and what it accepts reads the same.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<std::vector<JournalEntry>> journal() {
    std::vector<JournalEntry> entries;
    const bool ok = list([&] {
      entries.emplace_back();
      return entry(entries.back());
    });
    if (!ok || !at_end()) return std::nullopt;
    return entries;
  }

  std::optional<JournalEntry> manifest() {
    JournalEntry out;
    if (!entry(out) || !at_end()) return std::nullopt;
    return out;
  }

  std::optional<JournalItem> line() {
    JournalItem out;
    if (!item(out) || !at_end()) return std::nullopt;
    return out;
  }

 private:
  void skip_blanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool at_end() {
    skip_blanks();
    return at_ == end_;
  }

  bool eat(char c) {
    skip_blanks();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // '[' then `each` per element, separated by commas, then ']'.
  template <class F>
  bool list(F&& each) {
    if (!eat('[')) return false;
    if (eat(']')) return true;
    do {
      if (!each()) return false;
    } while (eat(','));
    return eat(']');
  }

  // '{' then `member(name)` per member, separated by commas, then '}'.
  template <class F>
  bool object(F&& member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    std::string name;
    do {
      if (!text(name) || !eat(':') || !member(std::string_view(name))) return false;
    } while (eat(','));
    return eat('}');
  }

  // Marks member `index` as seen; false when it was seen before.
  static bool first_time(std::uint32_t& seen, size_t index) {
    const std::uint32_t bit = std::uint32_t{1} << index;
    if ((seen & bit) != 0) return false;
    seen |= bit;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A quoted text, unescaped, into `out`; its raw bytes must be UTF-8.
  bool text(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    for (;;) {
      const std::string_view raw(at_, core::json_plain_run(std::string_view(at_, static_cast<size_t>(end_ - at_))));
      if (!core::is_utf8(raw)) return false;
      out += raw;
      at_ += raw.size();
      if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x20) return false;
      if (*at_++ == '"') return true;
      if (at_ == end_) return false;
      switch (*at_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (end_ - at_ < 4) return false;
          std::uint32_t code = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = hex_digit(*at_++);
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
          }
          if (code >= 0xD800 && code <= 0xDFFF) return false;  // pairs are the strict reader's
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  // Plain decimal digits that fit 64 bits, without a leading zero.
  bool number(std::uint64_t& out) {
    skip_blanks();
    const char* first = at_;
    std::uint64_t value = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*at_ - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    const auto digits = at_ - first;
    if (digits == 0 || (digits > 1 && *first == '0')) return false;
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    out = value;
    return true;
  }

  bool null() {
    skip_blanks();
    if (end_ - at_ < 4 || std::string_view(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }

  bool texts(std::vector<std::string>& out) {
    return list([&] {
      out.emplace_back();
      return text(out.back());
    });
  }

  bool entry(JournalEntry& out) {
    std::uint32_t seen = 0;
    const bool ok = object([&](std::string_view name) {
      const auto field = std::find(kEntryFields.begin(), kEntryFields.end(), name) - kEntryFields.begin();
      if (static_cast<size_t>(field) == kEntryFields.size() || !first_time(seen, static_cast<size_t>(field))) {
        return false;
      }
      switch (field) {
        case 0:
          return number(out.id);
        case 1:
          return number(out.at_ms);
        case 2:
          return list([&] {
            out.items.emplace_back();
            return item(out.items.back());
          });
        default:
          if (null()) return true;
          return number(out.freed_auto_at.emplace());
      }
    });
    return ok && (seen & 0b0111) == 0b0111;
  }

  bool item(JournalItem& out) {
    std::uint32_t seen = 0;
    std::string word;
    const bool ok = object([&](std::string_view name) {
      const auto field = std::find(kItemFields.begin(), kItemFields.end(), name) - kItemFields.begin();
      if (static_cast<size_t>(field) == kItemFields.size() || !first_time(seen, static_cast<size_t>(field))) {
        return false;
      }
      switch (field) {
        case 0:
          return text(out.id);
        case 1:
          return text(out.original);
        case 2:
          return text(out.path);
        case 3:
          return text(out.project);
        case 4:
          return text(out.quarantined);
        case 5:
          return number(out.bytes);
        case 6: {
          if (!text(word)) return false;
          const auto risk = rules::risk_from_word(word);
          if (risk) out.risk = *risk;
          return risk.has_value();
        }
        case 7: {
          if (!text(word)) return false;
          const auto state = item_state_from_word(word);
          if (state) out.state = *state;
          return state.has_value();
        }
        case 8:
          return texts(out.output);
        default:
          return texts(out.created_dirs);
      }
    });
    return ok && (seen & 0xFF) == 0xFF;
  }

  const char* at_;
  const char* end_;
};

core::JsonWriter pretty_writer() { return core::JsonWriter("  "); }

// Writes every byte of a line to the open move log, retrying interrupted and
// short writes, then flushes its data to the disk.
std::expected<void, std::string> write_line_durably(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(journal_errno_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(journal_errno_text(errno));
  }
  return {};
}

// The durable replace shared by the journal and the manifest: the temporary
// file beside the target (extension "tmp"), full flush, rename, then a flush
// of the folder so that the rename itself is on the disk (best effort).
std::expected<void, std::string> replace_durably(const fs::path& path, std::string_view text) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(std::string("no folder"));
  fs::path temp = path;
  temp.replace_extension("tmp");
  if (auto written = core::write_file_replacing(path, temp, text, core::Flush::Full); !written) return written;
  if (const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)platform::full_flush(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace

std::expected<std::vector<JournalEntry>, std::string> parse_journal(std::string_view bytes) {
  if (auto quick = QuickReader(bytes).journal()) return std::move(*quick);
  auto value = core::parse_json(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  return core::json_list(*value, read_entry);
}

std::expected<JournalEntry, std::string> parse_manifest(std::string_view bytes) {
  if (auto quick = QuickReader(bytes).manifest()) return std::move(*quick);
  auto value = core::parse_json(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_entry(*value);
}

std::vector<JournalItem> read_move_lines(std::string_view text) {
  std::vector<JournalItem> items;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto quick = QuickReader(line).line()) {
      items.push_back(std::move(*quick));
      continue;
    }
    auto value = core::parse_json(line);
    if (!value) continue;
    if (auto item = read_item(*value)) items.push_back(std::move(*item));
  }
  return items;
}

std::string_view item_state_word(ItemState state) { return kStateWords[static_cast<size_t>(state)]; }

std::optional<ItemState> item_state_from_word(std::string_view word) {
  for (size_t i = 0; i < kStateWords.size(); ++i) {
    if (kStateWords[i] == word) return static_cast<ItemState>(i);
  }
  return std::nullopt;
}

void journal_item_to_json(const JournalItem& item, std::string& out) {
  core::JsonWriter writer;
  write_item(writer, item);
  out += writer.text();
}

void journal_entries_to_json(std::span<const JournalEntry> entries, std::string& out) {
  core::JsonWriter writer;
  write_entries(writer, entries);
  out += writer.text();
}

void journal_entries_to_json(std::span<const JournalEntry* const> entries, std::string& out) {
  core::JsonWriter writer;
  writer.begin_array();
  for (const JournalEntry* entry : entries) write_entry(writer, *entry);
  writer.end_array();
  if (out.empty()) {
    out = std::move(writer).text();
  } else {
    out += writer.text();
  }
}

std::string journal_pretty(std::span<const JournalEntry> entries) {
  auto writer = pretty_writer();
  write_entries(writer, entries);
  return std::move(writer).text();
}

std::string manifest_pretty(const JournalEntry& entry) {
  auto writer = pretty_writer();
  write_entry(writer, entry);
  return std::move(writer).text();
}

std::expected<void, std::string> write_journal(const fs::path& path, std::span<const JournalEntry> entries) {
  auto written = replace_durably(path, journal_pretty(entries));
  // Whatever the outcome, the file on the disk may no longer be the one parsed.
  forget_parsed_journal();
  return written;
}

std::expected<void, std::string> write_manifest(const fs::path& path, const JournalEntry& entry) {
  return replace_durably(path, manifest_pretty(entry));
}

std::expected<void, std::string> append_move_line(int fd, const JournalItem& item) {
  std::string line;
  journal_item_to_json(item, line);
  line.push_back('\n');
  // The line must reach the disk before the rename it describes: a copy in the
  // quarantine with no record of where it came from could never be put back.
  return write_line_durably(fd, line);
}

}  // namespace kestu::apply
