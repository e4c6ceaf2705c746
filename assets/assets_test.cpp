/*
 * Checks the embedded page bundle from three sides: against the built files on disk, against
 * hashes computed afresh with libsodium, and against written-out policies and content types. Most
 * tests walk paths() and pass each path to serve(), read() or file(), so a newly bundled file is
 * covered without editing them. Policies are compared by source list through directive(), not as
 * whole strings. The tests share no mutable state of their own and can run in any order.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace kestu::assets {
namespace {

// Has no script-src, base-uri, form-action or object-src, so each of these found in a resulting
// policy was added by page_policy().
const std::string k_configured =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";

// Binary mode keeps the bytes exact for the comparison with the bundle. A file that cannot be
// opened yields an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a hash source as a policy spells it, quotes included. The original base64 variant keeps
// the padding: 32 digest bytes become 44 characters, and the buffer has one more for the
// terminating zero that std::string(text) relies on.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// The sources of one directive of a policy, split at spaces.
std::vector<std::string> directive(const std::string& policy, std::string_view name) {
  // Stays empty both when the directive is absent and when it has no sources. If the directive
  // occurs twice, the sources of both are joined, so tests for a single occurrence search the
  // policy text instead.
  std::vector<std::string> sources;
  std::size_t at = 0;
  while (at <= policy.size()) {
    // Without a further ';' find() gives npos, which min() turns into the policy's length. The
    // last part then sets `at` to size + 1, which ends the loop.
    std::size_t end = std::min(policy.find(';', at), policy.size());
    std::string part = policy.substr(at, end - at);
    at = end + 1;
    // For a blank part, as after a trailing ';', find_first_not_of() gives npos and the whole part
    // is erased, so the next check skips it.
    part.erase(0, part.find_first_not_of(' '));
    // The added space demands the full name: "script-src" does not match "script-src-elem 'self'".
    if (!part.starts_with(std::string(name) + " ")) continue;
    // For "img-src 'self' data:" the words start at 8 and 15 and stop at 14 and 20; the next
    // start, 21, is past the size of 20. Two spaces in a row would give an empty source.
    std::size_t word = part.find(' ') + 1;
    while (word < part.size()) {
      std::size_t stop = std::min(part.find(' ', word), part.size());
      sources.push_back(part.substr(word, stop - word));
      word = stop + 1;
    }
  }
  return sources;
}

TEST(Assets, RootServesTheMainPageWithItsPolicy) {
  auto root = serve("/", k_configured);
  auto page = serve("/index.html", k_configured);
  ASSERT_TRUE(root && page);
  EXPECT_EQ(root->body, page->body);
  EXPECT_EQ(root->content_type, "text/html");
  EXPECT_NE(root->body.find("id=\"intro\""), std::string::npos);
  EXPECT_NE(root->body.find("style=\"position: fixed; inset: 0; opacity: 0\""), std::string::npos);
  ASSERT_TRUE(root->content_security_policy);
}

TEST(Assets, EveryPathFollowsTheNamingRule) {
  const std::regex hashed(R"(/assets/[A-Za-z][A-Za-z0-9_]*(-[A-Za-z0-9]+)*-[0-9a-f]{8}\.(js|css|woff2|txt))");
  std::set<std::string> modules;
  for (std::string_view path : paths()) {
    if (path == "/index.html" || path == "/panel.html") continue;
    EXPECT_TRUE(std::regex_match(std::string(path), hashed)) << path;
    // Drops the 8 characters of "/assets/". The next line then cuts out the build hash:
    // "Cairo-Latin-0123abcd.woff2" becomes "Cairo-Latin.woff2", so the expected names survive a
    // change of content.
    std::string name(path.substr(8));
    modules.insert(name.substr(0, name.rfind('-')) + name.substr(name.rfind('.')));
  }
  for (const char* expected :
       {"index.js", "panel.js", "app.js", "ghost.js", "types.js", "preact.js", "core.js", "event.js", "mock.js",
        "app.css", "Cairo-Latin.woff2", "Cairo-LatinExt.woff2", "Cairo-Arabic.woff2", "Cairo-OFL.txt"})
    EXPECT_TRUE(modules.contains(expected)) << expected;
  EXPECT_TRUE(read("/panel.html"));
}

TEST(Assets, EmbeddedBytesAreTheBuiltFiles) {
  const std::filesystem::path dist = KESTU_PAGE_DIST;
  std::size_t count = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dist)) {
    if (!file.is_regular_file()) continue;
    std::string path = "/" + std::filesystem::relative(file.path(), dist).generic_string();
    auto embedded = read(path);
    ASSERT_TRUE(embedded) << path;
    EXPECT_EQ(*embedded, file_bytes(file.path())) << path;
    ++count;
  }
  // The loop proves that every built file is embedded; the equal count shows that the bundle holds
  // nothing beyond them.
  EXPECT_EQ(count, paths().size());
}

TEST(Assets, OneHashPerScriptFileOfTheExactEmbeddedBytes) {
  // sodium_init() returns 1 when the library is already initialised, which is as good as 0 here;
  // only a negative result is a failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  std::vector<std::string> expected;
  for (std::string_view path : paths())
    if (path.ends_with(".js")) expected.push_back(sha256_source(*read(path)));
  // The hashes were collected in path order, while script_hashes() is sorted by hash text.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listed(script_hashes().begin(), script_hashes().end());
  EXPECT_EQ(listed, expected);
  // Nine is the number of .js modules named in the naming test. It also keeps two empty lists from
  // passing as equal.
  EXPECT_GE(listed.size(), 9u);
}

TEST(Assets, BothPagesGetTheSamePolicyWithSelfFirstThenEveryHash) {
  auto index = serve("/index.html", k_configured);
  auto panel = serve("/panel.html?theme=dark", k_configured);
  ASSERT_TRUE(index && panel && index->content_security_policy && panel->content_security_policy);
  EXPECT_EQ(*index->content_security_policy, *panel->content_security_policy);
  auto scripts = directive(*index->content_security_policy, "script-src");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.front(), "'self'");
  // Skipping the first source needs a non-empty list, hence the ASSERT before it.
  std::vector<std::string> hashes(scripts.begin() + 1, scripts.end());
  EXPECT_EQ(hashes, std::vector<std::string>(script_hashes().begin(), script_hashes().end()));
  // The configured directives are kept as they are.
  EXPECT_EQ(directive(*index->content_security_policy, "connect-src"), std::vector<std::string>{"ipc:"});
  EXPECT_TRUE(index->content_security_policy->starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'"));
}

TEST(Assets, NoBaseAddressFormPostOrPluginObject) {
  // Both policies are copied into the list, so the second outlives the temporary response it comes
  // from.
  for (const std::string& policy :
       {page_policy(k_configured), *serve("/index.html", k_configured)->content_security_policy}) {
    for (const char* name : {"base-uri", "form-action", "object-src"}) {
      EXPECT_EQ(directive(policy, name), std::vector<std::string>{"'none'"}) << name;
    }
  }
  // A directive the configuration sets itself is kept as it is, and only once.
  const std::string own = page_policy("default-src 'self'; object-src 'self'");
  EXPECT_EQ(directive(own, "object-src"), std::vector<std::string>{"'self'"});
  // Searching from one past the first match finds nothing only if the name occurs once.
  EXPECT_EQ(own.find("object-src", own.find("object-src") + 1), std::string::npos);
  EXPECT_EQ(directive(own, "base-uri"), std::vector<std::string>{"'none'"});
}

TEST(Assets, ScriptsStylesAndFontsHaveTheirTypesAndNoPolicy) {
  for (std::string_view path : paths()) {
    auto response = serve(path, k_configured);
    ASSERT_TRUE(response) << path;
    // Pages and text files fall through to the response's own type, so the comparison decides
    // nothing for them; their types are checked in the ContentType cases.
    std::string expected = path.ends_with(".js")      ? "text/javascript"
                           : path.ends_with(".css")   ? "text/css"
                           : path.ends_with(".woff2") ? "font/woff2"
                                                      : response->content_type;
    EXPECT_EQ(response->content_type, expected) << path;
    EXPECT_EQ(response->content_security_policy.has_value(), path.ends_with(".html")) << path;
  }
}

struct TypeCase {
  const char* path;
  std::string_view bytes;
  const char* type;
};

class ContentType : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, ByExtensionOrFontBytes) {
  EXPECT_EQ(content_type(GetParam().path, GetParam().bytes), GetParam().type);
}

// The .bin case shows that font bytes decide where the extension says nothing. A view made from a
// literal ends at its first zero byte, so the first font case passes just "wOF2".
INSTANTIATE_TEST_SUITE_P(Cases, ContentType,
                         testing::Values(TypeCase{"/index.html", "<!doctype html>", "text/html"},
                                         TypeCase{"/assets/app-0123abcd.js", "const a=1", "text/javascript"},
                                         TypeCase{"/assets/app-0123abcd.css", ":root{}", "text/css"},
                                         TypeCase{"/assets/Cairo-Latin-0123abcd.woff2", "wOF2\0\1", "font/woff2"},
                                         TypeCase{"/assets/font-0123abcd.bin", "wOF2....", "font/woff2"},
                                         TypeCase{"/assets/old-0123abcd.woff", "wOFF....", "font/woff"},
                                         TypeCase{"/assets/Cairo-OFL-0123abcd.txt", "Copyright",
                                                  "text/plain; charset=utf-8"},
                                         TypeCase{"/assets/blob", "\x89PNG", "application/octet-stream"}));

TEST(Assets, FilesForTheShellAreDecompressedOnceAndStayPut) {
  auto first = file("/index.html");
  auto again = file("/index.html");
  ASSERT_TRUE(first && again);
  // Equal addresses, not just equal text, show that both calls view one kept buffer.
  EXPECT_EQ(first->bytes.data(), again->bytes.data());
  EXPECT_EQ(first->bytes, *read("/index.html"));
  EXPECT_EQ(first->content_type, "text/html");
  for (std::string_view path : paths()) {
    auto served = serve(path, k_configured);
    auto kept = file(path);
    ASSERT_TRUE(served && kept) << path;
    EXPECT_EQ(kept->bytes, served->body);
    EXPECT_EQ(kept->content_type, served->content_type);
  }
  // Unlike serve(), file() does not turn "/" into "/index.html".
  EXPECT_FALSE(file("/"));
  EXPECT_FALSE(file("/nothing.js"));
}

TEST(Assets, UnknownOrIndirectPathsFindNothing) {
  // Nothing is normalised before the lookup: ".." is not resolved, a missing leading slash is not
  // added and a double one is not collapsed.
  for (const char* path : {"/missing.html", "/assets/", "/assets/../index.html", "index.html", "//index.html"})
    EXPECT_FALSE(serve(path, k_configured)) << path;
}

TEST(Assets, AnExistingScriptDirectiveKeepsItsSourcesAndGainsSelfAndTheHashes) {
  std::string policy = page_policy("default-src 'self'; script-src 'nonce-abc'; img-src data:");
  auto scripts = directive(policy, "script-src");
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "'self'");
  EXPECT_EQ(scripts[1], "'nonce-abc'");
  // The 2 stands for 'self' and the configured nonce; the rest must be one source per script hash.
  EXPECT_EQ(scripts.size(), 2 + script_hashes().size());
  EXPECT_EQ(policy.find("script-src", policy.find("script-src") + 1), std::string::npos);
  EXPECT_EQ(directive(policy, "img-src"), std::vector<std::string>{"data:"});
}

}  // namespace
}  // namespace kestu::assets
