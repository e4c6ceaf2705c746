#include "updates/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "core/child_process.h"
#include "core/text.h"
#include "platform/rename.h"

extern char** environ;

namespace kestu::updates {

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;

ReadArchive open_archive(std::string_view bytes) {
  ReadArchive a(archive_read_new());
  if (!a) return nullptr;
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return nullptr;
  return a;
}

// The components of an entry's path, "." and empty ones left out; none when
// the path is absolute or holds "..".
std::optional<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The tree an archive makes, as far as links go: its folders, files and links,
// built from the entries' names as they are checked. Every link is followed
// through this tree, through the links the archive itself makes and never
// through the file system outside it, so that a link can be judged by where it
// really ends rather than by the text of its target.
class EntryTree {
 public:
  enum class Kind : std::uint8_t { folder, file, link };

  // Adds the entry at `path` (the components below the top folder). False when
  // the path goes through a file or a link, or names an entry made already
  // (a folder may be named again as a folder).
  bool add(std::span<const std::string> path, Kind kind, std::string target = {}) {
    Node* at = &root_;
    for (std::size_t i = 0; i < path.size(); ++i) {
      auto& slot = at->children[path[i]];
      const bool last = i + 1 == path.size();
      if (!slot) {
        slot = std::make_unique<Node>();
        slot->kind = last ? kind : Kind::folder;
        if (last && kind == Kind::link) {
          slot->target = std::move(target);
          links_.push_back(std::vector<std::string>(path.begin(), path.end()));
        }
      } else if (slot->kind != Kind::folder || (last && kind != Kind::folder)) {
        return false;
      }
      at = slot.get();
    }
    return true;
  }

  // The path (below the top folder) of a link that ends outside the top
  // folder, that takes more than kMaxHops links to follow, or whose target is
  // absolute; none when every link stays inside.
  std::optional<std::vector<std::string>> link_leaving() const {
    for (const auto& path : links_) {
      Trail trail{&root_};
      const Node* at = &root_;
      for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        at = at->children.at(path[i]).get();
        trail.push_back(at);
      }
      int hops = 0;
      if (!follow(trail, at->children.at(path.back())->target, hops)) return path;
    }
    return std::nullopt;
  }

 private:
  struct Node {
    Kind kind = Kind::folder;
    std::string target;
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  };
  // The folders from the top folder down to where a path has led; a null
  // entry stands for a place the archive makes nothing at, walked by name.
  using Trail = std::vector<const Node*>;
  static constexpr int kMaxHops = 40;

  // Walks `target` from the folder at the end of `trail`; false when it climbs
  // above the top folder or cannot be followed.
  static bool follow(Trail& trail, std::string_view target, int& hops) {
    if (target.empty() || target.front() == '/') return false;
    while (!target.empty()) {
      const std::size_t slash = target.find('/');
      const std::string_view part = target.substr(0, slash);
      target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (trail.size() == 1) return false;
        trail.pop_back();
        continue;
      }
      const Node* next = nullptr;
      if (const Node* folder = trail.back(); folder != nullptr) {
        if (auto found = folder->children.find(part); found != folder->children.end()) next = found->second.get();
      }
      if (next == nullptr || next->kind == Kind::file) {
        trail.push_back(nullptr);
      } else if (next->kind == Kind::folder) {
        trail.push_back(next);
      } else if (++hops > kMaxHops || !follow(trail, next->target, hops)) {
        return false;
      }
    }
    return true;
  }

  Node root_;
  std::vector<std::vector<std::string>> links_;
};

std::string archive_text(archive* a, std::string_view fallback) {
  const char* text = a != nullptr ? archive_error_string(a) : nullptr;
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// The name of the one top-level "*.app" folder, after every entry was checked.
std::expected<std::string, std::string> check_entries(std::string_view bytes, const ArchiveLimits& limits) {
  ReadArchive a = open_archive(bytes);
  if (!a) return std::unexpected("the update is not a readable .tar.gz archive");
  std::optional<std::string> top;
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  EntryTree tree;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return std::unexpected("the update archive is damaged: " + archive_text(a.get(), "unreadable"));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return std::unexpected("the update archive holds an entry without a name");
    auto parts = entry_components(name);
    if (!parts) return std::unexpected(std::string("the update archive holds an entry outside its folder: ") + name);
    if (!top) {
      top = (*parts)[0];
      if (!top->ends_with(".app") || *top == ".app") {
        return std::unexpected("the update archive does not hold an application bundle");
      }
    } else if ((*parts)[0] != *top) {
      return std::unexpected("the update archive holds more than one top-level entry");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (parts->size() == 1 && type != AE_IFDIR) {
      return std::unexpected("the update archive's bundle is not a folder");
    }
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(std::string("the update archive holds a hard link: ") + name);
    }
    const std::span<const std::string> below(parts->begin() + 1, parts->end());
    bool added = true;
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (parts->size() < 2 || target == nullptr || *target == '\0' || *target == '/') {
        return std::unexpected(std::string("the update archive holds a link that points out of it: ") + name);
      }
      added = tree.add(below, EntryTree::Kind::link, target);
    } else if (type == AE_IFREG) {
      added = tree.add(below, EntryTree::Kind::file);
    } else if (type == AE_IFDIR) {
      added = tree.add(below, EntryTree::Kind::folder);
    } else {
      return std::unexpected(std::string("the update archive holds a special file: ") + name);
    }
    if (!added) {
      return std::unexpected(std::string("the update archive holds an entry twice or inside a link: ") + name);
    }
    if (archive_entry_size(entry) > 0) total += static_cast<std::uint64_t>(archive_entry_size(entry));
    if (++count > limits.entries || total > limits.total_bytes) {
      return std::unexpected("the update archive unpacks to more than Kestu accepts");
    }
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
      return std::unexpected("the update archive is damaged: " + archive_text(a.get(), "unreadable"));
    }
  }
  if (!top) return std::unexpected("the update archive is empty");
  // Judged once the whole tree is known: a link may point through entries
  // that come after it.
  if (auto leaving = tree.link_leaving()) {
    std::string name = *top;
    for (const auto& part : *leaving) name += "/" + part;
    return std::unexpected("the update archive holds a link that points out of it: " + name);
  }
  return *top;
}

