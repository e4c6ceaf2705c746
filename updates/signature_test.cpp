/*
 * Tests signature checking with fixture files made ahead of time and with keys and signatures made
 * by a test signer. The fixture tests pass one good set of inputs and then sets with a fault, each
 * of which must end in a failure of kind signature. Other tests cover bytes that base64 does not
 * allow and the version token. The last one compares the test signer with the minisign program in
 * both directions, so that tests built on the signer rest on the real format.
 */
#include "updates/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/minisign_signer.h"
#include "testing/testing.h"

namespace kestu::updates {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = KESTU_UPDATE_FIXTURES;

std::string fixture(const char* name) { return testing::read_file(kFixtures / name); }
std::string fixture_b64(const char* name) { return testing::to_base64(fixture(name)); }

TEST(Signature, MinisignsOwnSignatureIsAccepted) {
  EXPECT_TRUE(
      verify_release_bytes(fixture("payload.bin"), fixture_b64("good.minisig"), fixture_b64("test.pub"), "0.4.0"));
  // The announced version is compared as a semantic version.
  EXPECT_TRUE(
      verify_release_bytes(fixture("payload.bin"), fixture_b64("good.minisig"), fixture_b64("test.pub"), " v0.4.0"));
}

// Each case departs from the good set in the signature, the bytes or the key, while the announced
// version stays "0.4.0". `what` names the case in a failure message.
TEST(Signature, EveryFaultIsASignatureFailure) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string signature;
    std::string key;
  };
  const std::string payload = fixture("payload.bin");
  const std::string key = fixture_b64("test.pub");
  // The cases stop at different steps. "hello" decodes but has one line instead of four, the added
  // "x" changes the hash of the payload, and a signature file given as the key has four lines
  // where two are expected.
  const Case cases[] = {
      {"other key", payload, fixture_b64("other_key.minisig"), key},
      {"names 0.5.0", payload, fixture_b64("wrong_version.minisig"), key},
      {"names no version", payload, fixture_b64("no_version.minisig"), key},
      {"edited trusted comment", payload, fixture_b64("edited_comment.minisig"), key},
      {"legacy form", payload, fixture_b64("legacy.minisig"), key},
      {"broken base64", payload, "bm90IGJhc2U2NA=!", key},
      {"base64 of something else", payload, testing::to_base64("hello"), key},
      {"altered bytes", payload + "x", fixture_b64("good.minisig"), key},
      {"key not base64", payload, fixture_b64("good.minisig"), "***"},
      {"key of another file", payload, fixture_b64("good.minisig"), fixture_b64("good.minisig")},
  };
  for (const auto& c : cases) {
    auto verified = verify_release_bytes(c.bytes, c.signature, c.key, "0.4.0");
    // ASSERT rather than EXPECT, because error() may be read only when there is no value.
    ASSERT_FALSE(verified.has_value()) << c.what;
    EXPECT_EQ(verified.error().kind, UpdaterFailure::Kind::signature) << c.what;
  }
}

TEST(Signature, BytesOutsideTheBase64AlphabetAreRefused) {
  // A key file whose base64 holds "////": three 0xFF bytes in its comment.
  const testing::TestSigner signer;
  const std::string file = signer.public_key_file();
  // The comment prefix has 19 characters and "ab" makes 21, a multiple of three, so the 0xFF bytes
  // start a new base64 group. Their 24 one-bits make four digits of value 63, written "////", at
  // position 28.
  const std::string text = testing::to_base64("untrusted comment: ab\xff\xff\xff" + file.substr(file.find('\n')));
  const std::size_t slash = text.find("////");
  ASSERT_NE(slash, std::string::npos);
  // The unchanged text must parse, so that each refusal below comes from the one changed byte.
  ASSERT_TRUE(public_key_parse(text).has_value());
  // The counter is an int because an unsigned char could never pass 0xFF and the loop would not
  // end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string changed = text;
    changed[slash] = static_cast<char>(b);
    auto key = public_key_parse(changed);
    ASSERT_FALSE(key.has_value()) << "byte " << b;
    EXPECT_EQ(key.error().kind, UpdaterFailure::Kind::signature);
  }
}

TEST(Signature, TrustedVersionToken) {
  // Blanks and tabs both separate tokens, and the prefix must stand at the start of a token, so
  // "myversion:" does not count.
  EXPECT_EQ(trusted_version("timestamp:1 file:x version:1.2.3"), "1.2.3");
  EXPECT_EQ(trusted_version("version:1.2.3\tfile:x"), "1.2.3");
  EXPECT_EQ(trusted_version("file:x"), std::nullopt);
  EXPECT_EQ(trusted_version("version:1 version:2"), std::nullopt);
  EXPECT_EQ(trusted_version("myversion:1.2.3"), std::nullopt);
}

TEST(Signature, TestSignerAgreesWithMinisign) {
  const fs::path minisign = "/usr/bin/minisign";
  if (!fs::exists(minisign)) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh installs it)";
  testing::TempDir tmp;
  const testing::TestSigner signer;
  const std::string bytes = "archive bytes\n";
  const fs::path file = tmp.write("update.tar.gz", bytes);
  const fs::path sig = tmp.write("update.tar.gz.minisig", signer.signature_file(bytes, "file:x version:0.4.0"));
  const fs::path pub = tmp.write("test.pub", signer.public_key_file());
  // The paths stand in single quotes so that the shell takes each one as a single argument.
  const std::string command =
      minisign.string() + " -V -q -p '" + pub.string() + "' -x '" + sig.string() + "' -m '" + file.string() + "'";
  // An exit status of 0 means minisign accepted the signer's key and signature files.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // And ours the other way round.
  EXPECT_TRUE(verify_release_bytes(bytes, signer.signature_config(bytes, "version:0.4.0"), signer.public_key_config(),
                                   "0.4.0"));
  // The same bytes and signature with the key of a differently built signer must fail, which shows
  // that the key matters.
  EXPECT_FALSE(verify_release_bytes(bytes, signer.signature_config(bytes, "version:0.4.0"),
                                    testing::TestSigner(9).public_key_config(), "0.4.0"));
}

}  // namespace
}  // namespace kestu::updates
