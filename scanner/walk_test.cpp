#include "scanner/walk.h"

#include "core/paths.h"
#include "core/tools.h"
#include "platform/thread_name.h"
#include "scanner/pool.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace kestu::scanner {
namespace {

using testing::TempDir;

// When a test starts this binary again (as another user, or inside a mount
// namespace), the copy walks KESTU_SCANNER_CHILD_ROOT with the engines' walk,
// prints what it found and exits before any test runs.
const bool child_walk_done = [] {
  const char* root = std::getenv("KESTU_SCANNER_CHILD_ROOT");
  if (root == nullptr) return false;
  std::printf("child-start\n");
  const char* pool = std::getenv("KESTU_SCANNER_CHILD_POOL");
  reset_scan_pools_for_testing(pool ? std::atoi(pool) : 0);
  if (std::getenv("KESTU_SCANNER_CHILD_STRICT") != nullptr) {
    // The plan's strict listing of the root instead of a walk.
    auto fd = open_dir_limited(root);
    if (!fd) {
      std::printf("open-error=%d\n", fd.error().value());
    } else {
      auto listing = list_dir_bulk(*fd, true);
      ::close(*fd);
      if (listing)
        std::printf("strict-entries=%zu\n", listing->size());
      else
        std::printf("strict-error=%d\n", listing.error().value());
    }
    std::fflush(stdout);
    _exit(0);
  }
  ScanToken token;
  const WalkResult r = walk_for_engine({fs::path(root)}, token);
  const WalkTotals& t = r.roots.at(0).totals;
  std::printf("files=%llu folders=%llu errors=%llu\n", static_cast<unsigned long long>(t.files),
              static_cast<unsigned long long>(t.folders), static_cast<unsigned long long>(token.errors.load()));
  for (const auto& e : r.errors) std::printf("error=%s|%s\n", e.path.c_str(), e.message.c_str());
  std::fflush(stdout);
  _exit(0);
}();

// Runs this test binary again through `prefix` and returns its output; none
// when the prefix could not even start the copy (the reason is in `why`).
std::optional<std::string> run_child(std::vector<std::string> prefix, std::string* why) {
  prefix.push_back(testing::this_binary());
  auto out = core::run_tool(prefix, 120);
  if (!out) {
    *why = "could not start " + prefix[0];
    return std::nullopt;
  }
  if (out->output.find("child-start") == std::string::npos) {
    *why = out->output;
    return std::nullopt;
  }
  return out->output;
}

std::uint64_t field(const std::string& output, const std::string& name) {
  const auto at = output.find(name + "=");
  if (at == std::string::npos) return ~0ULL;
  return std::strtoull(output.c_str() + at + name.size() + 1, nullptr, 10);
}

std::uint64_t walk_allocated(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Puts the process-wide excluded list back to empty when a test ends.
struct WalkExcludedGuard {
  explicit WalkExcludedGuard(std::vector<fs::path> folders) { set_excluded_folders(std::move(folders)); }
  ~WalkExcludedGuard() { set_excluded_folders({}); }
};

// A visitor that enters everything except the names it is told, and records
// what it is shown.
class RecordingVisitor : public WalkVisitor {
 public:
  std::map<std::string, Descent> decisions;  // by name; others are entered
  std::string cancel_at;                     // folder name whose visit cancels the token
  ScanToken* token = nullptr;

  void visit_folder_entries(const fs::path& folder, std::span<const EntrySummary> entries) override {
    std::lock_guard lock(mutex_);
    order_.push_back(folder);
    for (const auto& e : entries) names_[folder].insert(std::string(e.name) + (e.is_folder ? "/" : ""));
    threads_.insert(platform::current_thread_name());
    if (!cancel_at.empty() && folder.filename() == cancel_at) token->cancelled = true;
  }
  Descent descend(const fs::path& folder, const fs::path& child, std::string_view name, unsigned child_depth) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(folder / name, child);
    depths_[child] = child_depth;
    auto it = decisions.find(std::string(name));
    return it == decisions.end() ? Descent::enter : it->second;
  }
  void artefact_measured(const fs::path& child, const WalkTotals& totals) override {
    std::lock_guard lock(mutex_);
    measured_[child] = totals;
    done_.push_back(child);
  }
  void folder_walked(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    walked_.push_back(folder);
    done_.push_back(folder);
  }

  std::mutex mutex_;
  std::vector<fs::path> order_;
  std::map<fs::path, std::set<std::string>> names_;
  std::map<fs::path, unsigned> depths_;
  std::map<fs::path, WalkTotals> measured_;
  std::vector<fs::path> walked_;
  std::vector<fs::path> done_;  // measured artefacts and walked folders, in order
  std::set<std::string> threads_;
};

class WalkTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { reset_scan_pools_for_testing(GetParam()); }
  void TearDown() override { reset_scan_pools_for_testing(0); }
  WalkResult engine_walk(const std::vector<fs::path>& roots) { return walk_for_engine(roots, token); }

