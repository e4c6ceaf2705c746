/*
 * Looks up page files in the compiled-in table, unpacks their brotli streams and picks a content
 * type from the bytes and the name. serve and read unpack anew on each call, while file unpacks
 * the whole table on first use and keeps it until the process ends. HTML answers from serve also
 * carry a content security policy: the configured one, extended with the bundle's script hashes
 * and a few strict defaults.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/asset_table.h"

namespace kestu::assets {
namespace {

using detail::AssetEntry;

std::span<const AssetEntry> entries() { return {detail::k_entries, detail::k_entry_count}; }

// Binary search, so it relies on the table being sorted by path in byte order. lower_bound gives
// the first entry not below `path`, which may be a different one or the end, hence the second
// test. Returns null when there is no exact match.
const AssetEntry* find(std::string_view path) {
  auto all = entries();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  return it != all.end() && it->path == path ? &*it : nullptr;
}

std::string decompress(const AssetEntry& entry) {
  std::string plain(entry.plain_size, '\0');
  // Goes in as the room in `plain` and comes back as the number of bytes written. A stream that
  // decodes to fewer bytes still reports success, so the size is compared as well.
  std::size_t size = plain.size();
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  if (BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &size, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.plain_size) {
    // The table is built with the program: a stream that does not decode is a broken build.
    std::fprintf(stderr, "[kestu] page bundle: %.*s does not decompress\n", static_cast<int>(entry.path.size()),
                 entry.path.data());
    std::abort();
  }
  return plain;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Compares whole space-separated words, so a source that is only the beginning of a longer one
// does not count as present.
bool has_source(std::string_view directive, std::string_view source) {
  std::size_t at = 0;
  while (at < directive.size()) {
    std::size_t end = directive.find(' ', at);
    if (end == std::string_view::npos) end = directive.size();
    if (directive.substr(at, end - at) == source) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

namespace {

struct Plain {
  std::string bytes;
  std::string content_type;
};

// Every file decompressed once, in table order.
const std::vector<Plain>& plain_files() {
  // A static local is initialised once, and concurrent first callers wait for it. The vector is
  // not changed afterwards, so references into it stay valid.
  static const std::vector<Plain> files = [] {
    std::vector<Plain> all;
    for (const AssetEntry& entry : entries()) {
      std::string bytes = decompress(entry);
      std::string type = content_type(entry.path, bytes);
      all.push_back({std::move(bytes), std::move(type)});
    }
    return all;
  }();
  return files;
}

}  // namespace

std::optional<File> file(std::string_view path) {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  // The entry's distance from the start of the table is its index here, which holds because
  // plain_files adds one element per entry in table order.
  const Plain& plain = plain_files()[static_cast<std::size_t>(entry - entries().data())];
  return File{plain.bytes, plain.content_type};
}

std::optional<std::string> read(std::string_view path) {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> all;
  for (const AssetEntry& entry : entries()) all.push_back(entry.path);
  return all;
}

std::span<const std::string_view> script_hashes() { return {detail::k_script_hashes, detail::k_script_hash_count}; }

std::string content_type(std::string_view path, std::string_view bytes) {
  // The WOFF signatures are tested before the name, so a font is recognised whatever its path ends
  // with.
  if (bytes.starts_with("wOF2")) return "font/woff2";
  if (bytes.starts_with("wOFF")) return "font/woff";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

namespace {

// The non-empty directives of a policy, trimmed, in order.
std::vector<std::string_view> directives_of(std::string_view policy) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // `at` may equal the size, when the policy is empty or ends in ";"; the piece is then empty and
  // dropped. The last piece sets `at` past the size, which ends the loop.
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    if (std::string_view directive = trim(policy.substr(at, end - at)); !directive.empty()) out.push_back(directive);
    at = end + 1;
  }
  return out;
}

bool is_directive(std::string_view directive, std::string_view name) {
  // The space must follow the name, so "script-src-elem" is not taken for "script-src". Indexing
  // is within bounds: a directive that starts with the name but is not equal to it is longer.
  return directive == name || (directive.starts_with(name) && directive[name.size()] == ' ');
}

}  // namespace

// Keeps the configured directives in order and extends script-src so that the bundle's own scripts
// may run. An empty policy gives "script-src 'self'" with the hashes, followed by "base-uri
// 'none'; form-action 'none'; object-src 'none'".
std::string page_policy(std::string_view configured_policy) {
  std::string sources = "'self'";
  for (std::string_view hash : script_hashes()) (sources += ' ') += hash;

  std::string result;
  bool added = false;
  const std::vector<std::string_view> configured = directives_of(configured_policy);
  for (std::string_view directive : configured) {
    if (!result.empty()) result += "; ";
    if (is_directive(directive, "script-src")) {
      result += "script-src";
      std::string_view kept = trim(directive.substr(std::string_view("script-src").size()));
      // Sources already listed are not repeated: "script-src 'self' x" becomes "script-src 'self'
      // x" followed by the hashes it lacks.
      if (!has_source(kept, "'self'")) result += " 'self'";
      if (!kept.empty()) (result += ' ') += kept;
      for (std::string_view hash : script_hashes())
        if (!has_source(kept, hash)) (result += ' ') += hash;
      added = true;
    } else {
      result += directive;
    }
  }
  // Without a script-src of its own the policy gets a complete one, since browsers would otherwise
  // fall back to default-src, which need not allow the hashes.
  if (!added) {
    if (!result.empty()) result += "; ";
    result += "script-src " + sources;
  }
  // Directives that default-src does not cover: no base address, no form
  // posts and no plug-in objects, unless the configured policy says otherwise.
  for (std::string_view name : {"base-uri", "form-action", "object-src"}) {
    if (std::ranges::none_of(configured, [&](std::string_view d) { return is_directive(d, name); }))
      ((result += "; ") += name) += " 'none'";
  }
  return result;
}

std::optional<Response> serve(std::string_view request_path, std::string_view configured_policy) {
  // Cuts off the query and fragment: "/?x=1" becomes "/" and then "/index.html". With neither
  // present, find_first_of gives npos and the whole path is kept.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  Response response;
  response.body = decompress(*entry);
  response.content_type = content_type(path, response.body);
  // Only HTML pages get the policy. The test uses the mapped path, so a request for "/" is covered
  // too.
  if (ends_with(path, ".html")) response.content_security_policy = page_policy(configured_policy);
  return response;
}

}  // namespace kestu::assets
