// Builds a synthetic developer home of about 1.5 million entries for the walk
// benchmark: a few hundred projects with node_modules (partly hard-linked from
// a package store), Rust target folders, Python virtual environments, Gradle
// build folders, git repositories, tool caches and symbolic links. Files are
// empty or tiny, so the whole tree takes little disk. Every project is a
// repository git accepts (it has no commits), and most ignore their build
// output in .gitignore, so a scan gets the answers git gives on a real home. The tree depends only on the
// fixed seed below: every run builds the same names, sizes and links.
//
//   kestu_gen_home <folder>
//
// When <folder> already holds a finished tree of this version it is kept as is;
// a half-built one is removed and built again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* tree_version = "kestu synthetic home v2";
constexpr int project_count = 640;
constexpr int store_files = 6000;

std::atomic<std::uint64_t> entries{0};

// splitmix64: a small deterministic generator.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

void make_dir(const fs::path& p) {
  if (::mkdir(p.c_str(), 0755) == 0) entries.fetch_add(1, std::memory_order_relaxed);
}

// An empty file, or for about one in sixteen a small one.
void make_file(const fs::path& p, Rng& rng) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(p.c_str());
    std::exit(1);
  }
  if (rng.below(16) == 0) {
    static const std::string text(200, 'k');
    const auto n = static_cast<std::size_t>(1 + rng.below(200));
    if (::write(fd, text.data(), n) < 0) std::perror(p.c_str());
  }
  ::close(fd);
  entries.fetch_add(1, std::memory_order_relaxed);
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
  entries.fetch_add(1, std::memory_order_relaxed);
}

void make_link(const fs::path& target, const fs::path& p) {
  if (::symlink(target.c_str(), p.c_str()) == 0) entries.fetch_add(1, std::memory_order_relaxed);
}

void make_hard_link(const fs::path& from, const fs::path& p) {
  if (::link(from.c_str(), p.c_str()) == 0) entries.fetch_add(1, std::memory_order_relaxed);
}

// stem + number + suffix.
std::string numbered(std::string_view stem, long long n, std::string_view suffix = {}) {
  std::string s(stem);
  s.append(std::to_string(n));
  s.append(suffix);
  return s;
}

std::string hex(std::uint64_t v, int digits) {
  static const char* d = "0123456789abcdef";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = d[v & 15];
  return s;
}

void files_in(const fs::path& dir, int count, const char* stem, const char* ext, Rng& rng) {
  make_dir(dir);
  for (int i = 0; i < count; ++i) make_file(dir / numbered(stem, i, ext), rng);
}

fs::path store_file(const fs::path& home, int index) {
  return home / ".local/share/pnpm/store/v3/files" / hex(static_cast<std::uint64_t>(index % 256), 2) /
         (hex(static_cast<std::uint64_t>(index) * 2654435761ULL, 16) + ".js");
}

void make_store(const fs::path& home, Rng& rng) {
  fs::create_directories(home / ".local/share/pnpm/store/v3/files");
  for (int b = 0; b < 256; ++b)
    make_dir(home / ".local/share/pnpm/store/v3/files" / hex(static_cast<std::uint64_t>(b), 2));
  for (int i = 0; i < store_files; ++i) make_file(store_file(home, i), rng);
}

// A repository without commits, as `git init` leaves it, with a few loose
// objects and branch refs beside it.
void git_folder(const fs::path& p, Rng& rng) {
  make_dir(p / ".git");
  write_text(p / ".git/HEAD", "ref: refs/heads/main\n");
  write_text(p / ".git/config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n");
  for (const char* f : {"description", "packed-refs"}) make_file(p / ".git" / f, rng);
  make_dir(p / ".git/refs");
  make_dir(p / ".git/refs/heads");
  for (int b = 0; b < 3; ++b)
    write_text(p / ".git/refs/heads" / numbered("branch", b),
               hex(rng.next(), 16) + hex(rng.next(), 16) + hex(rng.next(), 8) + "\n");
  make_dir(p / ".git/logs");
  make_file(p / ".git/logs/HEAD", rng);
  make_dir(p / ".git/objects");
  for (int d = 0; d < 24; ++d)
    files_in(p / ".git/objects" / hex(rng.next() % 256 + static_cast<std::uint64_t>(d) * 256, 3), 5, "obj", "", rng);
}

// Sources and a .gitignore naming `ignored` (one project in four ignores nothing).
void sources(const fs::path& p, Rng& rng, const char* ext, std::string_view ignored) {
  make_dir(p / "src");
  for (int d = 0; d < 6; ++d) files_in(p / "src" / numbered("mod", d), 10 + rng.below(8), "file", ext, rng);
  for (const char* f : {"README.md", "LICENSE"}) make_file(p / f, rng);
  write_text(p / ".gitignore", rng.below(4) == 0 ? std::string_view{} : ignored);
}

