#include "scanner/walk.h"

#include "scanner/list.h"
#include "scanner/pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kestu::scanner {

namespace {

// Shared by all threads of one walk call.
struct WalkState {
  SkipSet skip;
  WalkVisitor* visitor;  // none for the engines' walk
  ScanToken& token;
  VisitedSet visited;
  ErrorList errors;
};

// `tally` is the measured folder's (a root of the engines' walk, an artefact
// folder of the scan walk) that the folder lies in; none elsewhere.
WalkTotals walk_dir(WalkState& state, const fs::path& folder, std::uint64_t device, unsigned depth, bool visiting,
                    LinkTally* tally);

// A measured folder's totals, two ways: `walk` as the whole walk counts it
// (each hard-linked file once, wherever the walk met it first), to be added to
// the folders above; `own` as the folder alone holds it (each of its linked
// files once, whichever branch reached it first), for the folder's own item.
// Both carry the part its hard links share with folders outside it.
struct MeasuredTotals {
  WalkTotals walk;
  WalkTotals own;
};

MeasuredTotals walk_measured(WalkState& state, const fs::path& folder, std::uint64_t device, unsigned depth,
                             bool visiting) {
  LinkTally tally;
  MeasuredTotals result;
  result.walk = walk_dir(state, folder, device, depth, visiting, &tally);
  const LinkTally::Summary links = tally.summary();
  result.walk.shared_bytes = links.shared_bytes;
  result.own = result.walk;
  result.own.bytes += links.uncounted_bytes;
  result.own.linked_bytes += links.uncounted_bytes;
  result.own.data_bytes += links.uncounted_data_bytes;
  result.own.files += links.uncounted_files;
  result.own.newest = std::max(result.own.newest, links.uncounted_newest);
  return result;
}

WalkTotals walk_child(WalkState& state, const fs::path& folder, const std::string& name, std::uint64_t device,
                      unsigned child_depth, bool visiting, LinkTally* tally) {
  fs::path child = folder / name;
  if (must_not_enter(state.skip, child, name)) return {};
  if (state.visitor == nullptr || !visiting) return walk_dir(state, child, device, child_depth, visiting, tally);
  switch (state.visitor->descend(folder, child, name, child_depth)) {
    case Descent::skip:
      return {};
    case Descent::enter:
      return walk_dir(state, child, device, child_depth, true, tally);
    case Descent::artefact: {
      MeasuredTotals totals = walk_measured(state, child, device, child_depth, false);
      if (!state.token.cancelled.load(std::memory_order_relaxed)) state.visitor->artefact_measured(child, totals.own);
      return totals.walk;
    }
  }
  return {};
}

WalkTotals walk_subdirs(WalkState& state, const fs::path& folder, const std::vector<std::string>& names,
                        std::uint64_t device, unsigned child_depth, bool visiting, LinkTally* tally) {
  if (names.empty()) return {};
  if (names.size() == 1) return walk_child(state, folder, names[0], device, child_depth, visiting, tally);
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, names.size()), WalkTotals{},
      [&](const tbb::blocked_range<std::size_t>& range, WalkTotals sum) {
        for (std::size_t i = range.begin(); i != range.end(); ++i)
          sum += walk_child(state, folder, names[i], device, child_depth, visiting, tally);
        return sum;
      },
      [](WalkTotals a, const WalkTotals& b) {
        a += b;
        return a;
      });
}

WalkTotals walk_dir(WalkState& state, const fs::path& folder, std::uint64_t device, unsigned depth, bool visiting,
                    LinkTally* tally) {
  if (state.token.cancelled.load(std::memory_order_relaxed)) return {};

  auto listing = list_dir(folder);
  if (!listing && is_unsupported(listing.error())) listing = list_dir_std(folder);
  if (!listing) {
    state.errors.record(state.token, folder, listing.error());
    return {};
  }

  if (visiting && state.visitor != nullptr) {
    std::vector<EntrySummary> summaries;
    summaries.reserve(listing->size());
    for (const DirEntry& e : *listing) {
      summaries.push_back(EntrySummary{e.name, e.allocated, e.modified.seconds, e.kind == EntryKind::folder,
                                       e.kind == EntryKind::file});
    }
    state.visitor->visit_folder_entries(folder, summaries);
  }

  WalkTotals own;
  own.folders = 1;
  std::vector<std::string> subfolders;
  for (DirEntry& e : *listing) {
    if (e.kind == EntryKind::folder) {
      if (keeps_as_subfolder(e, device)) subfolders.push_back(std::move(e.name));
      continue;
    }
    if (e.links >= 2) {
      const bool first = state.visited.first_visit(e.device, e.inode);
      if (tally != nullptr) tally->met(e, first);
      if (!first) continue;
      own.linked_bytes += e.allocated;
    }
    own.bytes += e.allocated;
    own.data_bytes += e.length;
    own.files += 1;
    own.newest = std::max(own.newest, e.modified.seconds);
  }
  // The listing is dropped before the sub-folders are walked, so a deep branch
  // holds only the names of its sub-folders per level.
  listing->clear();
  listing->shrink_to_fit();

  state.token.folders.fetch_add(1, std::memory_order_relaxed);
  state.token.files.fetch_add(own.files, std::memory_order_relaxed);
  state.token.bytes.fetch_add(own.bytes, std::memory_order_relaxed);

  own += walk_subdirs(state, folder, subfolders, device, depth + 1, visiting, tally);
  if (visiting && state.visitor != nullptr && !state.token.cancelled.load(std::memory_order_relaxed)) {
    state.visitor->folder_walked(folder);
  }
  return own;
}

RootTotals walk_root(WalkState& state, const fs::path& root) {
  RootTotals result{root, {}};
  if (below_any(state.skip.excluded, root)) return result;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    state.errors.record(state.token, root, std::error_code(errno, std::system_category()));
    return result;
  }
  // Each root of the engines' walk is a measured folder; in the scan walk the
  // artefact folders below the roots are.
  result.totals = state.visitor == nullptr ? walk_measured(state, root, st.st_dev, 0, true).own
                                           : walk_dir(state, root, st.st_dev, 0, true, nullptr);
  return result;
}

WalkResult walk(WalkVisitor* visitor, const std::vector<fs::path>& roots, ScanToken& token) {
  const auto start = std::chrono::steady_clock::now();
  WalkResult result;
  {
    WalkState state{default_skip_set(), visitor, token, {}, {}};
    result.roots.resize(roots.size());
    scan_pool(token.waitedFor).run([&] {
      tbb::parallel_for(std::size_t{0}, roots.size(),
                        [&](std::size_t i) { result.roots[i] = walk_root(state, roots[i]); });
    });
    result.errors = state.errors.take();
    result.cancelled = token.cancelled.load();
    result.elapsed = std::chrono::steady_clock::now() - start;
  }
  return result;
}

}  // namespace

bool keeps_as_subfolder(const DirEntry& entry, std::uint64_t device) {
  return entry.kind == EntryKind::folder && entry.device == device && !entry.mount_point && !entry.dataless;
}

WalkResult walk_scan_roots(WalkVisitor& visitor, const std::vector<fs::path>& roots, ScanToken& token) {
  return walk(&visitor, roots, token);
}

WalkResult walk_for_engine(const std::vector<fs::path>& roots, ScanToken& token) { return walk(nullptr, roots, token); }

}  // namespace kestu::scanner
