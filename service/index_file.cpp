/*
 * Keeps the findings in a compact binary file and brings them back. The file holds a mark, a
 * version, a hash, the items and then the disk facts, time and sample flag; encoder and decoder
 * walk the same fields in the same order, so they change together and with kIndexVersion. Saving
 * encodes the findings under their lock and writes after releasing it. Loading uses the file only
 * if its hash matches the present catalogue and switched-off rules, and shows the result to a
 * callback while the findings are still locked.
 */
#include "service/index_file.h"

#include "core/app_identity.h"
#include "core/file_write.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/trace.h"
#include "rules/catalogue.h"
#include "service/item_json.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace kestu::service {

namespace {

constexpr std::string_view kMagic = "KSTI";
// Before a list decodes, room for at most this much of its elements is reserved.
constexpr std::size_t kReserveBytes = 1 << 20;
// A larger file is not read; no index of real findings comes near it.
constexpr std::uint64_t kMaxIndexBytes = 1ull << 30;

// ---- writing ----

class Encoder {
 public:
  // Writes seven bits a byte, lowest first, with the high bit set on each byte but the last. 300
  // gives 0x2C | 0x80 = 0xAC, then 300 >> 7 = 2 as 0x02. Zero takes one byte, the largest 64-bit
  // value ten.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void boolean(bool b) { byte(b ? 1 : 0); }
  // Writes the bit pattern lowest byte first whatever the machine's byte order, so the value comes
  // back bit for bit: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
  void f32(float x) {
    auto bits = std::bit_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  // The length in bytes comes first, with no terminator: "abc" is 03 61 62 63. The text must be
  // UTF-8, since Decoder::text refuses anything else and the whole file with it.
  void text(std::string_view s) {
    varint(s.size());
    out_.append(s);
  }
  void texts(const std::vector<std::string>& list) {
    varint(list.size());
    for (const auto& s : list) text(s);
  }
  // The leading flag keeps an empty text, 01 00, apart from an absent one, 00.
  void optional_text(const std::optional<std::string>& s) {
    boolean(s.has_value());
    if (s) text(*s);
  }
  // Gives out the buffer itself, so that encode_file can reserve room and append finished bytes,
  // and the result can be moved out.
  std::string& buffer() { return out_; }

 private:
  std::string out_;
};

// The order of the calls is the format; decode_sub_item reads the same six fields. The risk is
// stored as its number, so renumbering the enum changes what existing files mean.
void encode_sub_item(Encoder& e, const scanner::ScanSubItem& sub) {
  e.text(sub.id);
  e.text(sub.path);
  e.varint(sub.bytes);
  e.varint(static_cast<std::uint32_t>(sub.risk));
  e.texts(sub.reasons);
  e.optional_text(sub.restore);
}

// The format has no end marks: each nested list starts with its count, which tells the reader how
// many elements follow.
void encode_stack(Encoder& e, const scanner::ItemStack& stack) {
  e.text(stack.summary);
  e.varint(stack.items.size());
  for (const auto& entry : stack.items) {
    e.text(entry.id);
    e.text(entry.name);
    e.varint(static_cast<std::uint32_t>(entry.kind));
    e.optional_text(entry.version);
    e.optional_text(entry.installed);
    e.varint(entry.evidence.size());
    for (const auto& ev : entry.evidence) {
      e.text(ev.file);
      e.text(ev.says);
    }
  }
  e.varint(stack.languages.size());
  for (const auto& share : stack.languages) {
    e.text(share.name);
    e.varint(share.bytes);
    e.f32(share.share);
  }
  e.texts(stack.packageManagers);
  e.texts(stack.neverTouched);
}

void encode_item(Encoder& e, const scanner::ScanItem& item) {
  e.text(item.id);
  e.varint(static_cast<std::uint32_t>(item.engine));
  e.text(item.name);
  e.text(item.path);
  e.texts(item.stacks);
  // The flag keeps 0 days, written 01 00, apart from an unknown number of days, written 00.
  e.boolean(item.lastActiveDays.has_value());
  if (item.lastActiveDays) e.varint(*item.lastActiveDays);
  e.varint(item.activity.size());
  // Levels are raw bytes and not varints, so each takes one byte even from 128 up. decode_item
  // reads them with byte() to match.
  for (std::uint8_t level : item.activity) e.byte(level);
  e.varint(item.activityDays.size());
  for (auto [a, b] : item.activityDays) {
    e.varint(a);
    e.varint(b);
  }
  e.varint(item.bytes);
  e.varint(static_cast<std::uint32_t>(item.risk));
  e.texts(item.reasons);
  e.varint(item.items.size());
  for (const auto& sub : item.items) encode_sub_item(e, sub);
  e.boolean(item.stack.has_value());
  if (item.stack) encode_stack(e, *item.stack);
  e.optional_text(item.icon);
  e.boolean(item.checkout.has_value());
  if (item.checkout) {
    // Paths travel as text; decode_checkout turns them back into paths.
    e.text(core::path_text(item.checkout->repo));
    e.text(core::path_text(item.checkout->repoPath));
    e.text(item.checkout->repoName);
    e.optional_text(item.checkout->branch);
    e.boolean(item.checkout->linked);
  }
}

// ---- reading ----

// Reads the body front to back; the first failure ends reading and is kept.
class Decoder {
 public:
  // Keeps pointers into the given bytes and no copy, so the buffer must outlive the decoder.
  explicit Decoder(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  // Returns false so that a reader can fail with one return statement. Callers pass the false
  // upwards, and the reason noted first, closest to the cause, is the one kept.
  bool fail(std::string_view why) {
    if (error_.empty()) error_ = std::string(why);
    return false;
  }
  const std::string& error() const { return error_; }

  // Reverses Encoder::varint: AC 02 gives 0x2C | 2 << 7 = 300.
  bool u64(std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) return fail("the file ends inside a number");
      const unsigned char b = *p_++;
      // Nine bytes carry 63 bits, so the tenth may add one more: 0 or 1. A tenth byte with its
      // high bit set is above 1 as well, which is why the loop returns before it runs out.
      if (i == 9 && b > 1) return fail("a 64-bit number longer than 10 bytes or too large");
      out |= std::uint64_t{b & 0x7Fu} << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return fail("a 64-bit number longer than 10 bytes or too large");  // not reached
  }

