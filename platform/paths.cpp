#include "platform/paths.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kestu::platform {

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

// True when the text starts with a name: a component that is not empty,
// "." or "..".
bool starts_with_name(std::string_view s) {
  if (s.empty() || s[0] == '/') return false;
  if (s[0] != '.') return true;
  if (s.size() == 1 || s[1] == '/') return false;
  return !(s[1] == '.' && (s.size() == 2 || s[2] == '/'));
}

// The index of the first byte where the texts differ; the shorter one's size
// when one starts the other. Eight bytes at a time: paths share long starts.
std::size_t first_difference(std::string_view x, std::string_view y) {
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t a = 0, b = 0;
      std::memcpy(&a, x.data() + i, 8);
      std::memcpy(&b, y.data() + i, 8);
      if (a != b) return i + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
    }
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// Two absolute paths compared from their texts alone where that is sure: up
// to their first differing byte both texts are the same components, so the
// component each is in there decides, unless one is empty (a repeated or
// final separator), "." or "..", or one path ended where the other goes on
// with something other than a plain name. None in those cases, and for
// relative paths.
std::optional<std::strong_ordering> compare_texts(std::string_view x, std::string_view y) {
  if (x.empty() || y.empty() || x.front() != '/' || y.front() != '/') return std::nullopt;
  const std::size_t k = first_difference(x, y);
  if (k == x.size() && k == y.size()) return std::strong_ordering::equal;
  const std::size_t start = x.rfind('/', k - 1) + 1;  // both start with "/", so k >= 1
  if (!starts_with_name(x.substr(start)) || !starts_with_name(y.substr(start))) return std::nullopt;
  const bool x_ends = k == x.size() || x[k] == '/';
  const bool y_ends = k == y.size() || y[k] == '/';
  if (x_ends && y_ends) {
    // One ended; the other goes on after a separator: the shorter sorts first
    // when a name follows.
    const std::string_view rest = k == x.size() ? y.substr(k) : x.substr(k);
    if (!starts_with_name(rest.substr(1))) return std::nullopt;
    return x.size() <=> y.size();
  }
  if (x_ends) return std::strong_ordering::less;  // its component is the other's start
  if (y_ends) return std::strong_ordering::greater;
  return static_cast<unsigned char>(x[k]) <=> static_cast<unsigned char>(y[k]);
}

}  // namespace

std::strong_ordering path_compare(const fs::path& a, const fs::path& b) {
  const std::string_view x = a.native(), y = b.native();
  if (const auto order = compare_texts(x, y)) return *order;
  Components ca(x), cb(y);
  for (;;) {
    std::string_view cx, cy;
    const bool has_x = ca.next(cx);
    const bool has_y = cb.next(cy);
    if (!has_x || !has_y) return has_x <=> has_y;
    const int rx = component_rank(cx), ry = component_rank(cy);
    if (rx != ry) return rx <=> ry;
    if (int c = cx.compare(cy); c != 0) return c <=> 0;
  }
}

bool path_equal(const fs::path& a, const fs::path& b) { return path_compare(a, b) == 0; }

bool path_starts_with(const fs::path& p, const fs::path& prefix) {
  const std::string_view x = p.native(), y = prefix.native();
  if (x.starts_with(y) && y.starts_with('/')) {
    // The prefix's text is the path's: its components are the path's first
    // when the path's next byte is a separator (or the prefix ended with
    // one), and not when a name of the path goes on, unless the prefix's last
    // component is "." and so no component.
    if (x.size() == y.size() || x[y.size()] == '/' || y.back() == '/') return true;
    if (!y.ends_with("/.")) return false;
  } else if (const auto order = compare_texts(x, y); order && *order != 0) {
    return false;  // a component of the prefix differs, or the prefix is longer
  }
  Components cp(x), cq(y);
  for (;;) {
    std::string_view cx, cy;
    if (!cq.next(cy)) return true;
    if (!cp.next(cx) || cx != cy) return false;
  }
}

bool path_strictly_inside(const fs::path& p, const fs::path& folder) {
  return path_starts_with(p, folder) && !path_equal(p, folder);
}

}  // namespace kestu::platform