  TempDir dir;
  ScanToken token;
};

TEST_P(WalkTest, CountsFilesFoldersAndSizes) {
  auto f1 = dir.write("root/a/f1", std::string(5000, 'x'));
  auto f2 = dir.write("root/a/b/f2", "hello");
  dir.mkdir("root/c");
  const WalkResult r = engine_walk({dir / "root"});
  ASSERT_EQ(r.roots.size(), 1u);
  const WalkTotals& t = r.roots[0].totals;
  EXPECT_EQ(t.folders, 4u);
  EXPECT_EQ(t.files, 2u);
  EXPECT_EQ(t.data_bytes, 5005u);
  EXPECT_EQ(t.bytes, walk_allocated(f1) + walk_allocated(f2));
  EXPECT_EQ(t.linked_bytes, 0u);
  EXPECT_GT(t.newest, 1600000000);
  EXPECT_EQ(token.folders.load(), 4u);
  EXPECT_EQ(token.files.load(), 2u);
  EXPECT_EQ(token.bytes.load(), t.bytes);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(r.cancelled);
}

TEST_P(WalkTest, FileSystemsWithoutBulkListingAreReadTheStandardWay) {
  dir.write("root/a/f1", std::string(5000, 'x'));
  dir.write("root/a/b/f2", "hello");
  fs::create_hard_link(dir / "root/a/f1", dir / "root/f1-again");
  const WalkResult bulk = engine_walk({dir / "root"});
  set_bulk_listing_unsupported_for_testing(true);
  ScanToken standard_token;
  const WalkResult standard = walk_for_engine({dir / "root"}, standard_token);
  set_bulk_listing_unsupported_for_testing(false);
  EXPECT_TRUE(standard.errors.empty());
  EXPECT_EQ(standard_token.errors.load(), 0u);
  EXPECT_EQ(standard.roots[0].totals, bulk.roots[0].totals);
  EXPECT_EQ(standard.roots[0].totals.folders, 3u);
  EXPECT_EQ(standard.roots[0].totals.files, 2u);
}

TEST_P(WalkTest, EmptyRootIsOneFolder) {
  dir.mkdir("empty");
  const WalkResult r = engine_walk({dir / "empty"});
  EXPECT_EQ(r.roots[0].totals, (WalkTotals{0, 0, 0, 0, 1, 0}));
}

TEST_P(WalkTest, HardLinksCountOnce) {
  auto f = dir.write("root/x/f", std::string(10000, 'y'));
  dir.mkdir("root/y");
  fs::create_hard_link(f, dir / "root/y/f-again");
  fs::create_hard_link(f, dir / "root/f-third");
  const WalkResult r = engine_walk({dir / "root"});
  const WalkTotals& t = r.roots[0].totals;
  EXPECT_EQ(t.files, 1u);
  EXPECT_EQ(t.bytes, walk_allocated(f));
  EXPECT_EQ(t.linked_bytes, walk_allocated(f));
  EXPECT_EQ(t.data_bytes, 10000u);
  // A second walk counts the file again: the visited set lives for one walk.
  ScanToken again;
  EXPECT_EQ(walk_for_engine({dir / "root"}, again).roots[0].totals.files, 1u);
}

