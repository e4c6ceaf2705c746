/*
 * Checks the index.bin codec and the calls that save, load and place it. The IndexFile tests work
 * on bytes and single files, partly with a small encoder kept here so that the codec is not judged
 * by itself. The IndexService tests build services over one temporary folder and one fake world: a
 * second service from the same fixture stands for the next start of the program and sees what the
 * first one saved. Where findings must count as live, a test stores a finished generation by hand
 * instead of running a scan.
 */
#include "service/index_file.h"

#include "core/app_identity.h"
#include "rules/catalogue.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

namespace kestu::service {
namespace {

using rules::Risk;
using scanner::Engine;
using scanner::ScanItem;

// An encoder of our own for hand-made files, independent of the one tested.
std::string leb(std::uint64_t n) {
  std::string out;
  // The body runs before the test, so 0 still gives one byte. Seven bits go out at a time, lowest
  // first, with the top bit set while more follow: 300 becomes AC 02.
  do {
    unsigned char b = n & 0x7F;
    n >>= 7;
    out.push_back(static_cast<char>(n ? (b | 0x80) : b));
  } while (n);
  return out;
}
// The length counts bytes, not characters, and goes in front; there is no terminator.
std::string text(std::string_view s) { return leb(s.size()) + std::string(s); }
// Takes ints so that values above 127 can be written without a narrowing error in the braces.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}
// The version is two fixed bytes, low byte first, not a varint; the reject table swaps them to
// check that order.
const std::string kHeader = "KSTI" + bytes({4, 0});

// The one item of testdata/one_item.index.bin.
ScanItem golden_item() {
  ScanItem item;
  item.id = "a";
  item.engine = Engine::caches;
  item.name = "n";
  item.path = "/p";
  item.stacks = {"npm"};
  item.lastActiveDays = 42;
  // Activity is stored as raw bytes, so 255 stays one byte; as a varint it would take two. The
  // hand-made activity in Parts relies on this.
  item.activity = {3, 255};
  item.activityDays = {{19000, 2}};
  // Above 127, so the size needs a two-byte varint and the continuation bit is exercised.
  item.bytes = 300;
  item.risk = Risk::YourCall;
  item.reasons = {"r"};
  item.items = {{.id = "s", .path = "s", .bytes = 5, .risk = Risk::Safe, .reasons = {}, .restore = "ok"}};
  return item;
}

IndexSnapshot golden_snapshot() {
  return IndexSnapshot{.entries = {golden_item()},
                       .disk = {.name = "HD", .totalBytes = 1000, .usedBytes = 0},
                       .updatedAtMs = 1'700'000'000'000,
                       .sample = false};
}

bool same_items(const std::vector<ScanItem>& a, const std::vector<ScanItem>& b) {
  // Compares through the JSON text with disk, time and sample held constant, so only the entries
  // can differ. A NaN share compares equal this way, which it would not as a float. A field that
  // the JSON leaves out is not compared.
  auto json = [](const std::vector<ScanItem>& items) {
    return index_snapshot_to_json(IndexSnapshot{.entries = items, .disk = {}, .updatedAtMs = 0, .sample = false});
  };
  return json(a) == json(b);
}

TEST(IndexFile, HandEncodedFileMatchesTheWriterAndReadsBack) {
  const std::string file = test::golden("one_item.index.bin");
  ASSERT_EQ(file.size(), 73u);
  // A round trip alone would still pass if writer and reader changed their layout together; the
  // stored bytes pin the format. A deliberate change of layout needs a new golden file and a new
  // kIndexVersion.
  EXPECT_EQ(encode_index(0x0123456789ABCDEF, golden_snapshot()), file);
  auto decoded = decode_index(file);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->hash, 0x0123456789ABCDEFu);
  EXPECT_TRUE(same_items(decoded->snapshot.entries, {golden_item()}));
  EXPECT_EQ(decoded->snapshot.disk, golden_snapshot().disk);
  EXPECT_EQ(decoded->snapshot.updatedAtMs, 1'700'000'000'000u);
  // Bytes after the sample flag are ignored.
  EXPECT_TRUE(decode_index(file + "trailing"));
}

TEST(IndexFile, FullItemsRoundTrip) {
  ScanItem item = golden_item();
  // Turns around the optional parts of the golden item: its last-active days go away, and icon,
  // checkout and stack are filled in.
  item.lastActiveDays.reset();
  item.icon = "/Applications/Xcode.app";
  item.checkout =
      scanner::Checkout{.repo = "/r", .repoPath = "/r2", .repoName = "r", .branch = std::nullopt, .linked = true};
  scanner::ItemStack stack{.summary = "s",
                           .items = {{.id = "swift",
                                      .name = "Swift",
                                      .kind = rules::StackKind::Creative,
                                      .version = std::nullopt,
                                      .installed = "5.9",
                                      .evidence = {{"f", "says"}}}},
                           .languages = {{"Swift", 9, 0.25f}},
                           .packageManagers = {"spm"},
                           .neverTouched = {"Sources/"}};
  item.stack = stack;
  // The golden item follows the full one, so a reader that takes too many or too few bytes for the
  // optional parts goes astray in the second item.
  IndexSnapshot snapshot{.entries = {item, golden_item()}, .disk = {}, .updatedAtMs = 1, .sample = true};
  // UINT64_MAX is the longest hash: nine bytes carry 63 bits and a tenth byte of 1 carries the
  // last.
  auto decoded = decode_index(encode_index(UINT64_MAX, snapshot));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->hash, UINT64_MAX);
  EXPECT_TRUE(same_items(decoded->snapshot.entries, snapshot.entries));
  EXPECT_TRUE(decoded->snapshot.sample);
}

