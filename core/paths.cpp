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

}  // namespace

std::strong_ordering path_compare(const fs::path& a, const fs::path& b) {
  auto ca = path_components(a.native());
  auto cb = path_components(b.native());
  size_t n = std::min(ca.size(), cb.size());
  for (size_t i = 0; i < n; ++i) {
    int ra = component_rank(ca[i]), rb = component_rank(cb[i]);
    if (ra != rb) return ra <=> rb;
    if (int c = ca[i].compare(cb[i]); c != 0) return c <=> 0;
  }
  return ca.size() <=> cb.size();
}

bool path_equal(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

bool path_starts_with(const fs::path& p, const fs::path& prefix) {
  auto cp = path_components(p.native());
  auto cq = path_components(prefix.native());
  if (cq.size() > cp.size()) return false;
  for (size_t i = 0; i < cq.size(); ++i) {
    if (cp[i] != cq[i]) return false;
  }
  return true;
}

std::optional<std::string> component_text(const fs::path& component) {
  const std::string& s = component.native();
  if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return std::nullopt;
  return lossy_utf8(s);
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace kestu::core
