// The parse of journal.json kept between loads, so that a journal that has
// not changed since the last load is not read and parsed again.
//
// One parse is kept for the whole process, under the path it was read from
// and the identity of the file it came from (device, inode, size, change and
// modification times to the nanosecond). Writers replace the journal by a
// rename, so a new journal is a new inode; the kept file stays open, so its
// inode number cannot be handed to another file while the parse is kept.
// write_journal drops the kept parse after every write of any journal, and a
// load that overlapped a write does not keep what it read.
#pragma once

#include "apply/journal.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// What tells one version of a file from another without reading it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open regular file; none for anything else, or when its
// status cannot be read. Blocks
// on the status call. Any thread.
std::optional<FileIdentity> file_identity(int fd);

// A parsed journal, shared by the cache and the loads that use it; never
// changed once made.
using SharedEntries = std::shared_ptr<const std::vector<JournalEntry>>;

// How many journal writes have ended so far in this process. A load
// reads it before it opens the journal and hands it to keep_parsed_journal.
// Any thread; takes the cache's lock briefly.
std::uint64_t journal_writes_so_far();

// The kept parse of the journal at `path` when the file now open there has
// `identity`; none otherwise. Any thread; takes the cache's lock briefly.
SharedEntries find_parsed_journal(const fs::path& path, const FileIdentity& identity);

// Keeps `entries`, parsed from the open file `file` (whose identity is
// `identity`) at `path`, unless a journal write ended since
// `writes_seen`. Takes the descriptor in either case; the one it replaces, or
// this one when it is not kept, is closed after the lock is released. Any
// thread.
void keep_parsed_journal(const fs::path& path, const FileIdentity& identity, platform::UniqueFd file,
                         std::uint64_t writes_seen, SharedEntries entries);

// Counts one journal write and drops the kept parse: write_journal calls it
// once it has replaced a journal, or failed to. Any thread.
void forget_parsed_journal();

}  // namespace kestu::apply
