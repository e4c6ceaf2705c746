/*
 * Checks that downloaded update bytes carry a minisign signature from the configured key for the
 * announced version. The key text and the signature text are each base64 of a whole file, so both
 * are decoded twice: once to get the file's lines, then again for the binary lines inside. The
 * parsers check line counts, prefixes and sizes first and only then copy into fixed arrays.
 * Verification then goes from key id and algorithm to the file signature, the global signature and
 * last the version. The first step that fails ends the check with a failure of kind signature.
 */
#include "updates/signature.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "updates/version.h"

namespace kestu::updates {

namespace {

UpdaterFailure refused(std::string detail) {
  return UpdaterFailure{UpdaterFailure::Kind::signature, std::move(detail)};
}

// Runs before the first libsodium call of a verification. If the start fails, the exception leaves
// the once_flag unset, so a later call tries again. sodium_init returns 1 when the library is
// already running, so only a negative result is an error.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

// The lines of a small text file: split at "\n", a final "\r" dropped from
// each, an empty last line (after the final line break) left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b";
  // "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Without a line break nl is npos, and substr then takes all the rest.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Copies exactly N bytes without looking at the length of `bytes`. Callers must have checked the
// decoded size before they slice.
template <size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::expected<PublicKey, UpdaterFailure> public_key_parse(std::string_view config_text) {
  auto file = core::base64_decode(config_text);
  if (!file) return std::unexpected(refused("the public key is not valid base64"));
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) {
    return std::unexpected(refused("the public key is not a minisign public-key file"));
  }
  auto raw = core::base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested first because the
  // slices below rely on it.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return std::unexpected(refused("the public key line cannot be decoded"));
  }
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, UpdaterFailure> signature_parse(std::string_view record_text) {
  auto file = core::base64_decode(record_text);
  if (!file) return std::unexpected(refused("the signature is not valid base64"));
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The line count comes first in the condition, since lines[0] and lines[2] may be read only when
  // they exist.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(refused("the signature is not a minisign signature file"));
  }
  auto raw = core::base64_decode(lines[1]);
  auto global = core::base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The algorithm is stored
  // unchecked here; verify_signed decides whether it is accepted.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(refused("the signature lines cannot be decoded"));
  }
  MinisignSignature sig;
  sig.algorithm = {(*raw)[0], (*raw)[1]};
  copy_to(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(sig.global_signature, *global);
  return sig;
}

std::optional<std::string> trusted_version(std::string_view comment) {
  std::optional<std::string> found;
  while (!comment.empty()) {
    const size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const size_t end = comment.find_first_of(" \t");
    std::string_view token = comment.substr(0, end);
    if (token.starts_with("version:")) {
      // A second token gives none even when it repeats the same version, so the result never
      // depends on which one is read.
      if (found) return std::nullopt;
      // Skips the 8 characters of "version:". A bare "version:" yields an empty string, which is
      // left to version_parse to judge.
      found = std::string(token.substr(8));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return found;
}

std::expected<void, UpdaterFailure> verify_signed(std::string_view bytes, const MinisignSignature& sig,
                                                  const PublicKey& key, std::string_view announced) {
  sodium_ready();
  // A matching id only says which key to try. The proof comes from the two signature checks below.
  if (sig.key_id != key.key_id) return std::unexpected(refused("the signature was made with another key"));
  if (sig.algorithm != std::array<char, 2>{'E', 'D'}) {
    return std::unexpected(refused("the signature is not of the hashed form"));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // The 64-byte hash is the BLAKE2b-512 that the "ED" form signs; another length would give a
  // different hash and no signature would match.
  static_assert(crypto_generichash_BYTES_MAX == 64);
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return std::unexpected(refused("the signature does not verify"));
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one file. A comment moved over from another signature fails here.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(refused("the trusted comment does not verify"));
  }
  // The version is read only after the global signature has verified, because until then the
  // comment could hold any text.
  auto named = trusted_version(sig.trusted_comment);
  if (!named) return std::unexpected(refused("the signature names no version"));
  auto a = version_parse(*named);
  auto b = version_parse(announced);
  // Versions are compared parsed, so " v0.4.0" equals "0.4.0". A version that cannot be parsed on
  // either side is refused as well.
  if (!a || !b || !(*a == *b)) return std::unexpected(refused("the signature names another version"));
  return {};
}

// The key is parsed before the signature, so when both texts are bad the key's failure is the one
// reported.
std::expected<void, UpdaterFailure> verify_release_bytes(std::string_view bytes, std::string_view signature_text,
                                                         std::string_view key_text, std::string_view announced) {
  auto key = public_key_parse(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = signature_parse(signature_text);
  if (!sig) return std::unexpected(sig.error());
  return verify_signed(bytes, *sig, *key, announced);
}

}  // namespace kestu::updates
