#pragma once
// The page bundle compiled into the program, and how a window's request for
// one of its files is answered.
//
//   pack_assets.mjs  build step: dist files -> brotli asset table + script hashes
//   asset_table.h    the generated table
//   assets.cpp       lookup, decompression, content types, the page policy
//
// Everything here is read-only after start and safe to call from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::assets {

// One answer of the bundle's URL scheme.
struct Response {
  std::string body;          // the file's plain bytes
  std::string content_type;  // "text/html", "text/javascript", "text/css", "font/woff2", ...
  // For HTML pages only: the configured policy completed with the script
  // directive, to be sent as the Content-Security-Policy header.
  std::optional<std::string> content_security_policy;
};

// Answers a request path of the bundle's scheme: "/" means "/index.html";
// a query or fragment is ignored; lookup is by exact path. Returns nullopt
// when the bundle holds no such file. Decompresses on every call; does not block
// on anything but the decompression.
std::optional<Response> serve(std::string_view request_path, std::string_view configured_policy);

// The configured policy with the script directive added: "script-src 'self'"
// then every script hash of the bundle, sorted. The two pages carry no inline
// scripts, so the result is the same for both. When the configured policy
// already has a script directive, its sources are kept and 'self' and the
// hashes are added to it. "base-uri 'none'", "form-action 'none'" and
// "object-src 'none'" are added after it, each unless the configured policy
// has that directive already.
std::string page_policy(std::string_view configured_policy);

// The content type of a file: pages, scripts and style sheets by extension,
// fonts by their first bytes ("wOF2", "wOFF"), text files as UTF-8 text,
// anything else "application/octet-stream".
std::string content_type(std::string_view path, std::string_view bytes);

// The plain bytes of a bundle file by exact path, or nullopt.
std::optional<std::string> read(std::string_view path);

// A bundle file for the window shell's scheme handler: its plain bytes and
// content type by exact path, or nullopt. Every file is decompressed once, on
// the first call from any thread (which blocks for it); the views stay valid
// for the life of the process. Pages get page_policy() as their policy.
struct File {
  std::string_view bytes;
  std::string_view content_type;
};
std::optional<File> file(std::string_view path);

// Every path of the bundle, sorted.
std::vector<std::string_view> paths();

// The script hashes ("'sha256-...'"), one per .js file, sorted.
std::span<const std::string_view> script_hashes();

}  // namespace kestu::assets
