#include "apply/journal_cache.h"

#include "core/guarded.h"

#include <sys/stat.h>

#include <utility>

namespace kestu::apply {

namespace {

struct Kept {
  fs::path path;
  FileIdentity identity;
  platform::UniqueFd file;  // holds the inode, so its number is not reused
  SharedEntries entries;
};

struct Cache {
  std::uint64_t writes = 0;
  std::optional<Kept> kept;
};

// Never destroyed: a load on a thread still running at exit finds it intact.
core::Guarded<Cache>& cache() {
  static auto* const the_cache = new core::Guarded<Cache>();
  return *the_cache;
}

}  // namespace

std::optional<FileIdentity> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev),
                      .inode = static_cast<std::uint64_t>(st.st_ino),
                      .size = static_cast<std::uint64_t>(st.st_size),
                      .changed_s = st.st_ctim.tv_sec,
                      .changed_ns = st.st_ctim.tv_nsec,
                      .modified_s = st.st_mtim.tv_sec,
                      .modified_ns = st.st_mtim.tv_nsec};
}

std::uint64_t journal_writes_so_far() {
  return cache().with_locked([](const Cache& c) { return c.writes; });
}

SharedEntries find_parsed_journal(const fs::path& path, const FileIdentity& identity) {
  return cache().with_locked([&](const Cache& c) -> SharedEntries {
    if (!c.kept || c.kept->identity != identity || c.kept->path != path) return nullptr;
    return c.kept->entries;
  });
}

void keep_parsed_journal(const fs::path& path, const FileIdentity& identity, platform::UniqueFd file,
                         std::uint64_t writes_seen, SharedEntries entries) {
  // What leaves the cache is destroyed after the lock is released: closing the
  // last descriptor of a replaced journal frees its blocks.
  std::optional<Kept> dropped;
  Kept fresh{.path = path, .identity = identity, .file = std::move(file), .entries = std::move(entries)};
  cache().with_locked([&](Cache& c) {
    if (c.writes != writes_seen) {
      dropped = std::move(fresh);
      return;
    }
    dropped = std::exchange(c.kept, std::move(fresh));
  });
}

void forget_parsed_journal() {
  std::optional<Kept> dropped;
  cache().with_locked([&](Cache& c) {
    ++c.writes;
    dropped = std::exchange(c.kept, std::nullopt);
  });
}

}  // namespace kestu::apply
