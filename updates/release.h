// The release record on the wire and the download of an update.
//
// The check asks the maker's server
//
//   GET {server base}/api/v1/update/linux/x86_64/{running version}
//
// with the user agent "Kestu/<version>", a time limit of 15 s, no redirects
// followed and the reply body capped at 1 MiB. The server answers
//
//   204                  no update
//   200 with JSON        {"version": text, "notes": text or null (optional),
//                         "url": text, "signature": text}
//
// where `url` is the http or https address of the update on the server's own
// host and port, and `signature` is base64 of the whole minisign signature
// file of those bytes, whose trusted comment carries the token
// "version:<version>". For this Linux build (the path's "linux/x86_64") the
// update is the x86_64 AppImage file itself, at most 192 MiB, which replaces
// the AppImage the running copy was started from; for the macOS program
// ("darwin") it is a .tar.gz holding one "<Name>.app" folder, at most 32 MiB.
// Any other answer, a body that is not such an object, or no answer at all is
// a check failure. A release whose version equals the running one counts as no
// update.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "updates/updates.h"

namespace kestu::updates {

struct Release {
  std::string version;  // as the server gave it
  std::string notes;    // empty when none
  std::string url;
  std::string signature;  // base64 of a minisign signature file
  Manifest manifest;      // the whole record as received
};

// The endpoint of the check for a server base and a running version: the base
// without trailing "/", then "/api/v1/update/linux/x86_64/" and the version.
// Pure.
std::string release_endpoint(std::string_view server_base, std::string_view running);

// The fields of a release record; a failure (other) when it is not one. Pure.
std::expected<Release, UpdaterFailure> release_from_manifest(const Manifest& manifest);

// Asks the server; none when there is no update. Blocks for the request (at
// most 15 s); any thread, no lock held.
std::expected<std::optional<Release>, UpdaterFailure> fetch_release(std::string_view server_base,
                                                                    std::string_view running);

// True when `url` has the scheme, host and port of `server_base` (a missing
// port counts as the scheme's default); false when either does not parse or
// is not http or https. Pure.
bool same_server(const std::string& server_base, const std::string& url);

// The archive's bytes, downloaded with `limit`: a reply that announces more
// than `limit` bytes is called off at its first chunk, and so is one whose
// bytes pass it, so exactly `limit` bytes pass and one more does not.
struct Download {
  enum class Outcome : std::uint8_t { bytes, too_big, failed };
  Outcome outcome = Outcome::failed;
  std::string bytes;
  UpdaterFailure failure;  // when failed
};
Download download_update(const std::string& url, std::uint64_t limit,
                         std::chrono::milliseconds time_limit = std::chrono::seconds(120));

}  // namespace kestu::updates
