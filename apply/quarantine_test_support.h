// Test support for free, undo and auto-free: a temp folder with a home and a
// data folder whose quarantine holds cleans made the way apply makes them
// (slot folder, "NNNN-<name>" entries moved by the never-replacing rename,
// manifest.json, journal.json).
#pragma once

#include "apply/context.h"
#include "apply/journal.h"
#include "apply/journal_load.h"
#include "apply/journal_test_support.h"
#include "platform/rename.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply::test {

namespace fs = std::filesystem;

// Writes a file with the bytes (its folder must exist).
inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Whether something is at the path (status without following links).
inline bool exists_here(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A home and a data folder inside one temp folder. `root` is the temp folder
// itself, or the fixture folder handed to a copy of the test run as another
// user (then nothing is made there).
struct Quarantine {
  testing::TempDir dir;
  fs::path root;
  ApplyContext context;

  explicit Quarantine(std::optional<fs::path> fixture = std::nullopt)
      : root(fixture.value_or(dir.path())), context(root / "data") {}

  fs::path home() const { return root / "home"; }
  fs::path slot(std::uint64_t id) const { return context.quarantine_root / std::to_string(id); }

  // A project folder below home with one file in it; returns its path.
  fs::path make_folder(const std::string& rel, std::string_view content = "x") const {
    const fs::path folder = home() / rel;
    fs::create_directories(folder);
    write_file(folder / "file", content);
    return folder;
  }

  // Moves each original into the slot folder of apply `id` as apply does and
  // writes the slot's manifest; returns the entry (the journal is not
  // written: see save). Item i is entry "000i-<name>", with `bytes` 1000 × (i+1).
  JournalEntry clean(std::uint64_t id, std::uint64_t at_ms, const std::vector<fs::path>& originals) const {
    JournalEntry entry{.id = id, .at_ms = at_ms};
    fs::create_directories(slot(id));
    for (std::size_t i = 0; i < originals.size(); ++i) {
      const fs::path& original = originals[i];
      const fs::path copy = slot(id) / fmt::format("{:04}-{}", i, original.filename().string());
      EXPECT_TRUE(platform::rename_no_replace(original, copy).has_value()) << original;
      entry.items.push_back(JournalItem{
          .id = original.string(),
          .original = original.string(),
          .path = "~/" + fs::relative(original, home()).string(),
          .project = "app",
          .quarantined = copy.string(),
          .bytes = 1000 * (i + 1),
          .risk = rules::Risk::Safe,
          .state = ItemState::Quarantined,
      });
    }
    EXPECT_TRUE(write_manifest(slot(id) / "manifest.json", entry).has_value());
    return entry;
  }

  // Moves the slot folder of `entry` to the quarantine under `name` (such as
  // "+7"), as a hand-made data folder may have it, with its copies and its
  // manifest naming the new place; returns the entry as it reads back from
  // there (the journal is not written).
  JournalEntry move_slot(JournalEntry entry, const std::string& name) const {
    const fs::path moved = context.quarantine_root / name;
    fs::rename(slot(entry.id), moved);
    for (JournalItem& item : entry.items) {
      if (item.state != ItemState::Quarantined) continue;
      item.quarantined = (moved / fs::path(item.quarantined).filename()).string();
    }
    EXPECT_TRUE(write_manifest(moved / "manifest.json", entry).has_value());
    return entry;
  }

  // Writes journal.json with the entries.
  void save(const std::vector<JournalEntry>& entries) const {
    ASSERT_TRUE(write_journal(context.journal_path, entries).has_value());
  }

  // The history as loaded now (the load must succeed).
  std::vector<JournalEntry> history() const {
    auto loaded = load_journal(context);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded.value_or(std::vector<JournalEntry>{});
  }

  // The entry with the id in the loaded history.
  JournalEntry entry(std::uint64_t id) const {
    for (auto& e : history())
      if (e.id == id) return e;
    ADD_FAILURE() << "no entry " << id;
    return {};
  }

  // The states of the entry's items, in order.
  std::vector<ItemState> states(std::uint64_t id) const {
    std::vector<ItemState> out;
    for (const auto& item : entry(id).items) out.push_back(item.state);
    return out;
  }
};

}  // namespace kestu::apply::test
