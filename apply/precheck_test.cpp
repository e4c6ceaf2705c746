#include "apply/precheck.h"

#include <gtest/gtest.h>

namespace kestu::apply {
namespace {

TEST(PathShape, RefusesDotAndDotDotSegmentsWherePathSplittingWouldDropThem) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"/home/u/code/app/node_modules", true},
      {"/home/u//code/app/", true},
      {"/home/u/.config/app", true},
      {"/home/u/..hidden/x...", true},
      {"", true},
      {"/home/u/./code", false},
      {"/home/u/code/.", false},
      {"/home/u/code/./", false},
      {"/home/u/../etc", false},
      {"/home/u/code/..", false},
      {"./code", false},
      {".", false},
      {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_shape_ok(c.path), c.ok) << c.path;
}

}  // namespace
}  // namespace kestu::apply