TEST(IndexFile, AbsentStackIconAndCheckoutAreThreeZeroBytes) {
  std::string file = encode_index(1, golden_snapshot());
  // Everything written after the entries, 13 bytes here: 3 for the name, 2 for 1000, 1 for 0, 6
  // for the time and 1 for the flag. The three tags of the last item stand right before it.
  const std::string tail = text("HD") + leb(1000) + leb(0) + leb(1'700'000'000'000) + bytes({0});
  ASSERT_TRUE(file.ends_with(tail));
  EXPECT_EQ(file.substr(file.size() - tail.size() - 3, 3), bytes({0, 0, 0}));
}

// A file with one item whose parts are given; the rest is the golden item's.
struct Parts {
  // Each field holds bytes already encoded, with its own count or tag, so that a case can replace
  // one with something the real writer would not produce.
  std::string engine = leb(1);
  std::string id = text("a");
  std::string last_active = bytes({1}) + leb(42);
  std::string activity = leb(2) + bytes({3, 255});
  std::string risk = leb(1);
  std::string sample = bytes({0});
};
std::string file_of(const Parts& p, std::string header = kHeader, std::string hash = leb(1)) {
  // The order here is the file's order and has to follow the writer's. The first leb(1) after the
  // hash is the item count; the lone leb(0)s are the empty stacks, activity days, reasons and
  // sub-items, and the last one is the used bytes of the disk.
  return header + hash + leb(1) + p.id + p.engine + text("n") + text("/p") + leb(0) + p.last_active + p.activity +
         leb(0) + leb(300) + p.risk + leb(0) + leb(0) + bytes({0, 0, 0}) + text("HD") + leb(1000) + leb(0) + leb(5) +
         p.sample;
}

