/*
 * Reduces a machine's raw readings to the bounded numbers, fixed words and checked texts of a
 * MachineFacts record. system_facts calls each function of the given FactsProvider once and passes
 * the result to a classifier, which either maps it to a value in range or gives nullopt when its
 * form is wrong. The classifiers share no state and see only their arguments, so replacing the
 * provider replaces the whole machine. The computer's name takes two of them in a row:
 * host_name_of decodes the bytes and computer_name_of filters the characters.
 */
#include "reports/system_facts.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "platform/platform_word.h"
#include "platform/system_facts.h"
#include "reports/text.h"

namespace kestu::reports {

namespace {

// Plain range checks instead of std::isdigit: the locale has no say, and a negative char from a
// UTF-8 byte is just false.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How many characters from the start of `text` satisfy `pred`.
template <class Pred>
std::size_t run_of(std::string_view text, Pred pred) {
  std::size_t n = 0;
  while (n < text.size() && pred(text[n])) ++n;
  return n;
}

std::string trim_text(std::string_view text) { return utf8_text(trim_white(utf8_chars(text))); }

}  // namespace

// Builds closures only; no reading happens until system_facts calls them.
FactsProvider FactsProvider::system() {
  return FactsProvider{.processor_brand = [] { return platform::processor_brand(); },
                       .model = []() -> std::optional<std::string> { return std::nullopt; },
                       .os_version = [] { return platform::os_product_version(); },
                       .memory_bytes = [] { return platform::memory_bytes(); },
                       .processors = [] { return platform::available_processors(); },
                       .disk = [] { return service::read_disk_info(); },
                       .file_system = [](const std::filesystem::path& p) { return platform::file_system_type(p); },
                       .host_name = [] { return platform::host_name_bytes(); }};
}

std::string chip_of(std::string_view brand_text) {
  const std::string brand = trim_text(brand_text);
  std::string_view rest(brand);
  // The prefix is 7 characters long, so the size check demands something after it: "Apple M" alone
  // falls through to "Other".
  if (rest.starts_with("Apple M") && rest.size() > 7) {
    rest.remove_prefix(7);
    const std::size_t digits = run_of(rest, ascii_digit);
    rest.remove_prefix(digits);
    // For "Apple M2 Pro" one digit is counted and " Pro" is left, which matches. "Apple M123"
    // counts three digits and "Apple M2 Pro Max" leaves " Pro Max", so both fail.
    if ((digits == 1 || digits == 2) && (rest.empty() || rest == " Pro" || rest == " Max" || rest == " Ultra")) {
      return brand;
    }
  }
  if (std::string_view(brand).starts_with("Intel")) return "Intel";
  return "Other";
}

std::optional<std::string> model_of(std::string_view text) {
  std::string_view rest = text;
  const std::size_t letters = run_of(rest, ascii_letter);
  if (letters < 3 || letters > 16) return std::nullopt;
  rest.remove_prefix(letters);
  const std::size_t major = run_of(rest, ascii_digit);
  if (major < 1 || major > 2) return std::nullopt;
  rest.remove_prefix(major);
  if (!rest.starts_with(',')) return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t minor = run_of(rest, ascii_digit);
  // The last run must also use up the text: "Mac14,2 " has a run of 1 but 2 characters left, so it
  // is dropped.
  if (minor < 1 || minor > 2 || minor != rest.size()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> os_version_of(std::string_view text) {
  std::string_view rest = text;
  for (int part = 0; part < 3; ++part) {
    const std::size_t digits = run_of(rest, ascii_digit);
    if (digits < 1 || digits > 3) return std::nullopt;
    rest.remove_prefix(digits);
    if (rest.empty()) return std::string(text);
    if (rest.front() != '.') return std::nullopt;
    rest.remove_prefix(1);
  }
  return std::nullopt;
}

std::optional<std::string> distribution_name_of(std::string_view text) {
  const std::string name = trim_text(text);
  // Counts bytes, which equals characters for every name that passes, because the loop below
  // accepts ASCII only.
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (ascii_letter(c) || ascii_digit(c) || std::string_view(" .-_+(),").find(c) != std::string_view::npos) continue;
    // "GNU/Linux": a slash only between two letters, never a path's.
    if (c == '/' && i > 0 && i + 1 < name.size() && ascii_letter(name[i - 1]) && ascii_letter(name[i + 1])) continue;
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> os_version_for(std::string_view os, std::string_view text) {
  return os == "linux" ? distribution_name_of(text) : os_version_of(text);
}

std::uint32_t memory_gb_of(std::optional<std::uint64_t> bytes) {
  if (!bytes) return 1;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Dividing before rounding avoids the overflow that adding half a GiB to a huge value would
  // cause. 8'000'000'000 bytes are 7 GiB with less than half left over, so 7.
  const std::uint64_t rounded = *bytes / kGiB + (*bytes % kGiB >= kGiB / 2 ? 1 : 0);
  // The clamp must come before the narrowing cast, which would cut off high bits.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounded, 1, 4096));
}

std::uint32_t cores_of(unsigned processors) { return std::clamp(processors, 1u, 512u); }

std::string fs_of(const std::optional<std::string>& type_name) {
  // An empty optional equals no string, so an unknown type ends as "other".
  if (type_name == "apfs") return "apfs";
  if (type_name == "hfs") return "hfs";
  return "other";
}

std::optional<std::string> host_name_of(std::string_view bytes) {
  std::string name = core::lossy_utf8(bytes);
  while (name.ends_with(".local")) name.resize(name.size() - 6);
  // Before the trim, so that "-build-" becomes " build " and then "build".
  std::ranges::replace(name, '-', ' ');
  name = trim_text(name);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> computer_name_of(const std::optional<std::string>& host_name) {
  if (!host_name) return std::nullopt;
  std::u32string kept;
  for (char32_t c : utf8_chars(*host_name)) {
    if (kept.size() == 255) break;
    if (is_control_char(c) || c == U'/' || c == U'\\' || c == U'~' || c == U'"') continue;
    kept.push_back(c);
  }
  // Trimmed again because removing characters can bare a blank: "/ box" leaves " box".
  const std::u32string trimmed = trim_white(kept);
  if (trimmed.empty()) return std::nullopt;
  return utf8_text(trimmed);
}

std::string_view os_word() { return platform::platform_word(); }

MachineFacts system_facts(const std::filesystem::path& home, const FactsProvider& p) {
  MachineFacts m;
  m.os = std::string(os_word());
  // Needs `m.os` set first, since it picks the accepted form.
  if (auto version = p.os_version()) m.os_version = os_version_for(m.os, *version);
  m.arch = std::string(platform::build_arch());
  m.chip = chip_of(p.processor_brand().value_or(""));
  if (auto model = p.model()) m.model = model_of(*model);
  m.cores = cores_of(p.processors());
  m.memory_gb = memory_gb_of(p.memory_bytes());
  const service::DiskInfo disk = p.disk();
  constexpr std::uint64_t kMaxGb = 1'000'000;
  m.disk_gb = std::min(disk.totalBytes / 1'000'000'000, kMaxGb);
  // The values are unsigned, so a used size above the total would wrap to a huge number; it counts
  // as nothing free.
  const std::uint64_t free = disk.usedBytes > disk.totalBytes ? 0 : disk.totalBytes - disk.usedBytes;
  m.disk_free_gb = std::min(free / 1'000'000'000, kMaxGb);
  m.fs = fs_of(p.file_system(home));
  std::optional<std::string> host;
  if (auto bytes = p.host_name()) host = host_name_of(*bytes);
  m.name = computer_name_of(host);
  return m;
}

}  // namespace kestu::reports