TEST_P(WalkTest, SymlinksAreNeverFollowed) {
  dir.write("root/real/a", "1");
  dir.write("root/real/b", "2");
  dir.write("outside/big", std::string(100000, 'z'));
  fs::create_directory_symlink(dir / "root/real", dir / "root/link-to-real");
  fs::create_directory_symlink(dir / "outside", dir / "root/link-out");
  fs::create_symlink(dir / "outside/big", dir / "root/file-link");
  fs::create_directory_symlink(dir / "root", dir / "root-link");
  const WalkResult r = engine_walk({dir / "root", dir / "root-link"});
  const WalkTotals& t = r.roots[0].totals;
  EXPECT_EQ(t.folders, 2u);
  EXPECT_EQ(t.files, 5u);  // a, b and the three links themselves
  EXPECT_LT(t.data_bytes, 1000u);
  // A root that is a link is one error and zero totals.
  EXPECT_EQ(r.roots[1].totals, WalkTotals{});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].path, dir / "root-link");
}

TEST_P(WalkTest, ErrorsAreAllCountedAndTheFirst200Kept) {
  std::vector<fs::path> roots;
  for (int i = 0; i < 250; ++i) roots.push_back(dir / ("missing-" + std::to_string(i)));
  dir.write("present/f", "x");
  roots.push_back(dir / "present");
  const WalkResult r = engine_walk(roots);
  EXPECT_EQ(token.errors.load(), 250u);
  ASSERT_EQ(r.errors.size(), 200u);
  EXPECT_EQ(r.errors[0].message, "No such file or directory (os error 2)");
  ASSERT_EQ(r.roots.size(), 251u);
  for (int i = 0; i < 251; ++i) EXPECT_EQ(r.roots[i].root, roots[i]);
  EXPECT_EQ(r.roots[250].totals.files, 1u);
  EXPECT_EQ(r.roots[0].totals, WalkTotals{});
}

TEST_P(WalkTest, ExcludedFoldersAreLeftAlone) {
  dir.write("a/f", "x");
  dir.write("b/f", "x");
  dir.write("b/private/f", "x");
  dir.write("b/private-not/f", "x");
  WalkExcludedGuard excluded({dir / "a", dir / "b/private"});
  const WalkResult r = engine_walk({dir / "a", dir / "b", dir / "a/inner-missing"});
  ASSERT_EQ(r.roots.size(), 3u);
  EXPECT_EQ(r.roots[0].root, dir / "a");
  EXPECT_EQ(r.roots[0].totals, WalkTotals{});
  EXPECT_EQ(r.roots[1].totals.files, 2u);
  EXPECT_EQ(r.roots[1].totals.folders, 2u);
  // A root below an excluded folder yields nothing, not even an error.
  EXPECT_EQ(r.roots[2].totals, WalkTotals{});
  EXPECT_TRUE(r.errors.empty());
}

TEST_P(WalkTest, SkipSetStopsDescentButNotRoots) {
  testing::ScopedEnv home("HOME", dir.path().string());
  dir.write("Library/Containers/f", "x");
  dir.write("Library/Containers2/f", "x");
  dir.write("Library/Caches/f", "x");
  dir.write("Pictures/All.photoslibrary/f", "x");
  dir.write("Pictures/All.PHOTOSLIBRARY/f", "x");
  dir.write(".Trash/f", "x");
  const WalkResult r = engine_walk({dir.path(), dir / "Library/Containers"});
  EXPECT_EQ(r.roots[0].totals.files, 3u);
  EXPECT_EQ(r.roots[1].totals.files, 1u);
}

TEST_P(WalkTest, CancelledTokenWalksNothing) {
  dir.write("root/f", "x");
  token.cancelled = true;
  const WalkResult r = engine_walk({dir / "root"});
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.roots[0].totals, WalkTotals{});
  EXPECT_EQ(token.folders.load(), 0u);
}

TEST_P(WalkTest, CancellingStopsTheWalk) {
  dir.mkdir("root/stop");
  for (int i = 0; i < 100; ++i) dir.write("root/stop/d" + std::to_string(i) + "/e/f", "x");
  RecordingVisitor visitor;
  visitor.cancel_at = "stop";
  visitor.token = &token;
  const WalkResult r = walk_scan_roots(visitor, {dir / "root"}, token);
  EXPECT_TRUE(r.cancelled);
  EXPECT_LT(r.roots[0].totals.folders, 202u);
  EXPECT_EQ(token.folders.load(), r.roots[0].totals.folders);
  // Nothing counts as walked whole once the walk was stopped: not the folder
  // where it stopped, nor the root above it.
  for (const auto& folder : visitor.walked_) EXPECT_FALSE(core::path_starts_with(dir / "root/stop", folder)) << folder;
}