TEST(IndexFile, RejectTable) {
  // The unchanged file must decode first; otherwise the cases below could be refused for a reason
  // they do not name.
  ASSERT_TRUE(decode_index(file_of({})));
  auto with = [](auto change) {
    Parts p;
    change(p);
    return file_of(p);
  };
  // Each case breaks one thing. For a 64-bit varint, nine bytes fill 63 bits, so the tenth may
  // only add one: a 2 there would be bit 64. The cut case drops the last byte, which is the sample
  // flag.
  const std::pair<const char*, std::string> cases[] = {
      {"6 bytes", kHeader},
      {"short", "KSTI"},
      {"magic", file_of({}, "KSTX" + bytes({4, 0}))},
      {"version 3", file_of({}, "KSTI" + bytes({3, 0}))},
      {"version 5", file_of({}, "KSTI" + bytes({5, 0}))},
      {"version 4 in the high byte", file_of({}, "KSTI" + bytes({0, 4}))},
      {"11-byte varint", file_of({}, kHeader, std::string(10, '\x80') + bytes({1}))},
      {"10th byte of 2", file_of({}, kHeader, std::string(9, '\x80') + bytes({2}))},
      {"u32 with a 5th byte of 16", with([](Parts& p) {
         // The leading 1 is the optional's tag. Four bytes then carry 28 bits, leaving room for
         // four in the fifth; 16 would set bit 32.
         p.last_active = bytes({1, 0x80, 0x80, 0x80, 0x80, 16});
       })},
      {"u32 of 6 bytes", with([](Parts& p) {
         // The value is 0 and would fit, so it is the sixth byte alone that gets this refused.
         p.last_active = bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0});
       })},
      {"tag 2", with([](Parts& p) {
         p.last_active = bytes({2, 42});
       })},
      {"bool 2", with([](Parts& p) { p.sample = bytes({2}); })},
      {"Engine 5", with([](Parts& p) { p.engine = leb(5); })},
      {"Risk 4", with([](Parts& p) { p.risk = leb(4); })},
      {"bad UTF-8", with([](Parts& p) { p.id = text("a\xFF"); })},
      {"cut short", file_of({}).substr(0, file_of({}).size() - 1)},
      {"count of 2^60 items", kHeader + leb(1) + leb(1ull << 60) + "xx"},
      {"count of 2^60 activity bytes", with([](Parts& p) {
         // The count has to be checked against the bytes left before it is used as a size; a
         // reader that reserved it first would ask for 2^60 bytes.
         p.activity = leb(1ull << 60) + bytes({1, 2});
       })},
  };
  for (const auto& [name, file] : cases) {
    EXPECT_FALSE(decode_index(file)) << name;
  }
  // Largest values that still fit are read.
  EXPECT_TRUE(decode_index(file_of({}, kHeader, std::string(9, '\xFF') + bytes({1}))));
  // Four bytes of seven set bits and a 15 give 28 + 4 bits, 4294967295. Together with the 16 in
  // the table this fixes the limit from both sides.
  EXPECT_TRUE(decode_index(with([](Parts& p) { p.last_active = bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 15}); })));
}

TEST(IndexFile, CatalogueHashFollowsItsInputs) {
  using V = std::vector<std::string>;
  const std::uint64_t none = catalogue_hash(V{});
  EXPECT_EQ(catalogue_hash(V{"b", "a"}), catalogue_hash(V{"a", "b"}));  // order does not matter
  EXPECT_NE(catalogue_hash(V{"a"}), none);
  EXPECT_NE(catalogue_hash(V{"a", "a"}), catalogue_hash(V{"a"}));   // duplicates are kept
  EXPECT_NE(catalogue_hash(V{"ab"}), catalogue_hash(V{"a", "b"}));  // each id has its own 0 byte

  // The same bytes through the one-shot digest.
  std::string input(core::kAppVersion);
  // The order of the names is part of the fingerprint: the same texts in another order give
  // another hash and so turn away every saved file.
  for (const char* name : {"rules.toml", "caches.toml", "system.toml", "apps.toml", "stacks.toml"}) {
    input.push_back('\0');
    input += rules::catalogue_text(name);
  }
  // The length is given because the literal starts with a 0 byte; without it the string would end
  // there and come out empty. The ids stand sorted, while the call below passes them as b, a.
  input += std::string("\0a\0b", 4);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::uint64_t expected = 0;
  // The first digest byte becomes the lowest eight bits, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) expected |= std::uint64_t{digest[i]} << (8 * i);
  EXPECT_EQ(catalogue_hash(V{"b", "a"}), expected);
}

