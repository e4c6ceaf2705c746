#include "core/paths.h"

#include "core/text.h"

namespace kestu::core {

std::vector<std::string_view> path_components(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && (part != "." || first)) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

namespace {

int component_rank(std::string_view c) {
  if (c == "/") return 0;
  if (c == ".") return 1;
  if (c == "..") return 2;
  return 3;
}

// The components of a path one at a time, as path_components lists them,
// without building the list.
class Components {
 public:
  explicit Components(std::string_view s) : s_(s) {
    if (!s_.empty() && s_[0] == '/') {
      root_ = true;
      first_ = false;
      while (i_ < s_.size() && s_[i_] == '/') ++i_;
    }
  }

  // The next component; false when there are no more.
  bool next(std::string_view& out) {
    if (root_) {
      root_ = false;
      out = "/";
      return true;
    }
    while (i_ < s_.size()) {
      std::size_t j = s_.find('/', i_);
      if (j == std::string_view::npos) j = s_.size();
      const std::string_view part = s_.substr(i_, j - i_);
      i_ = j + 1;
      if (part.empty()) continue;
      const bool keep = part != "." || first_;
      first_ = false;
      if (keep) {
        out = part;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool root_ = false;
  bool first_ = true;
};

}  // namespace

std::strong_ordering path_compare(const fs::path& a, const fs::path& b) {
  Components ca(a.native()), cb(b.native());
  for (;;) {
    std::string_view x, y;
    const bool has_x = ca.next(x);
    const bool has_y = cb.next(y);
    if (!has_x || !has_y) return has_x <=> has_y;
    const int rx = component_rank(x), ry = component_rank(y);
    if (rx != ry) return rx <=> ry;
    if (int c = x.compare(y); c != 0) return c <=> 0;
  }
}

bool path_equal(const fs::path& a, const fs::path& b) { return path_compare(a, b) == 0; }

bool path_starts_with(const fs::path& p, const fs::path& prefix) {
  Components cp(p.native()), cq(prefix.native());
  for (;;) {
    std::string_view x, y;
    if (!cq.next(y)) return true;
    if (!cp.next(x) || x != y) return false;
  }
}

std::optional<std::string> component_text(const fs::path& component) {
  const std::string& s = component.native();
  if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return std::nullopt;
  return lossy_utf8(s);
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace kestu::core