TEST_P(WalkTest, AFolderIsWalkedAfterEverythingBelowIt) {
  dir.write("root/a/node_modules/pkg/index.js", "x");
  dir.write("root/a/src/deep/main.c", "x");
  dir.write("root/b/skipme/f", "x");
  dir.write("root/b/c/f", "x");
  RecordingVisitor visitor;
  visitor.decisions = {{"node_modules", Descent::artefact}, {"skipme", Descent::skip}};
  walk_scan_roots(visitor, {dir / "root"}, token);
  const fs::path root = dir / "root";

  // Every visited folder once, never an artefact or a skipped folder.
  std::set<fs::path> walked(visitor.walked_.begin(), visitor.walked_.end());
  EXPECT_EQ(walked.size(), visitor.walked_.size());
  EXPECT_EQ(walked, std::set<fs::path>(visitor.order_.begin(), visitor.order_.end()));
  // After whatever lies below it.
  for (std::size_t i = 0; i < visitor.done_.size(); ++i) {
    for (std::size_t j = i + 1; j < visitor.done_.size(); ++j) {
      EXPECT_FALSE(core::path_starts_with(visitor.done_[j], visitor.done_[i]) && visitor.done_[j] != visitor.done_[i])
          << visitor.done_[i] << " before " << visitor.done_[j];
    }
  }
  EXPECT_EQ(visitor.done_.back(), root);
}

TEST_P(WalkTest, VisitorSeesParentsFirstAndDecidesDescent) {
  dir.write("root/proj/src/main.c", "int main;");
  dir.write("root/proj/node_modules/pkg/index.js", std::string(3000, 'j'));
  dir.write("root/proj/node_modules/pkg/deep/x.js", "x");
  dir.write("root/proj/skipme/f", "x");
  dir.write("root/top.txt", "t");
  RecordingVisitor visitor;
  visitor.decisions = {{"node_modules", Descent::artefact}, {"skipme", Descent::skip}};
  const WalkResult r = walk_scan_roots(visitor, {dir / "root"}, token);
  const fs::path root = dir / "root";

  // Visited: root, proj, src; never inside the artefact or the skipped folder.
  std::set<fs::path> visited(visitor.order_.begin(), visitor.order_.end());
  EXPECT_EQ(visited, (std::set<fs::path>{root, root / "proj", root / "proj/src"}));
  for (std::size_t i = 0; i < visitor.order_.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(visitor.order_[j].parent_path(), visitor.order_[i]);
  }
  EXPECT_EQ(visitor.names_[root / "proj"], (std::set<std::string>{"src/", "node_modules/", "skipme/"}));
  EXPECT_EQ(visitor.depths_[root / "proj"], 1u);
  EXPECT_EQ(visitor.depths_[root / "proj/node_modules"], 2u);
  EXPECT_EQ(visitor.depths_.count(root / "proj/node_modules/pkg"), 0u);

  ASSERT_EQ(visitor.measured_.size(), 1u);
  const WalkTotals& artefact = visitor.measured_[root / "proj/node_modules"];
  EXPECT_EQ(artefact.folders, 3u);
  EXPECT_EQ(artefact.files, 2u);
  EXPECT_EQ(artefact.data_bytes, 3001u);

  const WalkTotals& t = r.roots[0].totals;
  EXPECT_EQ(t.folders, 6u);  // root, proj, src and the three artefact folders
  EXPECT_EQ(t.files, 4u);    // main.c, top.txt and the two artefact files
  for (const auto& name : visitor.threads_) EXPECT_EQ(name.rfind("kestu-scan-", 0), 0u) << name;
}

TEST_P(WalkTest, BackgroundScanRunsOnTheBackgroundPool) {
  dir.write("root/a/f", "x");
  RecordingVisitor visitor;
  token.waitedFor = false;
  walk_scan_roots(visitor, {dir / "root"}, token);
  ASSERT_FALSE(visitor.threads_.empty());
  for (const auto& name : visitor.threads_) EXPECT_EQ(name.rfind("kestu-scan-bg-", 0), 0u) << name;
}

