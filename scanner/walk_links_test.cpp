// Hard links and the measured folder: a file whose links all lie inside the
// folder goes with it; one with a link outside stays on the disk.
#include "scanner/walk.h"

#include "scanner/pool.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

namespace kestu::scanner {
namespace {

using testing::TempDir;

std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Enters every folder but those named "target" or "node_modules", which it
// measures as artefacts, keeping their totals.
class ArtefactVisitor : public WalkVisitor {
 public:
  void visit_folder_entries(const fs::path&, std::span<const EntrySummary>) override {}
  Descent descend(const fs::path&, const fs::path&, std::string_view name, unsigned) override {
    return name == "target" || name == "node_modules" ? Descent::artefact : Descent::enter;
  }
  void artefact_measured(const fs::path& child, const WalkTotals& totals) override {
    std::lock_guard lock(mutex);
    measured[child] = totals;
  }
  std::mutex mutex;
  std::map<fs::path, WalkTotals> measured;
};

class MeasuredFolderLinks : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { reset_scan_pools_for_testing(GetParam()); }
  void TearDown() override { reset_scan_pools_for_testing(0); }

  // A file of `size` bytes at `rel` with further links at `others`.
  fs::path linked(const fs::path& rel, std::size_t size, std::initializer_list<fs::path> others) {
    const fs::path file = dir.write(rel, std::string(size, 'l'));
    for (const auto& other : others) {
      fs::create_directories((dir / other).parent_path());
      fs::create_hard_link(file, dir / other);
    }
    return file;
  }

  TempDir dir;
  ScanToken token;
};

// A build folder whose outputs are linked to each other (as cargo links
// target/debug/deps/x to target/debug/x): all of it goes with the folder.
TEST_P(MeasuredFolderLinks, LinksWhollyInsideAreFreed) {
  const auto bin = linked("target/debug/deps/app-1234", 40000, {"target/debug/app", "target/debug/app-again"});
  const auto own = dir.write("target/debug/build.log", std::string(9000, 'o'));
  const WalkTotals t = walk_for_engine({dir / "target"}, token).roots.at(0).totals;
  EXPECT_EQ(t.files, 2u);
  EXPECT_EQ(t.bytes, allocated(bin) + allocated(own));
  EXPECT_EQ(t.linked_bytes, allocated(bin));
  EXPECT_EQ(t.shared_bytes, 0u);
}

// Packages linked from a store outside the folder stay in the store.
TEST_P(MeasuredFolderLinks, LinksToAFolderOutsideAreShared) {
  const auto pkg = linked("store/pkg/index.js", 30000, {"project/node_modules/pkg/index.js"});
  dir.write("project/node_modules/own.js", std::string(5000, 'o'));
  const WalkResult r = walk_for_engine({dir / "project/node_modules"}, token);
  EXPECT_EQ(r.roots.at(0).totals.linked_bytes, allocated(pkg));
  EXPECT_EQ(r.roots.at(0).totals.shared_bytes, allocated(pkg));
}

// Each file counts by where its own links lie.
TEST_P(MeasuredFolderLinks, MixedLinksCountEachFileByItsLinks) {
  const auto inside = linked("m/a/inside", 20000, {"m/b/inside-again"});
  const auto outside = linked("m/a/outside", 12000, {"elsewhere/outside"});
  const auto both = linked("m/c/both", 8000, {"m/c/both-2", "elsewhere/both-3"});
  const auto plain = dir.write("m/plain", std::string(3000, 'p'));
  const WalkTotals t = walk_for_engine({dir / "m"}, token).roots.at(0).totals;
  EXPECT_EQ(t.files, 4u);
  EXPECT_EQ(t.bytes, allocated(inside) + allocated(outside) + allocated(both) + allocated(plain));
  EXPECT_EQ(t.linked_bytes, allocated(inside) + allocated(outside) + allocated(both));
  EXPECT_EQ(t.shared_bytes, allocated(outside) + allocated(both));
}

// Two roots of one walk holding the links of one file: each root holds it and
// shares it with the other, whichever of them the walk reached first.
TEST_P(MeasuredFolderLinks, RootsOfOneWalkShareTheirCommonFiles) {
  const auto common = linked("one/common", 25000, {"two/common"});
  for (int run = 0; run < 20; ++run) {
    const WalkResult r = walk_for_engine({dir / "one", dir / "two"}, token);
    for (const RootTotals& root : r.roots) {
      SCOPED_TRACE(root.root.string());
      EXPECT_EQ(root.totals.files, 1u);
      EXPECT_EQ(root.totals.bytes, allocated(common));
      EXPECT_EQ(root.totals.shared_bytes, allocated(common));
    }
  }
}

// A store inside the walked tree and a node_modules linked into it, walked side
// by side: the artefact's own measure is the same whichever branch met the
// linked files first, and the walk's total still counts each file once.
TEST_P(MeasuredFolderLinks, ArtefactMeasureDoesNotDependOnWalkOrder) {
  std::vector<fs::path> files;
  for (int i = 0; i < 16; ++i) {
    const std::string pkg = "pkg" + std::to_string(i) + "/index.js";
    files.push_back(linked("root/store/" + pkg, 8000, {"root/web/node_modules/" + pkg}));
  }
  std::uint64_t all = 0;
  for (const auto& f : files) all += allocated(f);
  for (int run = 0; run < 20; ++run) {
    ArtefactVisitor visitor;
    const WalkResult r = walk_scan_roots(visitor, {dir / "root"}, token);
    const WalkTotals& modules = visitor.measured.at(dir / "root/web/node_modules");
    EXPECT_EQ(modules.files, files.size());
    EXPECT_EQ(modules.bytes, all);
    EXPECT_EQ(modules.shared_bytes, all);
    EXPECT_EQ(r.roots.at(0).totals.files, files.size());
    EXPECT_EQ(r.roots.at(0).totals.bytes, all);
  }
}

// In the scan walk each artefact folder is measured on its own.
TEST_P(MeasuredFolderLinks, ArtefactFoldersOfTheScanWalk) {
  const auto cargo = linked("root/rust/target/debug/deps/tool", 30000, {"root/rust/target/debug/tool"});
  const auto store = linked("store/left-pad/index.js", 20000, {"root/web/node_modules/left-pad/index.js"});
  const auto esbuild = linked("root/web/node_modules/esbuild/bin/esbuild", 16000,
                              {"root/web/node_modules/@esbuild/linux-x64/bin/esbuild"});
  ArtefactVisitor visitor;
  const WalkResult r = walk_scan_roots(visitor, {dir / "root"}, token);
  ASSERT_EQ(visitor.measured.size(), 2u);
  const WalkTotals& target = visitor.measured.at(dir / "root/rust/target");
  EXPECT_EQ(target.bytes, allocated(cargo));
  EXPECT_EQ(target.shared_bytes, 0u);
  const WalkTotals& modules = visitor.measured.at(dir / "root/web/node_modules");
  EXPECT_EQ(modules.bytes, allocated(store) + allocated(esbuild));
  EXPECT_EQ(modules.linked_bytes, allocated(store) + allocated(esbuild));
  EXPECT_EQ(modules.shared_bytes, allocated(store));
  EXPECT_EQ(r.roots.at(0).totals.bytes, target.bytes + modules.bytes);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, MeasuredFolderLinks, ::testing::Values(1, 4),
                         [](const auto& info) { return "pool" + std::to_string(info.param); });

}  // namespace
}  // namespace kestu::scanner
