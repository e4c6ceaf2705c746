/*
 * Lists an open folder in batches: getdents64 fills the calling thread's buffer with records, and
 * each name is looked up with statx and copied out before the next batch overwrites the buffer.
 * open_folder_facts asks statx about the descriptor itself. Errors that os_error turns into
 * operation_not_supported send the caller to the standard reader; others carry the system's own
 * number.
 */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace kestu::platform {

namespace {

constexpr std::size_t listing_buffer_bytes = 65536;

// The calling thread's listing buffer, zero-filled when made.
struct alignas(8) ListingBuffer {
  char bytes[listing_buffer_bytes] = {};
};

ListingBuffer& thread_buffer() {
  thread_local std::unique_ptr<ListingBuffer> buffer;
  if (!buffer) buffer = std::make_unique<ListingBuffer>();
  return *buffer;
}

// The record getdents64 writes for one entry.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  // The name runs on past this one declared byte up to its NUL, so the step to the next record is
  // d_reclen, not sizeof.
  char d_name[1];
};

EntryKind kind_of(std::uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EntryKind::file;
    case S_IFDIR:
      return EntryKind::folder;
    case S_IFLNK:
      return EntryKind::link;
    default:
      return EntryKind::other;
  }
}

std::error_code os_error(int number) {
  if (number == EINVAL || number == ENOTSUP || number == ENOSYS)
    return std::make_error_code(std::errc::operation_not_supported);
  return {number, std::system_category()};
}

}  // namespace

std::expected<std::vector<DirEntry>, std::error_code> list_dir_bulk(int fd, bool strict) {
  char* buffer = thread_buffer().bytes;
  std::vector<DirEntry> entries;
  unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
  if (strict) mask |= STATX_CTIME;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT;
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, listing_buffer_bytes);
    if (n == 0) return entries;
    if (n < 0) return std::unexpected(os_error(errno));
    for (ssize_t offset = 0; offset < n;) {
      const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      // Moved on before the checks below, whose continue would otherwise meet the same record
      // forever.
      offset += record->d_reclen;
      const char* name = record->d_name;
      if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) continue;
      struct statx st;
      if (statx(fd, name, flags, mask, &st) != 0) {
        const int number = errno;
        // A kernel without statx fails on every entry; leaving them all out would make a full
        // folder look empty when strict is false.
        if (number == ENOSYS) return std::unexpected(os_error(number));
        // Doesn't go through os_error: an EINVAL about one entry stays EINVAL and isn't taken for
        // a folder that can't be listed in bulk.
        if (strict) return std::unexpected(std::error_code(number, std::system_category()));
        continue;
      }
      DirEntry& e = entries.emplace_back();
      e.name.assign(name);
      e.device = makedev(st.stx_dev_major, st.stx_dev_minor);
      e.inode = st.stx_ino;
      // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks
      // are 4096 bytes.
      e.allocated = static_cast<std::uint64_t>(st.stx_blocks) * 512;
      e.length = st.stx_size;
      e.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
      if (strict) e.changed = {st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
      e.links = (st.stx_mask & STATX_NLINK) ? st.stx_nlink : 1;
      e.kind = kind_of(st.stx_mode);
      // The attribute bit means something only when the mask says it is supported; otherwise the
      // entry counts as no mount point.
      e.mount_point = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
      e.dataless = false;
    }
  }
}

std::expected<FolderFacts, std::error_code> open_folder_facts(int fd) {
  struct statx st;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  FolderFacts facts;
  facts.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  facts.mount_point = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return facts;
}

bool is_dataless(int, const char*) { return false; }

}  // namespace kestu::platform
