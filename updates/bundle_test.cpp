/*
 * Runs extract_update on small archives built in memory, to pin down which symbolic links it takes
 * and which it refuses. Each Extraction packs one archive in its constructor, extracts it in a
 * temporary folder of its own, and keeps both the answer and that folder, so a test can compare
 * what was reported with what lies on disk.
 */
#include <gtest/gtest.h>

#include "updates/bundle.h"
#include "updates/test_support.h"

namespace kestu::updates {
namespace {

using test::ArchiveEntry;
using Type = ArchiveEntry::Type;

const ArchiveEntry kTop{"K.app", Type::folder, ""};
const ArchiveEntry kProgram{"K.app/Contents/MacOS/kestu", Type::file, "#!/bin/sh\n", 0755};

// Extracts the entries (after the bundle folder and its program) beside a
// bundle "K.app" in a fresh folder, and answers the result and that folder.
struct Extraction {
  testing::TempDir tmp;
  std::expected<fs::path, std::string> result;
  explicit Extraction(std::vector<ArchiveEntry> more) {
    std::vector<ArchiveEntry> all = {kTop, kProgram};
    all.insert(all.end(), more.begin(), more.end());
    // Only the parent folder is made, not K.app itself, so an empty "apps" afterwards shows that a
    // refused archive left nothing behind.
    fs::create_directories(tmp.path() / "apps");
    result = extract_update(test::make_tar_gz(all), tmp.path() / "apps/K.app", "kestu");
  }
};

TEST(UpdateArchiveLinks, LinksThatEndOutsideTheBundleAreRefusedHoweverTheyGetThere) {
  // A chain of links that each look harmless by their text alone climbs one
  // folder per link, up to the root of the file system.
  std::vector<ArchiveEntry> chain = {{"K.app/c0", Type::link, "."}};
  // c0 is the bundle itself, c1 ("c0/..") the folder holding it, c2 the one above that, and so on.
  // At the root ".." stays at the root, so spare links do no harm.
  for (int i = 1; i <= 10; ++i) {
    chain.push_back({"K.app/c" + std::to_string(i), Type::link, "c" + std::to_string(i - 1) + "/.."});
  }
  chain.push_back({"K.app/Contents/passwd", Type::link, "../c10/etc/passwd"});
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  // Read as text, "a/.." in K.app is K.app again; followed through a, which is K.app, it is the
  // folder above.
  const Case cases[] = {
      {"through a link to its own folder", {{"K.app/a", Type::link, "."}, {"K.app/b", Type::link, "a/.."}}},
      {"a chain up to the root", chain},
      {"made before the link it goes through", {{"K.app/b", Type::link, "a/.."}, {"K.app/a", Type::link, "."}}},
      {"through a link deeper down",
       {{"K.app/Contents/up", Type::link, ".."}, {"K.app/Contents/MacOS/out", Type::link, "../up/.."}}},
      {"a loop of links", {{"K.app/a", Type::link, "b"}, {"K.app/b", Type::link, "a"}}},
      {"an entry inside a link", {{"K.app/a", Type::link, "Contents"}, {"K.app/a/x", Type::file, "x"}}},
      {"a folder named again as a link", {{"K.app/Contents", Type::link, "MacOS"}}},
  };
  for (const auto& c : cases) {
    Extraction x(c.entries);
    if (x.result.has_value()) {
      ADD_FAILURE() << c.what << ": accepted";
      continue;
    }
    EXPECT_TRUE(x.result.error().starts_with("the update archive holds ")) << c.what << ": " << x.result.error();
    EXPECT_TRUE(fs::is_empty(x.tmp.path() / "apps")) << c.what << ": nothing is written";
  }
}

TEST(UpdateArchiveLinks, LinksThroughLinksThatStayInsideAreKept) {
  Extraction x({{"K.app/Contents/Frameworks/A/lib", Type::file, "lib"},
                {"K.app/Contents/Frameworks/Current", Type::link, "A"},
                {"K.app/Contents/lib", Type::link, "Frameworks/Current/lib"},
                {"K.app/Contents/up", Type::link, "Frameworks/Current/../.."},
                {"K.app/Contents/later", Type::link, "MacOS/next/.."},
                {"K.app/Contents/MacOS/next", Type::link, "."}});
  ASSERT_TRUE(x.result.has_value()) << x.result.error();
  EXPECT_EQ(testing::read_file(*x.result / "Contents/lib"), "lib");
  EXPECT_EQ(fs::canonical(*x.result / "Contents/up"), fs::canonical(*x.result / "Contents"));
}

}  // namespace
}  // namespace kestu::updates
