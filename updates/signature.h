// Minisign public keys and signatures, checked with libsodium.
//
// A public-key file: "untrusted comment: ..." and a line of base64 of "Ed",
// the 8-byte key id and the 32-byte Ed25519 key. A signature file:
// "untrusted comment: ...", base64 of the algorithm ("ED": Ed25519 over the
// BLAKE2b-512 hash of the file), the key id and the 64-byte signature, then
// "trusted comment: <text>" and base64 of the 64-byte global signature over
// the signature followed by the trusted comment's text. The configured key
// and the release record carry these files as base64 of the whole file.
//
// Only the hashed "ED" form is accepted: the older "Ed" form (the raw file
// signed) is refused as a signature failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updates/updates.h"

namespace kestu::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<char, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key of a configured text (base64 of a public-key file). Failures are
// signature failures. Pure.
std::expected<PublicKey, UpdaterFailure> public_key_parse(std::string_view config_text);

// The signature of a release record's text (base64 of a signature file).
// Failures are signature failures. Pure.
std::expected<MinisignSignature, UpdaterFailure> signature_parse(std::string_view record_text);

// The one "version:<v>" token of a trusted comment (blank-separated); none
// when there is none or more than one. Pure.
std::optional<std::string> trusted_version(std::string_view trusted_comment);

// Checks `bytes` against the signature and the key: the key ids match, the
// algorithm is "ED", the file signature and the global signature verify, and
// the trusted comment names exactly one version equal (as a semantic version)
// to `announced`. Every failure is a signature failure. Pure; any thread.
std::expected<void, UpdaterFailure> verify_signed(std::string_view bytes, const MinisignSignature& signature,
                                                  const PublicKey& key, std::string_view announced);

// The same from the two texts as configured and as the release record gave.
std::expected<void, UpdaterFailure> verify_release_bytes(std::string_view bytes, std::string_view signature_text,
                                                         std::string_view key_text, std::string_view announced);

}  // namespace kestu::updates