  bool u32(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 5; ++i) {
      if (p_ == end_) return fail("the file ends inside a number");
      const unsigned char b = *p_++;
      // Four bytes carry 28 bits, which leaves 4 for the fifth: at most 15.
      if (i == 4 && b > 15) return fail("a 32-bit number longer than 5 bytes or too large");
      out |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return fail("a 32-bit number longer than 5 bytes or too large");  // not reached
  }

  // A list's count: every element takes at least one byte, so a count above
  // the bytes left cannot be met.
  bool count(std::size_t& out) {
    std::uint64_t n = 0;
    if (!u64(n)) return false;
    if (n > static_cast<std::uint64_t>(end_ - p_)) return fail("a count larger than the bytes left");
    out = static_cast<std::size_t>(n);
    return true;
  }

  bool byte(std::uint8_t& out) {
    if (p_ == end_) return fail("the file ends inside a byte");
    out = *p_++;
    return true;
  }

  bool boolean(bool& out) {
    std::uint8_t b = 0;
    if (!byte(b)) return false;
    if (b > 1) return fail("a flag other than 0 or 1");
    out = b == 1;
    return true;
  }

  // Reads the same byte as boolean() but fails with its own text, so a message tells a bad
  // presence tag from a bad flag.
  bool tag(bool& present) {
    std::uint8_t b = 0;
    if (!byte(b)) return false;
    if (b > 1) return fail("an optional tag other than 0 or 1");
    present = b == 1;
    return true;
  }

