#pragma once
// The compiled-in page bundle as the build generates it (asset_table.cpp in
// the build folder): one entry per file, sorted by path, each the brotli
// stream of the file's bytes; and the sorted script hashes of the .js files.
// Read through assets.h; nothing here is ever written.

#include <cstddef>
#include <span>
#include <string_view>

namespace kestu::assets::detail {

struct AssetEntry {
  std::string_view path;                  // "/index.html", "/assets/app-1a2b3c4d.js"
  std::span<const unsigned char> packed;  // brotli stream
  std::size_t plain_size;                 // bytes after decompression
};

extern const AssetEntry k_entries[];
extern const std::size_t k_entry_count;
extern const std::string_view k_script_hashes[];
extern const std::size_t k_script_hash_count;

}  // namespace kestu::assets::detail