TEST_P(WalkTest, UnreadableFolderIsAnError) {
  dir.write("root/open/f", "x");
  dir.write("root/closed/f", "x");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "root/closed").c_str(), 0);
  std::string output;
  if (::geteuid() != 0) {
    const WalkResult r = engine_walk({dir / "root"});
    ASSERT_EQ(r.errors.size(), 1u);
    output = "files=" + std::to_string(r.roots[0].totals.files) + " errors=" + std::to_string(token.errors.load()) +
             " error=" + r.errors[0].path.string() + "|" + r.errors[0].message;
  } else {
    // Root reads every folder; walk as nobody in a fresh copy of this binary.
    auto prefix = testing::as_nobody({testing::this_binary(), dir.path()});
    if (!prefix) GTEST_SKIP() << prefix.error();
    prefix->insert(prefix->end(), {"/usr/bin/env", "KESTU_SCANNER_CHILD_ROOT=" + (dir / "root").string(),
                                   "KESTU_SCANNER_CHILD_POOL=" + std::to_string(GetParam())});
    std::string why;
    auto out = run_child(*prefix, &why);
    ASSERT_TRUE(out.has_value()) << why;
    output = *out;
  }
  EXPECT_EQ(field(output, "files"), 1u) << output;
  EXPECT_EQ(field(output, "errors"), 1u) << output;
  EXPECT_NE(output.find("error=" + (dir / "root/closed").string() + "|Permission denied (os error 13)"),
            std::string::npos)
      << output;
}

TEST_P(WalkTest, EntriesWhoseFactsCannotBeReadAreLeftOut) {
  // A folder that can be read but not searched: its names list, but no entry's
  // status can be read. The walk's listing leaves them out without an error;
  // the plan's strict listing fails as a whole.
  dir.write("root/f1", "x");
  dir.write("root/f2", "x");
  dir.mkdir("root/sub");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "root").c_str(), 0444);
  // Root reads every folder; as root, walk as nobody in a fresh copy of this binary.
  std::vector<std::string> start;
  if (::geteuid() == 0) {
    auto as_nobody = testing::as_nobody({testing::this_binary(), dir.path()});
    if (!as_nobody) GTEST_SKIP() << as_nobody.error();
    start = std::move(*as_nobody);
  }
  auto child = [&](std::vector<std::string> env) -> std::optional<std::string> {
    std::vector<std::string> prefix = start;
    prefix.push_back("/usr/bin/env");
    prefix.push_back("KESTU_SCANNER_CHILD_ROOT=" + (dir / "root").string());
    prefix.push_back("KESTU_SCANNER_CHILD_POOL=" + std::to_string(GetParam()));
    for (auto& e : env) prefix.push_back(std::move(e));
    std::string why;
    auto out = run_child(prefix, &why);
    if (!out) ADD_FAILURE() << why;
    return out;
  };
  auto walked = child({});
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(field(*walked, "files"), 0u) << *walked;
  EXPECT_EQ(field(*walked, "folders"), 1u) << *walked;
  EXPECT_EQ(field(*walked, "errors"), 0u) << *walked;
  auto strict = child({"KESTU_SCANNER_CHILD_STRICT=1"});
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(field(*strict, "strict-error"), static_cast<std::uint64_t>(EACCES)) << *strict;
}

