#include "apply/journal.h"

#include "core/file_write.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "platform/full_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace kestu::apply {

namespace {

constexpr std::array<std::string_view, 5> kStateWords = {"quarantined", "restored", "freed", "ran", "moved"};

std::string errno_text(int number) { return std::error_code(number, std::system_category()).message(); }

// Texts are written as UTF-8 whatever they hold: the reader refuses a whole
// file for one ill-formed byte, so such a byte must never reach a file. Valid
// text is written unchanged.
void write_text(core::JsonWriter& out, std::string_view text) { out.string(core::lossy_utf8(text)); }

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
  out.key("risk").string(rules::risk_word(item.risk));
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

core::JsonWriter pretty_writer() { return core::JsonWriter("  "); }

// Writes every byte of a line to the open move log, retrying interrupted and
// short writes, then flushes its data to the disk.
std::expected<void, std::string> write_line_durably(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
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
  auto value = core::parse_json(bytes);
  if (!value) return std::unexpected(std::move(value.error()));
  return core::json_list(*value, read_entry);
}

std::expected<JournalEntry, std::string> parse_manifest(std::string_view bytes) {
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
  return replace_durably(path, journal_pretty(entries));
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