void node_project(const fs::path& home, const fs::path& p, Rng& rng) {
  sources(p, rng, ".ts", "node_modules/\ndist/\n.next/\n");
  make_file(p / "package.json", rng);
  make_file(p / "pnpm-lock.yaml", rng);
  const fs::path nm = p / "node_modules";
  make_dir(nm);
  make_dir(nm / ".bin");
  const int packages = 110 + rng.below(40);
  for (int k = 0; k < packages; ++k) {
    const fs::path pkg = nm / numbered(numbered("pkg-", rng.below(400), "-"), k);
    make_dir(pkg);
    make_file(pkg / "package.json", rng);
    make_file(pkg / "README.md", rng);
    // Half the package files are hard links into the shared store.
    make_dir(pkg / "lib");
    for (int f = 0; f < 8; ++f) {
      const fs::path file = pkg / "lib" / numbered("m", f, ".js");
      if (f % 2 == 0)
        make_hard_link(store_file(home, rng.below(store_files)), file);
      else
        make_file(file, rng);
    }
    files_in(pkg / "dist", 4, "bundle", ".js", rng);
    if (k < 25) make_link(fs::path("..") / pkg.filename() / "lib/m1.js", nm / ".bin" / pkg.filename());
  }
  files_in(p / "dist", 20, "chunk", ".js", rng);
  files_in(p / ".next", 30, "page", ".js", rng);
}

void rust_project(const fs::path& p, Rng& rng) {
  sources(p, rng, ".rs", "/target\n");
  make_file(p / "Cargo.toml", rng);
  make_file(p / "Cargo.lock", rng);
  const fs::path t = p / "target";
  make_dir(t);
  make_dir(t / "debug");
  files_in(t / "debug/deps", 700 + rng.below(300), "libcrate", ".rlib", rng);
  make_dir(t / "debug/build");
  for (int d = 0; d < 60; ++d) files_in(t / "debug/build" / ("crate-" + hex(rng.next(), 16)), 5, "out", "", rng);
  make_dir(t / "debug/incremental");
  for (int d = 0; d < 40; ++d)
    files_in(t / "debug/incremental" / ("unit-" + hex(rng.next(), 12)), 10, "dep-graph", ".bin", rng);
}

void python_project(const fs::path& p, Rng& rng) {
  sources(p, rng, ".py", ".venv/\n__pycache__/\n");
  make_file(p / "pyproject.toml", rng);
  const fs::path v = p / ".venv";
  make_dir(v);
  make_dir(v / "bin");
  make_file(v / "bin/activate", rng);
  make_link("/usr/bin/python3", v / "bin/python");
  make_link("python", v / "bin/python3");
  make_dir(v / "lib");
  make_dir(v / "lib/python3.11");
  const fs::path sp = v / "lib/python3.11/site-packages";
  make_dir(sp);
  const int packages = 90 + rng.below(30);
  for (int k = 0; k < packages; ++k) {
    const fs::path pkg = sp / numbered("pypkg", k);
    files_in(pkg, 10, "module", ".py", rng);
    files_in(pkg / "__pycache__", 4, "module", ".pyc", rng);
  }
  files_in(p / "src/__pycache__", 12, "cached", ".pyc", rng);
}

void gradle_project(const fs::path& p, Rng& rng) {
  sources(p, rng, ".kt", "build/\n.gradle/\n");
  make_file(p / "build.gradle.kts", rng);
  make_dir(p / "build");
  make_dir(p / "build/classes");
  for (int d = 0; d < 50; ++d) files_in(p / "build/classes" / numbered("pkg", d), 25, "Class", ".class", rng);
  files_in(p / ".gradle", 60, "cache", ".bin", rng);
}

void project(const fs::path& home, int index) {
  Rng rng{0x6b65737475ULL + static_cast<std::uint64_t>(index) * 7919};
  const fs::path p = home / "code" / numbered("project-", index);
  make_dir(p);
  git_folder(p, rng);
  switch (index % 4) {
    case 0:
      node_project(home, p, rng);
      break;
    case 1:
      rust_project(p, rng);
      break;
    case 2:
      python_project(p, rng);
      break;
    default:
      gradle_project(p, rng);
      if (index % 8 == 3) {
        make_dir(p / "web");
        node_project(home, p / "web", rng);
      }
      break;
  }
}

void caches(const fs::path& home, int part, Rng& rng) {
  const fs::path c = home / ".cache" / numbered("tool-", part);
  make_dir(c);
  for (int d = 0; d < 64; ++d) files_in(c / hex(static_cast<std::uint64_t>(d), 2), 40, "blob", "", rng);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestu_gen_home <folder>\n");
    return 2;
  }
  const fs::path home = fs::absolute(argv[1]);
  const fs::path marker = home / ".kestu-bench-tree";
  {
    std::ifstream in(marker);
    std::string line;
    if (in && std::getline(in, line) && line == tree_version) {
      std::printf("synthetic home: reusing %s\n", home.c_str());
      return 0;
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home / "code");
  fs::create_directories(home / ".cache");
  fs::create_directories(home / "Library/Caches");
  {
    Rng rng{42};
    make_store(home, rng);
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < project_count + 24;) {
        if (i < project_count) {
          project(home, i);
        } else {
          Rng rng{static_cast<std::uint64_t>(i) * 31337};
          caches(home, i - project_count, rng);
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  // A few links between projects and the home's usual places.
  make_link("code/project-0", home / "current");
  make_link("/nonexistent/target", home / "dangling");
  std::ofstream(marker) << tree_version << "\n";
  std::printf("synthetic home: built %s with %llu entries\n", home.c_str(),
              static_cast<unsigned long long>(entries.load()));
  return 0;
}