  template <class E>
  bool enumeration(E& out, std::uint32_t last) {
    // `last` is the number of the enum's last variant. A new variant means raising it in the calls
    // for that enum, or files that hold the new one are refused.
    std::uint32_t v = 0;
    if (!u32(v)) return false;
    if (v > last) return fail("an enumeration index past its last variant");
    out = static_cast<E>(v);
    return true;
  }

  bool f32(float& out) {
    // Checks for all four bytes at once, because the loop below indexes them without further
    // checks.
    if (end_ - p_ < 4) return fail("the file ends inside a float");
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{p_[i]} << (8 * i);
    p_ += 4;
    out = std::bit_cast<float>(bits);
    return true;
  }

  bool text(std::string& out) {
    std::size_t n = 0;
    if (!count(n)) return false;
    // count() has already made sure that n bytes are left, so the view stays inside the buffer. A
    // length of 0 gives an empty string.
    std::string_view bytes(reinterpret_cast<const char*>(p_), n);
    if (!core::is_utf8(bytes)) return fail("text that is not UTF-8");
    out.assign(bytes);
    p_ += n;
    return true;
  }

  bool optional_text(std::optional<std::string>& out) {
    bool present = false;
    if (!tag(present)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    // emplace() makes an empty string to read into. If the read fails the optional still holds it,
    // which does no harm: decode_index drops the whole result.
    return text(out.emplace());
  }

  template <class T, class F>
  bool list(std::vector<T>& out, F&& element) {
    std::size_t n = 0;
    if (!count(n)) return false;
    out.clear();
    // An element can be far larger in memory than its bytes in the file, so a wrong count could
    // ask for a huge block. For a 200-byte element at most 1048576 / 200 = 5242 are reserved;
    // beyond that the vector grows as elements really decode. The lower bound of 1 covers elements
    // larger than the limit.
    out.reserve(std::min(n, std::max<std::size_t>(1, kReserveBytes / sizeof(T))));
    for (std::size_t i = 0; i < n; ++i) {
      if (!element(out.emplace_back())) return false;
    }
    return true;
  }

  bool texts(std::vector<std::string>& out) {
    return list(out, [&](std::string& s) { return text(s); });
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::string error_;
};

bool decode_sub_item(Decoder& d, scanner::ScanSubItem& sub) {
  // && runs left to right and stops at the first failure, so the order of the operands is the
  // order of the bytes in the file.
  return d.text(sub.id) && d.text(sub.path) && d.u64(sub.bytes) && d.enumeration(sub.risk, 3) && d.texts(sub.reasons) &&
         d.optional_text(sub.restore);
}

bool decode_stack(Decoder& d, scanner::ItemStack& stack) {
  // The two lambdas mirror the loops in encode_stack; list() reads the count and calls them once
  // for each element.
  auto entry = [&](scanner::StackEntry& e) {
    return d.text(e.id) && d.text(e.name) && d.enumeration(e.kind, 6) && d.optional_text(e.version) &&
           d.optional_text(e.installed) &&
           d.list(e.evidence, [&](rules::Evidence& ev) { return d.text(ev.file) && d.text(ev.says); });
  };
  auto share = [&](scanner::LanguageShare& s) { return d.text(s.name) && d.u64(s.bytes) && d.f32(s.share); };
  return d.text(stack.summary) && d.list(stack.items, entry) && d.list(stack.languages, share) &&
         d.texts(stack.packageManagers) && d.texts(stack.neverTouched);
}

bool decode_checkout(Decoder& d, scanner::Checkout& c) {
  // The paths are read as strings first, since the decoder fills strings, and are assigned once
  // the whole checkout has been read.
  std::string repo, repo_path;
  if (!(d.text(repo) && d.text(repo_path) && d.text(c.repoName) && d.optional_text(c.branch) && d.boolean(c.linked))) {
    return false;
  }
  c.repo = std::move(repo);
  c.repoPath = std::move(repo_path);
  return true;
}

bool decode_item(Decoder& d, scanner::ScanItem& item) {
  if (!(d.text(item.id) && d.enumeration(item.engine, 4) && d.text(item.name) && d.text(item.path) &&
        d.texts(item.stacks))) {
    return false;
  }
  bool present = false;
  if (!d.tag(present)) return false;
  // With the tag at 0 nothing is read and the member stays absent, as it is in the fresh item that
  // list() makes.
  if (present && !d.u32(item.lastActiveDays.emplace())) return false;
  if (!d.list(item.activity, [&](std::uint8_t& b) { return d.byte(b); })) return false;
  if (!d.list(item.activityDays,
              [&](std::pair<std::uint32_t, std::uint32_t>& p) { return d.u32(p.first) && d.u32(p.second); })) {
    return false;
  }
  if (!(d.u64(item.bytes) && d.enumeration(item.risk, 3) && d.texts(item.reasons) &&
        d.list(item.items, [&](scanner::ScanSubItem& sub) { return decode_sub_item(d, sub); }))) {
    return false;
  }
  if (!d.tag(present)) return false;
  if (present && !decode_stack(d, item.stack.emplace())) return false;
  if (!d.optional_text(item.icon)) return false;
  if (!d.tag(present)) return false;
  if (present && !decode_checkout(d, item.checkout.emplace())) return false;
  return true;
}

// Copies the list out, so the settings are locked for the copy and not while the hash is computed.
std::vector<std::string> rules_off_of(ScanService& svc) {
  return svc.settings.with_locked([](const Settings& s) { return s.rulesOff; });
}

}  // namespace

// Boils the program version, the five catalogue texts and the ids of the switched-off rules down
// to one number. place_index drops a file saved under another number, so findings made by other
// rules are not shown as current.
std::uint64_t catalogue_hash(std::span<const std::string> rules_off) {
  // A zero byte goes in before each further part. Without it "ab" then "c" would feed the same
  // bytes as "a" then "bc".
  static constexpr unsigned char kZero = 0;
  auto feed = [](crypto_hash_sha256_state& state, std::string_view bytes) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  // The version and the compiled-in texts never change in a process: their
  // part of the digest is computed once.
  static const crypto_hash_sha256_state kFixedPart = [&] {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    feed(state, core::kAppVersion);
    for (std::string_view name : {"rules.toml", "caches.toml", "system.toml", "apps.toml", "stacks.toml"}) {
      crypto_hash_sha256_update(&state, &kZero, 1);
      feed(state, rules::catalogue_text(name));
    }
    return state;
  }();
  // Works on a copy of the prepared state, so the shared one stays ready for the next call.
  crypto_hash_sha256_state state = kFixedPart;
  // Sorting a copy makes the hash independent of the order in which rules were switched off and
  // leaves the caller's list alone.
  std::vector<std::string> sorted(rules_off.begin(), rules_off.end());
  std::stable_sort(sorted.begin(), sorted.end());  // std::string orders bytes as unsigned
  for (const auto& id : sorted) {
    crypto_hash_sha256_update(&state, &kZero, 1);
    feed(state, id);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::uint64_t hash = 0;
  // Takes the first eight digest bytes as a number with digest[0] lowest: 01 02 followed by six
  // zero bytes gives 0x0201.
  for (int i = 7; i >= 0; --i) hash = (hash << 8) | digest[i];
  return hash;
}

namespace {

// The list of entries as the body carries it.
std::string encode_entries(std::span<const scanner::ScanItem> entries) {
  // Kept apart from encode_file so that save_index can run this part alone under the findings'
  // lock.
  Encoder e;
  e.varint(entries.size());
  for (const auto& item : entries) encode_item(e, item);
  return std::move(e.buffer());
}

// The whole file around an encoded entry list.
std::string encode_file(std::uint64_t hash, std::string_view entries, const DiskInfo& disk, std::uint64_t updated_at_ms,
                        bool sample) {
  Encoder e;
  // 64 covers all but the entries and the name: 6 bytes of header, five varints of at most 10
  // bytes (hash, name length, two disk sizes, time) and 1 flag make 57.
  e.buffer().reserve(entries.size() + 64 + disk.name.size());
  e.buffer().append(kMagic);
  // The version is two plain bytes, low one first, so decode_index can check it at a fixed place
  // before it reads anything whose layout depends on it.
  e.byte(kIndexVersion & 0xFF);
  e.byte(kIndexVersion >> 8);
  e.varint(hash);
  e.buffer().append(entries);
  e.text(disk.name);
  e.varint(disk.totalBytes);
  e.varint(disk.usedBytes);
  e.varint(updated_at_ms);
  e.boolean(sample);
  return std::move(e.buffer());
}

}  // namespace

std::string encode_index(std::uint64_t hash, const IndexSnapshot& snapshot) {
  // The encoded entries are a temporary that lives until the end of this statement, so the view
  // passed to encode_file stays valid.
  return encode_file(hash, encode_entries(snapshot.entries), snapshot.disk, snapshot.updatedAtMs, snapshot.sample);
}

// Gives either a whole index or an error. The hash is handed back and not judged here; comparing
// it is up to the caller.
std::expected<DecodedIndex, std::string> decode_index(std::string_view bytes) {
  if (bytes.size() < 6) return std::unexpected("the file is shorter than its header");
  if (bytes.substr(0, 4) != kMagic) return std::unexpected("the file is not a scan index");
  const auto version =
      static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8));
  if (version != kIndexVersion) return std::unexpected("the file has another format version");
  Decoder d(bytes.substr(6));
  DecodedIndex out;
  IndexSnapshot& s = out.snapshot;
  bool ok = d.u64(out.hash) && d.list(s.entries, [&](scanner::ScanItem& item) { return decode_item(d, item); }) &&
            d.text(s.disk.name) && d.u64(s.disk.totalBytes) && d.u64(s.disk.usedBytes) && d.u64(s.updatedAtMs) &&
            d.boolean(s.sample);
  if (!ok) return std::unexpected(d.error());
  return out;
}

void save_index(ScanService& svc) {
  // With overridden roots nothing is written, and the file on disk stays as it was.
  if (svc.roots_override) return;
  // The findings are encoded straight from the list under its lock: one pass
  // into one buffer, shorter than copying them out would hold the lock.
  std::string entries;
  std::size_t count = 0;
  DiskInfo disk;
  std::uint64_t updated_at_ms = 0;
  svc.items.with_locked([&](const std::vector<scanner::ScanItem>& items) {
    entries = encode_entries(items);
    count = items.size();
    // Disk facts and time are taken under the same lock as the entries, so the list cannot change
    // between them.
    disk = svc.seams.disk_info();
    updated_at_ms = svc.seams.wall_ms();
  });
  // Reads the settings after the findings' lock is released, so the two locks are not nested here.
  // place_index also finishes with the settings before it locks the findings.
  const std::uint64_t hash = catalogue_hash(rules_off_of(svc));
  const std::string bytes = encode_file(hash, entries, disk, updated_at_ms, /*sample=*/false);
  // The entries are now part of `bytes`. clear() alone would keep the memory; shrink_to_fit asks
  // to give it back before the slow write.
  entries.clear();
  entries.shrink_to_fit();
  const fs::path temp = svc.index_path.parent_path() / "index.tmp";
  std::expected<void, std::string> written;
  {
    // Saves share the one name index.tmp, and without this lock two of them could write to it at
    // the same time.
    std::lock_guard one_at_a_time(svc.index_save_lock);
    written = core::write_file_replacing(svc.index_path, temp, bytes, core::Flush::Full);
  }
  // A failed save is traced and not reported to the caller; the findings in memory are not touched
  // by it.
  if (written) {
    core::tracef("index saved ({} entries)", count);
  } else {
    core::tracef("index not saved: {}", written.error());
  }
}

// Bytes read are the program's own from then on: a file cut short or failing
// while it is read (another writer truncating it in place, a bad sector) is
// an error answered here, where a mapping of it would stop the program with
// SIGBUS.
std::optional<std::string> read_index_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, O_NOCTTY keeps a terminal
  // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs started
  // later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  // Asks the open descriptor and not the path, so the answers hold for the very file that is read.
  // The size limit is checked before any memory is taken for the content.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxIndexBytes) {
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string buffer;
    bool whole = true;
    // The operation is handed at least `size` bytes of room and may be handed
    // more (libstdc++ rounds small requests up to its inline capacity):
    // exactly `size` bytes are read; one more read then tells whether the
    // file goes on.
    buffer.resize_and_overwrite(size, [&](char* data, std::size_t) {
      std::size_t got = 0;
      // read() may give fewer bytes than asked for. With 10 wanted and 6 received, the next round
      // asks for 4 at data + 6.
      while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the file ended before the size fstat gave, and a negative value is a real error.
        // In both cases the buffer is dropped later on.
        if (n <= 0) {
          whole = false;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      // The returned number becomes the string's length, so only bytes really filled may be
      // counted.
      return got;
    });
    char extra = 0;
    ssize_t more = 0;
    // After a failed read this runs once without touching the file. Otherwise a further byte means
    // the file has grown since fstat, and then nothing is returned, just as for a file that is too
    // short.
    do {
      more = whole ? ::read(fd, &extra, 1) : 0;
    } while (more < 0 && errno == EINTR);
    if (whole && more == 0) bytes = std::move(buffer);
  }
  ::close(fd);
  return bytes;
}

namespace {

// What load_index answers, seen in place under the findings' lock.
struct IndexView {
  // Borrowed, like `disk`: the view may be used only inside the callback and must not be kept
  // after it.
  std::span<const scanner::ScanItem> entries;
  const DiskInfo& disk;
  std::uint64_t updatedAtMs;
  bool sample;
};

// Reads and decodes index.bin once, brings the findings in line and shows the
// answer to `answer` while the findings are locked. Before any scan finished,
// the decoded entries move into the findings: nothing is copied.
template <class F>
void place_index(ScanService& svc, F&& answer) {
  const auto start = svc.seams.monotonic();
  const std::uint64_t hash = catalogue_hash(rules_off_of(svc));
  // Reading and decoding happen before the findings are locked, so other threads wait only for the
  // short step at the end.
  std::optional<IndexSnapshot> from_file;
  {
    if (auto bytes = read_index_file(svc.index_path)) {
      // A missing, damaged or outdated file is no error. from_file just stays empty, and the
      // branches below answer without it.
      if (auto decoded = decode_index(*bytes); decoded && decoded->hash == hash) {
        from_file = std::move(decoded->snapshot);
      }
    }
  }
  const DiskInfo disk_now = svc.seams.disk_info();
  std::size_t count = 0;
  svc.items.with_locked([&](std::vector<scanner::ScanItem>& items) {
    // A number other than 0 means a scan has finished, so the findings in memory take precedence
    // and the file must not overwrite them.
    if (svc.finished_generation.load() != 0) {
      // The file's sample flag stays with the answer, as it always has.
      answer(IndexView{items, disk_now, svc.last_scan_end_ms.load(), from_file && from_file->sample});
    } else if (from_file) {
      // Moves out the entries alone; the disk facts, time and flag in from_file are still needed
      // for the answer.
      items = std::move(from_file->entries);
      svc.index_updated_at_ms.store(from_file->updatedAtMs);
      answer(IndexView{items, from_file->disk, from_file->updatedAtMs, from_file->sample});
    } else {
      // No finished scan and no usable file. The list is emptied because an earlier load may have
      // filled it under other switched-off rules, whose hash no longer matches.
      items.clear();
      svc.index_updated_at_ms.store(0);
      answer(IndexView{items, disk_now, 0, false});
    }
    count = items.size();
  });
  const double ms = std::chrono::duration<double, std::milli>(svc.seams.monotonic() - start).count();
  core::tracef("index_load: {} entries in {:.1f} ms", count, ms);
}

// Room for the JSON of the findings, a little more than they take: the
// writer then never moves megabytes to grow. Room left unused is never touched.
std::size_t json_size_hint(std::span<const scanner::ScanItem> entries) {
  // Adds up the lengths of the texts and a fixed allowance around them. The sum only goes to
  // reserve, so a poor estimate affects memory and speed but not the output.
  std::size_t n = 256;
  auto texts = [&](const std::vector<std::string>& list) {
    // The 3 covers two quotes and a comma: "ab" and "c" add 5 + 4 = 9, while the JSON between the
    // brackets takes 8.
    for (const auto& s : list) n += s.size() + 3;
  };
  for (const auto& item : entries) {
    n += 320 + item.id.size() + item.name.size() + item.path.size() + item.activity.size() * 4 +
         item.activityDays.size() * 24 + (item.icon ? item.icon->size() : 0);
    texts(item.stacks);
    texts(item.reasons);
    for (const auto& sub : item.items) {
      n += 96 + sub.id.size() + sub.path.size() + (sub.restore ? sub.restore->size() : 0);
      texts(sub.reasons);
    }
    if (item.stack) {
      const auto& stack = *item.stack;
      n += 96 + stack.summary.size() + stack.languages.size() * 80;
      for (const auto& e : stack.items) {
        n += 128 + e.id.size() + e.name.size() + (e.version ? e.version->size() : 0) +
             (e.installed ? e.installed->size() : 0);
        for (const auto& ev : e.evidence) n += 32 + ev.file.size() + ev.says.size();
      }
      for (const auto& share : stack.languages) n += share.name.size();
      texts(stack.packageManagers);
      texts(stack.neverTouched);
    }
    if (item.checkout) {
      n += 96 + core::path_text(item.checkout->repo).size() + core::path_text(item.checkout->repoPath).size() +
           item.checkout->repoName.size() + (item.checkout->branch ? item.checkout->branch->size() : 0);
    }
  }
  // Adds an eighth, so 8000 becomes 9000. Escaped characters take more room in JSON than the sizes
  // counted above.
  return n + n / 8;
}

std::string snapshot_json(const IndexView& view) {
  core::JsonWriter w;
  // Reserving comes before the first write, since its purpose is to keep the buffer from growing
  // on the way.
  w.reserve(json_size_hint(view.entries));
  w.begin_object();
  write_items_json(w, "entries", view.entries);
  w.key("disk");
  disk_info_serialize(view.disk, w);
  w.key("updatedAtMs").number(view.updatedAtMs);
  w.key("sample").boolean(view.sample);
  w.end_object();
  return std::move(w).text();
}

}  // namespace

IndexSnapshot load_index(ScanService& svc) {
  IndexSnapshot snapshot;
  place_index(svc, [&](const IndexView& view) {
    // The entries are copied because the view ends with the lock while the snapshot lives on.
    snapshot.entries.assign(view.entries.begin(), view.entries.end());
    snapshot.disk = view.disk;
    snapshot.updatedAtMs = view.updatedAtMs;
    snapshot.sample = view.sample;
  });
  return snapshot;
}

std::string load_index_json(ScanService& svc) {
  std::string json;
  // The JSON is written straight from the locked list, which saves the copy load_index makes but
  // holds the lock while writing.
  place_index(svc, [&](const IndexView& view) { json = snapshot_json(view); });
  return json;
}

void place_index(ScanService& svc) {
  // Has the same effect on the findings and the stored time as the other loaders, with the answer
  // ignored. Two arguments select the template above, so this is no recursion.
  place_index(svc, [](const IndexView&) {});
}

std::string index_snapshot_to_json(const IndexSnapshot& snapshot) {
  // The view borrows from the caller's snapshot, which lasts through the call, so no lock is
  // taken. Sharing snapshot_json gives the same form as load_index_json.
  return snapshot_json(IndexView{snapshot.entries, snapshot.disk, snapshot.updatedAtMs, snapshot.sample});
}

}  // namespace kestu::service
