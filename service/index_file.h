// index.bin: the saved findings, so the next start shows the last results at
// once. "KSTI", the version 4 as u16 little-endian, then a LEB128 body: the
// catalogue hash and the IndexSnapshot. A file made with other catalogues,
// another program version or other rules turned off is not accepted.
#pragma once

#include "service/service.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

struct IndexSnapshot {
  std::vector<scanner::ScanItem> entries;
  DiskInfo disk;
  std::uint64_t updatedAtMs = 0;
  bool sample = false;
};

inline constexpr std::uint16_t kIndexVersion = 4;

// The fingerprint of what decides a finding: SHA-256 over the version text,
// then for rules.toml, caches.toml, system.toml, apps.toml and stacks.toml a
// 0 byte and the compiled-in text, then for each turned-off id in byte order a
// 0 byte and the id; the first 8 bytes of the digest as a little-endian u64.
// Pure; any thread.
std::uint64_t catalogue_hash(std::span<const std::string> rules_off);

// The whole file: magic, version, body. Pure.
std::string encode_index(std::uint64_t hash, const IndexSnapshot& snapshot);

struct DecodedIndex {
  std::uint64_t hash = 0;
  IndexSnapshot snapshot;
};

// Reads a whole file. Fails (with a short account) on a short file, another
// magic or version, a body that runs out, a varint too long or too large for
// its width, an optional tag or bool other than 0 or 1, an enumeration index
// past its last variant, and text that is not UTF-8. Bytes after the body are
// ignored. Reserves at most 1 MiB per list before its elements decode, and
// refuses a count larger than the bytes left. Pure.
std::expected<DecodedIndex, std::string> decode_index(std::string_view bytes);

// The whole of a saved index file, read into memory with plain reads; none
// when it is missing, not a regular file, larger than 1 GiB, or
// cannot be read whole. A file that ends before its stated size or grows past
// it changed while it was read and is not taken either. Blocks on the file
// system; any thread.
std::optional<std::string> read_index_file(const fs::path& path);

// Writes the current findings to index.bin (through index.tmp, a full flush
// and a rename; one save at a time). Does nothing with a roots override.
// Failures go to the trace ("index not saved: {}"); the old file stays.
// Blocks on the file system; any thread.
void save_index(ScanService& svc);

// Reads index.bin and brings the findings in line: before any scan finished in
// this process the file wins (the findings and index_updated_at_ms become the
// file's, or empty and 0 when it is missing or rejected); afterwards the live
// findings win and are answered with the last scan's end time. Never fails.
// Blocks on the file system; any thread.
// The answer is a copy of the findings; the start path takes one of the two
// below, which copy nothing.
IndexSnapshot load_index(ScanService& svc);

// The same, answered as index_snapshot_to_json of the snapshot load_index
// would give, written straight from the findings. Blocks on the file system;
// any thread.
std::string load_index_json(ScanService& svc);

// The same with no answer: for a start that shows no window. Blocks on the
// file system; any thread.
void place_index(ScanService& svc);

// {"entries":[...],"disk":{...},"updatedAtMs":N,"sample":false}. Pure.
std::string index_snapshot_to_json(const IndexSnapshot& snapshot);

}  // namespace kestu::service
