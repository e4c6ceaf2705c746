/*
 * Checks the version functions on fixed texts: what parses and its normal form, what is refused,
 * the order of neighbouring versions, and when a different version counts as an offer.
 */
#include <gtest/gtest.h>

#include "updates/version.h"

namespace kestu::updates {
namespace {

TEST(Version, ParsesToTheNormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "1.2.3"},     {" v1.2.3 ", "1.2.3"},
      {"vv1.2.3", "1.2.3"},   {"\t1.0.0-alpha.1+build.007\n", "1.0.0-alpha.1+build.007"},
      {"0.0.0-0", "0.0.0-0"}, {"10.20.30-rc-1+a-b", "10.20.30-rc-1+a-b"},
  };
  for (const auto& [text, normal] : cases) {
    auto v = version_parse(text);
    // ASSERT ends the test here on a failed parse, so the next line never reads an empty optional.
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->text(), normal);
  }
}

TEST(Version, RefusesWhatIsNotSemVer) {
  // The 20-digit number is above the 64-bit maximum, and "V1.2.3" fails because only a small "v"
  // is stripped.
  for (const char* text : {"",         "1",       "1.2",       "1.2.3.4",  "01.2.3",     "1.02.3",
                           "1.2.03",   "1.2.3-",  "1.2.3+",    "1.2.3-01", "1.2.3-a..b", "1.2.3/..",
                           "../1.2.3", "1.2.3 x", "1.2.3-a/b", "-1.2.3",   "1.2.x",      "99999999999999999999.0.0",
                           "V1.2.3",   "1.2.3_4"}) {
    EXPECT_FALSE(version_parse(text).has_value()) << text;
  }
}

TEST(Version, OrderFollowsSemVer) {
  // Each is newer than the one before.
  const char* const ladder[] = {"0.3.3",        "0.4.0-alpha",   "0.4.0-alpha.1", "0.4.0-alpha.beta",
                                "0.4.0-beta.2", "0.4.0-beta.11", "0.4.0-rc.1",    "0.4.0",
                                "0.4.0+1",      "0.4.0+2",       "0.4.1",         "1.0.0"};
  // Both directions are checked for each pair, so a tie fails as well. "beta.2" before "beta.11"
  // holds only when the identifiers compare as numbers; as text, "11" would come first.
  for (size_t i = 1; i < std::size(ladder); ++i) {
    EXPECT_TRUE(version_is_newer(ladder[i], ladder[i - 1])) << ladder[i] << " > " << ladder[i - 1];
    EXPECT_FALSE(version_is_newer(ladder[i - 1], ladder[i])) << ladder[i - 1] << " > " << ladder[i];
  }
  EXPECT_FALSE(version_is_newer("0.4.0", "0.4.0"));
  EXPECT_FALSE(version_is_newer("0.4.0", "junk"));
  EXPECT_FALSE(version_is_newer("junk", "0.4.0"));
}

TEST(Version, OfferedWhenAnyPartDiffers) {
  // Reads the result unchecked, so give it only texts that parse.
  auto v = [](const char* t) { return *version_parse(t); };
  EXPECT_FALSE(offer_if_different(v("0.3.3"), v("v0.3.3")));
  EXPECT_TRUE(offer_if_different(v("0.3.3"), v("0.3.2")));
  EXPECT_TRUE(offer_if_different(v("0.3.3"), v("0.3.3+1")));
}

}  // namespace
}  // namespace kestu::updates