TEST_P(WalkTest, OddRootsAreOneErrorEachAndNeverBlock) {
  dir.write("file", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  dir.write("folder/f", "x");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  struct Case {
    fs::path root;
    int error;
  };
  const Case cases[] = {
      {dir / "missing", ENOENT}, {dir / "file", ENOTDIR}, {dir / "pipe", ENOTDIR},
      {dir / "link", 0},         {fs::path(), ENOENT},    {dir / "file/below", ENOTDIR},
  };
  for (const auto& c : cases) {
    ScanToken own;
    const WalkResult r = walk_for_engine({c.root, dir / "folder"}, own);
    ASSERT_EQ(r.roots.size(), 2u);
    EXPECT_EQ(r.roots[0].totals, WalkTotals{}) << c.root;
    EXPECT_EQ(r.roots[1].totals.files, 1u) << c.root;
    EXPECT_EQ(own.errors.load(), 1u) << c.root;
    ASSERT_EQ(r.errors.size(), 1u) << c.root;
    EXPECT_EQ(r.errors[0].path, c.root);
    // A link is refused by the open that never follows one (ELOOP or ENOTDIR).
    if (c.error != 0) {
      EXPECT_NE(r.errors[0].message.find("(os error " + std::to_string(c.error) + ")"), std::string::npos)
          << r.errors[0].message;
    }
  }
}

TEST_P(WalkTest, PipesAndSocketsCountAsFilesAndOldTimesNeverAsNewest) {
  dir.write("root/old", "x");
  ASSERT_EQ(::mkfifo((dir / "root/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mknod((dir / "root/sock").c_str(), S_IFSOCK | 0644, 0), 0);
  // Every entry dated before 1970.
  const timespec before_1970[2] = {{-1000, 0}, {-1000, 0}};
  for (const char* name : {"old", "pipe", "sock"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "root" / name).c_str(), before_1970, AT_SYMLINK_NOFOLLOW), 0);
  const WalkResult r = engine_walk({dir / "root"});
  const WalkTotals& t = r.roots[0].totals;
  EXPECT_EQ(t.files, 3u);
  EXPECT_EQ(t.folders, 1u);
  EXPECT_EQ(t.newest, 0);
  EXPECT_TRUE(r.errors.empty());
}

TEST_P(WalkTest, OtherFileSystemsAndBindMountsAreNotEntered) {
  dir.write("root/plain/f", "x");
  dir.mkdir("root/tmpfs");
  dir.mkdir("root/bind");
  dir.write("src/a", "x");
  dir.write("src/b", "x");
  const std::string script =
      "mount -t tmpfs kestu-test \"$1/root/tmpfs\" || exit 77\n"
      "echo inside > \"$1/root/tmpfs/inside\" || exit 77\n"
      "mount --bind \"$1/src\" \"$1/root/bind\" || exit 77\n"
      "exec /usr/bin/env KESTU_SCANNER_CHILD_ROOT=\"$1/root\" KESTU_SCANNER_CHILD_POOL=\"$2\" \"$3\"\n";
  std::string why;
  auto out = run_child({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                        dir.path().string(), std::to_string(GetParam())},
                       &why);
  if (!out) GTEST_SKIP() << "cannot mount in a namespace of our own: " << why;
  // Only root/plain/f: neither the tmpfs nor the bind mount is entered.
  EXPECT_EQ(field(*out, "files"), 1u) << *out;
  EXPECT_EQ(field(*out, "folders"), 2u) << *out;
  EXPECT_EQ(field(*out, "errors"), 0u) << *out;
}

TEST_P(WalkTest, NoMoreThanThreeFolderOpensAtOnce) {
  for (int i = 0; i < 64; ++i) dir.write("root/d" + std::to_string(i) + "/e/f", "x");
  reset_open_limit_high_water_for_testing();
  engine_walk({dir / "root"});
  const OpenLimitState state = open_limit_state_for_testing();
  EXPECT_GE(state.high_water, 1);
  EXPECT_LE(state.high_water, 3);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, WalkTest, ::testing::Values(1, 4),
                         [](const auto& info) { return "workers" + std::to_string(info.param); });

TEST(KeepsAsSubfolder, OnlySameDiskPresentFolders) {
  struct Case {
    EntryKind kind;
    std::uint64_t device;
    bool mount_point;
    bool dataless;
    bool kept;
  };
  const Case cases[] = {
      {EntryKind::folder, 7, false, false, true}, {EntryKind::folder, 8, false, false, false},
      {EntryKind::folder, 7, true, false, false}, {EntryKind::folder, 7, false, true, false},
      {EntryKind::file, 7, false, false, false},  {EntryKind::link, 7, false, false, false},
  };
  for (const auto& c : cases) {
    DirEntry e;
    e.kind = c.kind;
    e.device = c.device;
    e.mount_point = c.mount_point;
    e.dataless = c.dataless;
    EXPECT_EQ(keeps_as_subfolder(e, 7), c.kept) << int(c.kind) << " " << c.device << c.mount_point << c.dataless;
  }
}

}  // namespace
}  // namespace kestu::scanner
