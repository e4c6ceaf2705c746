/*
 * Checks path_strictly_inside in two ways: against a table of fixed answers, then for every
 * ordered pair from a list of spellings, against a reference built from path_components. The pair
 * loop ties the predicate to the component lists, but a wrong split would make the reference wrong
 * too, so the table's hand-written answers are needed beside it.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestu::platform {
namespace {

// Inside a folder, component-wise: the folder's components start the path's,
// and the path has more. Folders ending in "/" and paths equal to their
// folder under another spelling among them.
TEST(Paths, StrictlyInsideFollowsTheComponentLists) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/u/a", "/u/", true},
      {"/u/a", "/u", true},
      {"/u/a/", "/u//", true},
      {"/u/", "/u/", false},
      {"/u", "/u/", false},
      {"/u/", "/u", false},
      {"/u//", "/u/", false},
      {"/u/.", "/u/", false},
      {"/", "/", false},
      {"/a", "/", true},
      {"/home/alice/x.AppImage", "/home/alice/", true},
      {"/home/alice", "/home/alice/", false},
      {"/home/alicex", "/home/alice/", false},
      {"/home/alice-b/x", "/home/alice/", false},
      {"/u", "/u/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_strictly_inside(c.path, c.folder), c.inside) << c.path << " | " << c.folder;

  // Spellings with equal component lists, such as "/u", "/u//" and "/u/.", stand beside near
  // misses such as "/ua" and "/u-a"; "u/a" and "u/" have no root component.
  const std::vector<std::string> paths = {"/",
                                          "//",
                                          "/u",
                                          "/u/",
                                          "/u//",
                                          "/u/.",
                                          "/u/a",
                                          "/u/a/",
                                          "/u//a",
                                          "/u/./a",
                                          "/u/ab",
                                          "/ua",
                                          "/u/a/b",
                                          "/u/a/b/",
                                          "/u-a",
                                          "/home/alice",
                                          "/home/alice/",
                                          "/home/alice/x.AppImage",
                                          "/home/alice//x",
                                          "/home/alicex/y",
                                          "u/a",
                                          "u/"};
  for (const auto& p : paths) {
    for (const auto& f : paths) {
      const auto cp = path_components(p), cf = path_components(f);
      // The size test must come first, since std::equal reads cf.size() elements from cp and a
      // longer cf would run past its end. "/u/a" in "/u//" gives 2 < 3 with equal starts, so true;
      // "/u/" in "/u" gives 2 < 2, so false.
      const bool reference = cf.size() < cp.size() && std::equal(cf.begin(), cf.end(), cp.begin());
      EXPECT_EQ(path_strictly_inside(p, f), reference) << p << " | " << f;
    }
  }
}

}  // namespace
}  // namespace kestu::platform