class IndexService : public ::testing::Test {
 protected:
  // Every service made in one test shares the folder and the fake world, so files, clock and disk
  // carry over while the findings start anew. Passing roots turns on the override, under which
  // nothing is saved.
  std::shared_ptr<ScanService> make(std::optional<std::vector<fs::path>> roots = std::nullopt) {
    return load_scan_service(dir.path(), nullptr, "/nonexistent", std::move(roots), test::fake_seams(world));
  }

  testing::TempDir dir;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
};

TEST_F(IndexService, SaveThenLoadInTheNextRun) {
  auto first = make();
  first->items.set({golden_item()});
  save_index(*first);
  EXPECT_FALSE(fs::exists(dir / "index.tmp"));

  // No scan has finished in this second service, so load_index takes the file's findings and also
  // puts them into the service.
  auto next = make();
  IndexSnapshot loaded = load_index(*next);
  EXPECT_TRUE(same_items(loaded.entries, {golden_item()}));
  EXPECT_EQ(loaded.updatedAtMs, world->wall_ms);
  EXPECT_EQ(loaded.disk, world->disk);
  EXPECT_TRUE(same_items(next->items.snapshot(), {golden_item()}));
  EXPECT_EQ(next->index_updated_at_ms.load(), world->wall_ms);
}

TEST_F(IndexService, RulesOffChangeRejectsAndUndoingItAcceptsAgain) {
  auto svc = make();
  svc->settings.with_locked([](Settings& s) { s.rulesOff = {"x", "y"}; });
  svc->items.set({golden_item()});
  save_index(*svc);

  // One id fewer changes the catalogue hash, so the intact file no longer matches and the findings
  // already in memory are emptied too.
  svc->settings.with_locked([](Settings& s) { s.rulesOff = {"x"}; });
  EXPECT_TRUE(load_index(*svc).entries.empty());
  EXPECT_TRUE(svc->items.snapshot().empty());
  EXPECT_EQ(svc->index_updated_at_ms.load(), 0u);

  // The ids come back in the other order and the file is accepted: they are sorted before hashing.
  // It also shows that a rejected load leaves the file in place.
  svc->settings.with_locked([](Settings& s) { s.rulesOff = {"y", "x"}; });
  EXPECT_EQ(load_index(*svc).entries.size(), 1u);
}

TEST_F(IndexService, MissingOrForeignFileGivesTheEmptySnapshot) {
  auto svc = make();
  // Findings set by hand without a finished scan do not count as live, so the missing file must
  // clear them.
  svc->items.set({golden_item()});
  IndexSnapshot empty = load_index(*svc);
  EXPECT_TRUE(empty.entries.empty());
  // Without a usable file the disk description comes from the running system, here the fake one,
  // and is not left blank.
  EXPECT_EQ(empty.disk, world->disk);
  EXPECT_EQ(index_snapshot_to_json(empty),
            R"({"entries":[],"disk":{"name":"Macintosh HD","totalBytes":500000000000,"usedBytes":100000000000},)"
            R"("updatedAtMs":0,"sample":false})");
  EXPECT_TRUE(svc->items.snapshot().empty());

  // Right magic and version but no body: refused by the decoder, not for a missing file.
  dir.write("index.bin", kHeader);
  EXPECT_TRUE(load_index(*svc).entries.empty());
}

TEST_F(IndexService, AfterAFinishedScanTheLiveFindingsWin) {
  auto svc = make();
  svc->items.set({golden_item()});
  save_index(*svc);
  ScanItem live = golden_item();
  live.id = "live";
  svc->items.set({live});
  // This is what tips the choice from the file to memory. The file still holds item "a", so the id
  // in the answer shows which side won.
  svc->finished_generation.store(1);
  svc->last_scan_end_ms.store(4242);
  IndexSnapshot answer = load_index(*svc);
  ASSERT_EQ(answer.entries.size(), 1u);
  EXPECT_EQ(answer.entries[0].id, "live");
  EXPECT_EQ(answer.updatedAtMs, 4242u);
  EXPECT_EQ(svc->items.snapshot()[0].id, "live");
}

