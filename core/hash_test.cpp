/*
 * Pins fnv1a_64 to known values; empty input must return the starting value unchanged.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

TEST(Fnv1a, KnownValues) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace
}  // namespace kestu::core
