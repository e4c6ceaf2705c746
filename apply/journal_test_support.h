// Sample history shared by the journal tests; the golden files in
// testdata/journal hold exactly these records.
#pragma once

#include "apply/journal.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kestu::apply::test {

// The folder is found from this header's own path as the compiler saw it, so the source tree must
// still be there when the tests run. If that path is relative, the working directory matters too.
inline std::filesystem::path golden_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / "journal";
}

// A quarantined copy whose path holds a quote, a tab, a control byte and
// non-ASCII text.
inline JournalItem odd_path_item() {
  const std::string dir = "Café \"quoted\"\tdir\x01";
  return JournalItem{
      .id = "/home/dev/" + dir + "/node_modules",
      .original = "/home/dev/" + dir + "/node_modules",
      .path = "~/" + dir + "/node_modules",
      .project = "Café \"quoted\"",
      .quarantined = "/data/quarantine/1700000000000/0000-node_modules",
      .bytes = 123456789,
      .risk = rules::Risk::Safe,
      .state = ItemState::Quarantined,
  };
}

// The backslash, line break and control byte in the output must be escaped, which also keeps the
// record on a single line in the move log.
inline JournalItem command_item() {
  return JournalItem{
      .id = "cmd:brew-cleanup",
      .original = "/home/dev/Library/Caches/Homebrew",
      .path = "~/Library/Caches/Homebrew",
      .project = "Homebrew",
      .quarantined = "",
      .bytes = 4096,
      .risk = rules::Risk::YourCall,
      .state = ItemState::Ran,
      .output = {"Removing: a\\b", "日本語 done\r\n\x1f"},
  };
}

// Fills created_dirs, with the parent folder before its child, and leaves output empty;
// command_item does the reverse, so each optional list is seen both present and absent.
inline JournalItem organizer_item() {
  return JournalItem{
      .id = "/home/dev/Desktop/shot.png",
      .original = "/home/dev/Desktop/shot.png",
      .path = "~/Desktop/shot.png",
      .project = "Desktop",
      .quarantined = "/home/dev/Desktop/Images/2024-01/shot.png",
      .bytes = 2048,
      .risk = rules::Risk::Careful,
      .state = ItemState::Moved,
      .created_dirs = {"/home/dev/Desktop/Images", "/home/dev/Desktop/Images/2024-01"},
  };
}

// The second entry's id and time differ (500 and 400 at the end), so swapping the two fields would
// show. The last id is the largest 64-bit unsigned value, which a signed integer or a double could
// not hold exactly.
inline std::vector<JournalEntry> sample_history() {
  return {
      JournalEntry{.id = 1700000000000, .at_ms = 1700000000000, .items = {odd_path_item(), command_item()}},
      JournalEntry{
          .id = 1700000000500, .at_ms = 1700000000400, .items = {organizer_item()}, .freed_auto_at = 1700086400400},
      JournalEntry{.id = 18446744073709551615ULL, .at_ms = 0, .items = {}},
  };
}

}  // namespace kestu::apply::test

namespace kestu::apply {

// Test failures show records in their compact JSON form.
inline void PrintTo(const JournalItem& item, std::ostream* os) {
  // Must start empty, because the writer appends.
  std::string text;
  journal_item_to_json(item, text);
  *os << text;
}

// GoogleTest finds PrintTo through the namespace of the record type, so both overloads must stay
// in kestu::apply.
inline void PrintTo(const JournalEntry& entry, std::ostream* os) {
  std::string text;
  // Views the entry as a span of one without copying it, so the printed text has list brackets
  // around the entry.
  journal_entries_to_json({&entry, 1}, text);
  *os << text;
}

}  // namespace kestu::apply