std::expected<void, std::string> write_entries(std::string_view bytes, const fs::path& into,
                                               const ArchiveLimits& limits) {
  ReadArchive in = open_archive(bytes);
  WriteArchive out(archive_write_disk_new());
  if (!in || !out) return std::unexpected("the update archive could not be opened");
  // The entries were checked already; the disk writer refuses once more to go
  // through a link or above the folder. Owners are never restored, and set-id
  // bits are dropped.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::uint64_t written = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected("the update archive is damaged: " + archive_text(in.get(), ""));
    auto parts = entry_components(archive_entry_pathname(entry));
    if (!parts) return std::unexpected("the update archive changed while it was read");
    fs::path target = into;
    for (const auto& p : *parts) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected("an entry of the update could not be written: " + archive_text(out.get(), ""));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return std::unexpected("the update archive is damaged: " + archive_text(in.get(), ""));
      written += size;
      if (written > limits.total_bytes) return std::unexpected("the update archive unpacks to more than Kestu accepts");
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected("an entry of the update could not be written: " + archive_text(out.get(), ""));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected("an entry of the update could not be written: " + archive_text(out.get(), ""));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected("the update could not be written: " + archive_text(out.get(), ""));
  }
  return {};
}

}  // namespace

std::optional<fs::path> app_bundle_of(const fs::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  const fs::path macos = executable.parent_path();
  if (macos.filename() != "MacOS" || !macos.has_parent_path()) return std::nullopt;
  const fs::path contents = macos.parent_path();
  if (contents.filename() != "Contents" || !contents.has_parent_path()) return std::nullopt;
  const fs::path bundle = contents.parent_path();
  if (bundle.extension() != ".app" || bundle.stem().empty()) return std::nullopt;
  return bundle;
}

std::expected<fs::path, std::string> extract_update(std::string_view archive, const fs::path& bundle,
                                                    const fs::path& executable_name, ArchiveLimits limits) {
  auto top = check_entries(archive, limits);
  if (!top) return std::unexpected(top.error());

  std::error_code ec;
  const fs::path parent = fs::canonical(bundle.parent_path(), ec);
  if (ec) return std::unexpected("the folder of the bundle cannot be found: " + ec.message());
  std::string pattern = (parent / ("." + bundle.filename().string() + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::string("no folder for the update could be made: ") + std::strerror(errno));
  }
  const fs::path work = pattern;
  auto written = write_entries(archive, work, limits);
  const fs::path extracted = work / *top;
  if (written) {
    const fs::path exe = extracted / "Contents" / "MacOS" / executable_name;
    const auto status = fs::symlink_status(exe, ec);
    if (ec || !fs::is_regular_file(status)) {
      written = std::unexpected("the update holds no program at Contents/MacOS/" + executable_name.string());
    }
  }
  if (!written) {
    fs::remove_all(work, ec);
    return std::unexpected(written.error());
  }
  return extracted;
}

std::expected<void, std::string> swap_in_bundle(const fs::path& extracted, const fs::path& bundle) {
  std::error_code ec;
  auto swapped = platform::rename_exchange(extracted, bundle);
  fs::remove_all(extracted.parent_path(), ec);
  if (!swapped) return std::unexpected("the bundle could not be replaced: " + swapped.error().message());
  return {};
}

RelaunchCommand relaunch_command(const fs::path& executable, WithLogin login,
                                 const std::vector<std::string>& environ_now, const std::vector<std::string>& own) {
  RelaunchCommand cmd;
  cmd.argv.push_back(executable.string());
  if (login == WithLogin::Yes) cmd.argv.emplace_back("--login");
  auto passed_on = [](std::string_view name) {
    for (std::string_view n : kPassedOn) {
      if (n == name) return true;
    }
    return false;
  };
  auto set_here = [&](std::string_view name) { return std::ranges::find(own, name) != own.end(); };
  for (const std::string& entry : environ_now) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      cmd.env.push_back(entry);
      continue;
    }
    const std::string_view name = std::string_view(entry).substr(0, eq);
    if (!passed_on(name) && !set_here(name)) cmd.env.push_back(entry);
  }
  for (std::string_view name : kPassedOn) {
    for (const std::string& entry : environ_now) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        if (core::is_utf8(std::string_view(entry).substr(name.size() + 1))) cmd.env.push_back(entry);
        break;
      }
    }
  }
  return cmd;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void update_relaunch(const fs::path& executable, WithLogin login, const std::vector<std::string>& own) {
  const RelaunchCommand cmd = relaunch_command(executable, login, current_environment(), own);
  auto pid = core::spawn_in_own_group(cmd.argv, cmd.env, -1, STDOUT_FILENO, STDERR_FILENO);
  if (!pid) {
    std::fprintf(stderr, "[kestu] update: could not start again: %s\n",
                 std::error_code(pid.error(), std::system_category()).message().c_str());
    return;
  }
  // Not waited for: a thread of its own collects it when it ends, so that no
  // finished child lingers while this process still runs.
  std::thread([child = *pid] { ::waitpid(child, nullptr, 0); }).detach();
}

}  // namespace kestu::updates