// Findings of every shape, with texts the JSON must escape and a share that
// is not finite.
std::vector<ScanItem> varied_items(int count) {
  std::vector<ScanItem> items;
  for (int i = 0; i < count; ++i) {
    // The parts follow different remainders of i, so that they meet in many combinations. Item 0
    // has a stack with a NaN share, an icon and no last-active days; item 1 has a checkout and
    // last-active days but neither stack nor icon.
    ScanItem item = golden_item();
    item.id = "proj:/home/ada/code/p-" + std::to_string(i);
    item.name = i % 7 == 0 ? "quote \" back \\ tab \t line \u2028 \xE2\x80\xA9 é" : "p-" + std::to_string(i);
    item.lastActiveDays = i % 3 == 0 ? std::nullopt : std::optional<std::uint32_t>(i);
    item.items.assign(static_cast<std::size_t>(i % 12), item.items.front());
    if (i % 2 == 0) {
      scanner::ItemStack stack;
      stack.summary = "Node app";
      stack.items = {{.id = "react",
                      .name = "React",
                      .kind = rules::StackKind::Framework,
                      .version = "18.2.0",
                      .installed = std::nullopt,
                      .evidence = {{"package.json", "react ^18"}}}};
      // Only even items get here, so every second stack has the NaN share: items 0, 4, 8 and so
      // on.
      stack.languages = {{"TypeScript", 900, 0.9f}, {"Other", 100, i % 4 == 0 ? NAN : 0.1f}};
      stack.packageManagers = {"npm"};
      item.stack = std::move(stack);
    }
    if (i % 5 == 0) item.icon = "data:image/png;base64,AAAA";
    if (i % 3 == 1) {
      item.checkout = scanner::Checkout{
          .repo = "/home/ada/code/r", .repoPath = "~/code/r", .repoName = "r", .branch = "main", .linked = true};
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  // The width of two keeps leading zeros, so 32 bytes always give 64 digits.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

TEST_F(IndexService, TheJsonAnswerIsTheSnapshotsJsonWithNothingCopied) {
  auto first = make();
  first->items.set(varied_items(2000));
  save_index(*first);

  // The entries' JSON of these findings, byte for byte as the program wrote
  // it before the answer was written in place.
  {
    auto svc = make();
    const std::string json = load_index_json(*svc);
    // Searching from the end finds the snapshot's own disk key behind the entries. Disk and time
    // stay out of the digest, so it depends on the findings alone.
    const std::size_t disk = json.rfind(R"(,"disk":)");
    ASSERT_NE(disk, std::string::npos);
    // The length is checked apart from the digest: when both fail, it tells whether text was added
    // or lost or only changed.
    EXPECT_EQ(disk, 1'733'765u);
    EXPECT_EQ(sha256_hex(std::string_view(json).substr(0, disk)),
              "92ad2636795b821055713ca6b29a3cff91da1d0a0714b67e64ab99767560b816");
  }

  // From the file, then from the live findings after a finished scan.
  for (bool scanned : {false, true}) {
    auto svc = make();
    if (scanned) {
      // The file with 2000 items is still there; 30 live ones make it plain which source was
      // answered.
      std::vector<ScanItem> live = varied_items(30);
      live[0].id = "live";
      svc->items.set(std::move(live));
      svc->finished_generation.store(1);
      svc->last_scan_end_ms.store(4242);
    }
    // load_index goes first and settles the findings, so the JSON call that follows has to give
    // the same text and leave findings and time as they are.
    const std::string expected = index_snapshot_to_json(load_index(*svc));
    const auto items_before = svc->items.snapshot();
    const std::uint64_t updated_before = svc->index_updated_at_ms.load();
    EXPECT_EQ(load_index_json(*svc), expected) << scanned;
    EXPECT_TRUE(same_items(svc->items.snapshot(), items_before)) << scanned;
    EXPECT_EQ(svc->items.snapshot().size(), scanned ? 30u : 2000u);
    EXPECT_EQ(svc->index_updated_at_ms.load(), updated_before);
  }
}

TEST_F(IndexService, PlacingTheIndexFillsTheFindingsAsLoadingDoes) {
  auto first = make();
  first->items.set(varied_items(40));
  save_index(*first);
  auto svc = make();
  place_index(*svc);
  EXPECT_TRUE(same_items(svc->items.snapshot(), varied_items(40)));
  EXPECT_EQ(svc->index_updated_at_ms.load(), world->wall_ms);

  // A cut file, an empty one and a folder in its place all give no findings.
  for (int kind = 0; kind < 3; ++kind) {
    // Each round starts from a good file and filled findings; otherwise the empty result below
    // could be left over from the round before.
    place_index(*svc);
    ASSERT_FALSE(svc->items.snapshot().empty());
    if (kind == 0) dir.write("index.bin", kHeader);
    if (kind == 1) dir.write("index.bin", "");
    if (kind == 2) {
      // A folder cannot be created while a file has the name.
      fs::remove(dir / "index.bin");
      fs::create_directory(dir / "index.bin");
    }
    place_index(*svc);
    EXPECT_TRUE(svc->items.snapshot().empty()) << kind;
    EXPECT_EQ(svc->index_updated_at_ms.load(), 0u) << kind;
    // remove_all takes away the file or the folder, whichever this round left. The first service
    // never loads, so it still holds its 40 items and can write a good file again.
    fs::remove_all(dir / "index.bin");
    save_index(*first);
  }
}

// Files of every small size read whole, those of 16 to 29 bytes among them
// (where libstdc++ hands a string's filler more room than it was asked for).
TEST(IndexFile, SmallFilesReadWhole) {
  testing::TempDir dir;
  // Starts at 0: an empty file is read successfully as an empty string, and it is for the decoder
  // to refuse it.
  for (std::size_t size = 0; size <= 64; ++size) {
    std::string bytes;
    // Neighbouring bytes differ, so a shifted or repeated piece shows up and not just a wrong
    // length.
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    const fs::path file = dir.write("index.bin", bytes);
    const auto read = read_index_file(file);
    ASSERT_TRUE(read.has_value()) << size << " bytes";
    EXPECT_EQ(*read, bytes) << size << " bytes";
  }
  EXPECT_FALSE(read_index_file(dir / "missing.bin"));
  // A folder exists and can be opened, but is not a regular file.
  EXPECT_FALSE(read_index_file(dir.path()));
}

// A saved index with no findings and a short disk description is a file of
// a few dozen bytes: each of them loads at the next start.
TEST_F(IndexService, ASmallIndexLoads) {
  // Has to equal the hash the service works out with no rules turned off, or each of these files
  // would be rejected.
  const std::uint64_t hash = catalogue_hash(std::vector<std::string>{});
  std::set<std::size_t> sizes;
  // Each further letter adds one byte and the rest stays the same, so the 13 names give 13 sizes
  // in a row.
  for (std::size_t name = 0; name <= 12; ++name) {
    const IndexSnapshot saved{.entries = {},
                              .disk = {.name = std::string(name, 'd'), .totalBytes = 9, .usedBytes = 3},
                              .updatedAtMs = 7,
                              .sample = false};
    const std::string file = encode_index(hash, saved);
    sizes.insert(file.size());
    dir.write("index.bin", file);
    auto svc = make();
    const IndexSnapshot loaded = load_index(*svc);
    EXPECT_EQ(loaded.updatedAtMs, 7u) << file.size() << " bytes";
    // The saved disk differs from the fake world's, so a match proves that the file was accepted
    // and not replaced by the empty snapshot.
    EXPECT_EQ(loaded.disk, saved.disk) << file.size() << " bytes";
    EXPECT_EQ(svc->index_updated_at_ms.load(), 7u) << file.size() << " bytes";
  }
  // The sizes met run from the smallest such file past 29 bytes.
  EXPECT_LE(*sizes.begin(), 22u);
  // Twelve bytes are fixed: 6 of header and one each for count, name length, total, used, time and
  // flag. The hash adds at most 10, hence 22 at the smallest, and the longest name adds 12 more.
  EXPECT_GE(*sizes.rbegin(), 30u);
}

TEST_F(IndexService, RootsOverrideWritesNothing) {
  auto svc = make(std::vector<fs::path>{"/tmp"});
  svc->items.set({golden_item()});
  save_index(*svc);
  EXPECT_FALSE(fs::exists(dir / "index.bin"));
  EXPECT_FALSE(fs::exists(dir / "index.tmp"));
}

// Another writer cuts index.bin short in place and writes it again, over and
// over, while this process loads it: every load answers the whole findings or
// the empty snapshot, and the program goes on (a mapped file cut short would
// stop it with SIGBUS).
TEST_F(IndexService, AFileCutShortWhileItIsReadIsRejectedAndTheProgramGoesOn) {
  auto svc = make();
  ScanItem big = golden_item();
  // 48 items of 64 KiB make a little over 3 MB, so that reading takes long enough for a cut to
  // fall into the middle of it.
  big.reasons = {std::string(64 * 1024, 'r')};
  svc->items.set(std::vector<ScanItem>(48, big));
  save_index(*svc);
  const std::string whole = testing::read_file(dir / "index.bin");
  ASSERT_GT(whole.size(), 3'000'000u);

  // Opened before the fork, so that the child needs no path or allocation. Writing through this
  // descriptor changes the file in place, unlike save_index, which renames a new file over it.
  const int fd = ::open((dir / "index.bin").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // System calls only from here on; the child ends with its parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, the death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(0);
    for (;;) {
      // Leaves a third of the file, then the next call writes it all again from offset 0. Either
      // call failing ends the child with an exit code, which the parent tells apart from its own
      // kill below.
      if (::ftruncate(fd, static_cast<off_t>(whole.size() / 3)) != 0) ::_exit(1);
      if (::pwrite(fd, whole.data(), whole.size(), 0) != static_cast<ssize_t>(whole.size())) ::_exit(1);
    }
  }
  ::close(fd);

  // No scan finishes in this service, so every load goes back to the file.
  auto fresh = make();
  int loads = 0, rejected = 0, read_whole = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Goes on past 60 loads until at least one was refused, since a run in which no read met a cut
  // proves nothing. The deadline keeps it from running forever.
  while ((loads < 60 || rejected == 0) && std::chrono::steady_clock::now() < deadline) {
    const std::size_t count = load_index(*fresh).entries.size();
    ++loads;
    if (count == 0) {
      ++rejected;
    } else {
      ++read_whole;
      // Nothing between none and all is allowed: a cut file must not yield the items that came
      // before the cut.
      ASSERT_EQ(count, 48u);
    }
  }
  ::kill(child, SIGKILL);
  // The child loops without end, so being ended by a signal means it was still writing when the
  // loads were done.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped writing early";
  EXPECT_GT(rejected, 0) << loads << " loads";
  // Whole again, the file reads as before.
  std::ofstream(dir / "index.bin", std::ios::binary | std::ios::trunc) << whole;
  EXPECT_EQ(load_index(*make()).entries.size(), 48u);
}

TEST_F(IndexService, ConcurrentSavesLeaveOnlyWholeFiles) {
  auto svc = make();
  const std::uint64_t hash = catalogue_hash(std::vector<std::string>{});
  // Declared before the threads that refer to it, as the service is: the jthreads join when
  // destroyed, which happens first, even if an assertion leaves the test early.
  std::atomic<int> writers_left{4};
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 15; ++round) {
        // Findings of different sizes, so a mixed file could not decode.
        std::vector<ScanItem> items(static_cast<std::size_t>(1 + (w * 15 + round) % 40), golden_item());
        // Another thread may set its own findings between this and the save, so a file can hold
        // any writer's list; the reader below therefore checks that it is whole, not how many
        // items it has.
        svc->items.set(std::move(items));
        save_index(*svc);
      }
      writers_left.fetch_sub(1);
    });
  }
  int whole = 0;
  // Reading takes no lock and relies on the rename to swap whole files. The second condition makes
  // sure that at least one file is checked even if the writers finish first.
  while (writers_left.load() > 0 || whole == 0) {
    std::string file = testing::read_file(dir / "index.bin");
    if (file.empty()) continue;  // before the first save
    auto decoded = decode_index(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->hash, hash);
    ++whole;
  }
  EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace kestu::service
