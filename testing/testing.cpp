/*
 * Supplies the surroundings that tests run in and the waits they need. TempDir and ScopedEnv make
 * their change in the constructor and undo it in the destructor, so a test keeps the object alive
 * for as long as it relies on the change. The environment is shared by the whole process, so
 * nested guards on one variable must end in reverse order. A command prefix for the user nobody is
 * handed out only after a trial run under that same prefix has passed.
 */
#include "testing/testing.h"

#include "core/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kestu::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the pattern is a writable string that
  // afterwards holds the real path.
  std::string pattern = (fs::temp_directory_path() / "kestu-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The mode changes before the iterator advances, because advancing is what opens the folder to
    // descend into it. Links are left out since chmod follows them and would change a target
    // outside the temp folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& rel, std::string_view content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

fs::path TempDir::mkdir(const fs::path& rel) const {
  fs::path p = path_ / rel;
  fs::create_directories(p);
  return p;
}

fs::path write_script(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream before the script can be started: Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    if (body.empty() || body.back() != '\n') out << '\n';
  }
  fs::permissions(path, fs::perms(0755));
  return path;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The value is copied because a later setenv may invalidate the pointer. A variable set to empty
  // text is restored as empty, while an unset one is removed again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path this_binary() { return fs::read_symlink("/proc/self/exe"); }

fs::path icon_decoder() { return KESTU_ICON_DECODER; }

std::string icon_answer(int width, int height, std::uint32_t rgba) {
  std::string answer;
  // A 1 x 2 image starts with the bytes 0 0 0 1 0 0 0 2, followed by two pixels of four bytes.
  for (const auto side : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    for (int shift = 24; shift >= 0; shift -= 8) answer += static_cast<char>((side >> shift) & 0xff);
  for (long k = 0; k < static_cast<long>(width) * height; ++k)
    for (int shift = 24; shift >= 0; shift -= 8) answer += static_cast<char>((rgba >> shift) & 0xff);
  return answer;
}

std::expected<std::vector<std::string>, std::string> as_nobody(const std::vector<fs::path>& reach) {
  std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (::geteuid() != 0) return std::unexpected("Only root can run a command as another user.");
  if (!core::is_executable(prefix[0])) return std::unexpected(prefix[0] + " is missing.");
  // nobody tests every step of every path in one shell and names the first
  // it cannot pass.
  std::vector<std::string> check = prefix;
  // The last word, "sh", becomes $0 of the inline script. Without it the first path would take
  // that place and go untested.
  for (const char* word : {"/bin/sh", "-c", R"(for p do [ -x "$p" ] || { printf '%s' "$p"; exit 1; }; done)", "sh"})
    check.emplace_back(word);
  // Marks where the paths begin, so that the output is later compared with tested paths and not
  // with the command's own words.
  const std::size_t first_step = check.size();
  for (const auto& target : reach) {
    fs::path step;
    // For /tmp/a this adds "/", "/tmp" and "/tmp/a", outermost first, so the first failure is the
    // outermost closed step.
    for (const auto& part : fs::absolute(target).lexically_normal()) {
      step /= part;
      check.push_back(step.string());
    }
  }
  const auto out = core::run_tool(check, 30);
  if (!out) return std::unexpected("Could not start " + prefix[0] + ".");
  if (out->code == 0) return prefix;
  // Output equal to a tested path means the shell ran and stopped there. Other output means the
  // run itself failed, and is passed on as the reason.
  if (std::find(check.begin() + static_cast<std::ptrdiff_t>(first_step), check.end(), out->output) != check.end())
    return std::unexpected("The user nobody (65534) cannot reach " + out->output + ": it is closed to other users.");
  return std::unexpected("Could not run a command as nobody: " + out->output);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock, so one that already holds succeeds even with a zero
  // limit, and it is asked once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kestu::testing
