// A minisign signer for tests: one Ed25519 key pair made from a fixed seed, so
// that generated cases are the same at every run. Its secret never leaves the
// test process. Files are written exactly as the minisign tool writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestu::testing {

class TestSigner {
 public:
  // The seed's 32 bytes are all `seed`; the key id's 8 bytes all `seed` + 1.
  explicit TestSigner(std::uint8_t seed = 7);

  // "untrusted comment: minisign public key <ID>\n" and the key line.
  std::string public_key_file() const;
  // Base64 of public_key_file(): the form the program is configured with.
  std::string public_key_config() const;

  enum class Form : std::uint8_t { hashed, legacy };
  // A whole signature file for `bytes` with that trusted comment.
  std::string signature_file(std::string_view bytes, std::string_view trusted_comment, Form form = Form::hashed) const;
  // Base64 of signature_file(): the form a release record carries.
  std::string signature_config(std::string_view bytes, std::string_view trusted_comment,
                               Form form = Form::hashed) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

// Standard base64 with padding.
std::string to_base64(std::string_view bytes);

}  // namespace kestu::testing
