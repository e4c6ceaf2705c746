/*
 * Derives one Ed25519 key pair from a repeated seed byte and uses it to produce minisign key and
 * signature texts. The constructor fills the key id and both keys, and the other methods only read
 * them, so equal inputs give equal text. A signature file takes two signatures: one over the
 * content or its hash, then one over that signature joined with the trusted comment. The config
 * forms wrap the finished file text in a second layer of base64.
 */
#include "testing/minisign_signer.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/base64.h"

namespace kestu::testing {

namespace {

void ready() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and each new signer may call this again.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string bytes_of(const std::uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

std::string to_base64(std::string_view bytes) { return core::base64_encode(bytes); }

TestSigner::TestSigner(std::uint8_t seed) {
  ready();
  std::array<std::uint8_t, 32> s{};
  s.fill(seed);
  key_id_.fill(static_cast<std::uint8_t>(seed + 1));
  crypto_sign_seed_keypair(public_.data(), secret_.data(), s.data());
}

std::string TestSigner::public_key_file() const {
  char id[17];
  // minisign prints the key id as a little-endian 64-bit number in hex.
  std::uint64_t n = 0;
  // Byte 7 enters first and ends up highest. With seed 7 every id byte is 8, which prints as
  // 0808080808080808.
  for (int i = 7; i >= 0; --i) n = (n << 8) | key_id_[i];
  std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(n));
  return "untrusted comment: minisign public key " + std::string(id) + "\n" +
         to_base64("Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_.data(), 32)) + "\n";
}

std::string TestSigner::public_key_config() const { return to_base64(public_key_file()); }

std::string TestSigner::signature_file(std::string_view bytes, std::string_view trusted_comment, Form form) const {
  std::string message(bytes);
  if (form == Form::hashed) {
    std::array<unsigned char, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    // The hashed form signs this 64-byte hash in place of the content; the legacy form signs the
    // content itself.
    message = bytes_of(hash.data(), hash.size());
  }
  std::array<unsigned char, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  // This covers the raw signature bytes, not their base64, so a changed trusted comment no longer
  // verifies.
  const std::string global_message = bytes_of(sig.data(), 64) + std::string(trusted_comment);
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_.data());
  const std::string algorithm = form == Form::hashed ? "ED" : "Ed";
  return "untrusted comment: signature from minisign secret key\n" +
         to_base64(algorithm + bytes_of(key_id_.data(), 8) + bytes_of(sig.data(), 64)) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + to_base64(bytes_of(global.data(), 64)) + "\n";
}

std::string TestSigner::signature_config(std::string_view bytes, std::string_view trusted_comment, Form form) const {
  return to_base64(signature_file(bytes, trusted_comment, form));
}

}  // namespace kestu::testing
