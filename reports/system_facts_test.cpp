/*
 * Checks the machine-facts classifiers with tables of inputs and expected outputs, then the
 * assembled record. The parameterised suites feed one case at a time to a classifier, with cases
 * placed on both sides of each limit. The os-release test writes small files to a temporary folder
 * and reads them through the platform function. The record tests start from the made-up readings
 * of fixed_facts, replace some with failing ones, and finally use the real provider, where exact
 * numbers cannot be expected.
 */
#include "reports/system_facts.h"

#include <gtest/gtest.h>

#include "platform/system_facts.h"
#include "reports/test_support.h"

namespace kestu::reports {
namespace {

// `out` is nullopt when the input must be dropped.
struct FactsTextCase {
  std::string in;
  std::optional<std::string> out;
};

class Chip : public ::testing::TestWithParam<FactsTextCase> {};
// Dereferences `out`, so every case of this suite must carry a value; chip_of has no empty result.
TEST_P(Chip, IsAFamilyWord) { EXPECT_EQ(chip_of(GetParam().in), *GetParam().out); }
// "Apple M" and "Apple Mx" lack a digit, "Apple M123" has one too many, and "Apple M2 Pro Max"
// puts two suffixes where one is allowed. The padded "  Apple M2 Pro \n" shows that the trimmed
// text is returned, not the input.
INSTANTIATE_TEST_SUITE_P(
    Brands, Chip,
    ::testing::Values(FactsTextCase{"Apple M", "Other"}, FactsTextCase{"Apple M1", "Apple M1"},
                      FactsTextCase{"  Apple M2 Pro \n", "Apple M2 Pro"},
                      FactsTextCase{"Apple M12 Ultra", "Apple M12 Ultra"},
                      FactsTextCase{"Apple M3 Max", "Apple M3 Max"}, FactsTextCase{"Apple M123", "Other"},
                      FactsTextCase{"Apple M2 Mega", "Other"}, FactsTextCase{"Apple M2 Pro Max", "Other"},
                      FactsTextCase{"Apple Mx", "Other"}, FactsTextCase{"Intel(R) Core(TM) i7-9750H", "Intel"},
                      FactsTextCase{"Intel", "Intel"}, FactsTextCase{"AMD Ryzen 7", "Other"},
                      FactsTextCase{"", "Other"}));

class Model : public ::testing::TestWithParam<FactsTextCase> {};
TEST_P(Model, IsKeptWholeOrDropped) { EXPECT_EQ(model_of(GetParam().in), GetParam().out); }
// The limits in pairs: 17 letters are dropped and 16 kept, "Ab" is one letter short, and three
// digits fail on either side of the comma. The trailing blank in "Mac14,2 " is not trimmed away
// but makes the text invalid.
INSTANTIATE_TEST_SUITE_P(
    Models, Model,
    ::testing::Values(FactsTextCase{"Mac14,2", "Mac14,2"}, FactsTextCase{"MacBookPro18,10", "MacBookPro18,10"},
                      FactsTextCase{"iMac21,1", "iMac21,1"}, FactsTextCase{"Ab1,2", std::nullopt},
                      FactsTextCase{"Mac14,123", std::nullopt}, FactsTextCase{"Mac142", std::nullopt},
                      FactsTextCase{"Mac123,1", std::nullopt}, FactsTextCase{"Mac14,2 ", std::nullopt},
                      FactsTextCase{"AbcdefghijklmnopQ1,1", std::nullopt},
                      FactsTextCase{"Abcdefghijklmnop1,1", "Abcdefghijklmnop1,1"}, FactsTextCase{"", std::nullopt}));

class OsVersion : public ::testing::TestWithParam<FactsTextCase> {};
TEST_P(OsVersion, IsUpToThreeNumbers) { EXPECT_EQ(os_version_of(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Versions, OsVersion,
                         ::testing::Values(FactsTextCase{"14", "14"}, FactsTextCase{"14.5", "14.5"},
                                           FactsTextCase{"13.6.1", "13.6.1"},
                                           FactsTextCase{"100.200.300", "100.200.300"},
                                           FactsTextCase{"13.6.1.2", std::nullopt},
                                           FactsTextCase{"14.5a", std::nullopt}, FactsTextCase{"1000.1", std::nullopt},
                                           FactsTextCase{"14.", std::nullopt}, FactsTextCase{".14", std::nullopt},
                                           FactsTextCase{"", std::nullopt}));

class DistributionName : public ::testing::TestWithParam<FactsTextCase> {};
TEST_P(DistributionName, KeepsANameWithoutPathCharacters) {
  EXPECT_EQ(distribution_name_of(GetParam().in), GetParam().out);
}
// The slash cases cover each way to fail: at the start, at the end ("GNU/") and beside a digit
// ("a/1"). The tab stands inside the text, where trimming does not reach it. 65 letters are one
// over the limit.
INSTANTIATE_TEST_SUITE_P(
    Names, DistributionName,
    ::testing::Values(FactsTextCase{"Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux 12 (bookworm)"},
                      FactsTextCase{"  Ubuntu 24.04.1 LTS\n", "Ubuntu 24.04.1 LTS"},
                      FactsTextCase{"Fedora Linux 40 (Workstation Edition)", "Fedora Linux 40 (Workstation Edition)"},
                      FactsTextCase{"Arch Linux", "Arch Linux"}, FactsTextCase{"/etc/os-release", std::nullopt},
                      FactsTextCase{"GNU/", std::nullopt}, FactsTextCase{"a/1", std::nullopt},
                      FactsTextCase{"~user", std::nullopt}, FactsTextCase{"C:\\x", std::nullopt},
                      FactsTextCase{"Tab\tname", std::nullopt}, FactsTextCase{std::string(65, 'a'), std::nullopt},
                      FactsTextCase{"", std::nullopt}));

TEST(OsVersionFor, TheSystemWordPicksTheForm) {
  EXPECT_EQ(os_version_for("linux", "Debian GNU/Linux 12 (bookworm)"), "Debian GNU/Linux 12 (bookworm)");
  // The text accepted for "linux" one line earlier is refused here, because another system word
  // demands dotted numbers.
  EXPECT_EQ(os_version_for("macos", "Debian GNU/Linux 12 (bookworm)"), std::nullopt);
  EXPECT_EQ(os_version_for("macos", "14.5"), "14.5");
}

TEST(OsRelease, ThePrettyNameOfTheFile) {
  testing::TempDir temp;
  // One file per way of writing the value: double quotes, single quotes, no quotes, backslash
  // escapes and an empty value. The first also holds NAME and VERSION_ID, so a reader that took
  // the wrong line would show.
  temp.write(
      "os-release",
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  temp.write("single", "PRETTY_NAME='Arch Linux'\n");
  temp.write("bare", "ID=alpine\nPRETTY_NAME=Alpine\n");
  temp.write("escaped", "PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n");
  temp.write("none", "ID=x\nPRETTY_NAME=\n");
  EXPECT_EQ(platform::os_product_version(temp / "os-release"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(platform::os_product_version(temp / "single"), "Arch Linux");
  EXPECT_EQ(platform::os_product_version(temp / "bare"), "Alpine");
  // The backslashes in front of the inner quotes and the dollar sign are gone after reading.
  EXPECT_EQ(platform::os_product_version(temp / "escaped"), "A \"quoted\" $name");
  // An empty value and a file that does not exist both count as no version.
  EXPECT_EQ(platform::os_product_version(temp / "none"), std::nullopt);
  EXPECT_EQ(platform::os_product_version(temp / "missing"), std::nullopt);
  // The report and the feedback carry it as the system's version.
  FactsProvider p = test::fixed_facts();
  // Captures `temp` by reference, which is fine because the folder outlives the call to
  // system_facts below.
  p.os_version = [&] { return platform::os_product_version(temp / "os-release"); };
  // Holds only where the build's system word is "linux"; elsewhere the dotted-number form would
  // drop this text.
  EXPECT_EQ(system_facts("/home/u", p).os_version, "Debian GNU/Linux 12 (bookworm)");
}

struct MemoryCase {
  std::optional<std::uint64_t> bytes;
  std::uint32_t gb;
};
class Memory : public ::testing::TestWithParam<MemoryCase> {};
TEST_P(Memory, RoundsToWholeGiB) { EXPECT_EQ(memory_gb_of(GetParam().bytes), GetParam().gb); }
// 536'870'912 is exactly half a GiB and rounds up to 1; one byte less rounds to 0 and is lifted to
// 1 by the lower limit. 1'610'612'736 is 1.5 GiB and gives 2. The largest 64-bit value must end at
// 4096 without wrapping.
INSTANTIATE_TEST_SUITE_P(Sizes, Memory,
                         ::testing::Values(MemoryCase{17'179'869'184, 16}, MemoryCase{536'870'912, 1},
                                           MemoryCase{536'870'911, 1}, MemoryCase{8'000'000'000, 7},
                                           MemoryCase{1'610'612'736, 2}, MemoryCase{0, 1}, MemoryCase{std::nullopt, 1},
                                           MemoryCase{~std::uint64_t{0}, 4096}));

class HostName : public ::testing::TestWithParam<FactsTextCase> {};
TEST_P(HostName, IsThreeWordsFromTheHostName) {
  // Runs both steps as system_facts does, so a nullopt from the first must pass through the
  // second.
  EXPECT_EQ(computer_name_of(host_name_of(GetParam().in)), GetParam().out);
}
// ".local" is emptied by the first step, while "~~~" survives it and is emptied by the second. The
// lone byte \xe9 is invalid UTF-8 and becomes U+FFFD. "box.localx" keeps its ending because only a
// whole ".local" suffix is removed.
INSTANTIATE_TEST_SUITE_P(Names, HostName,
                         ::testing::Values(FactsTextCase{"anna-s-macbook.local", "anna s macbook"},
                                           FactsTextCase{"box.local.local", "box"},
                                           FactsTextCase{"box.localx", "box.localx"}, FactsTextCase{"-build-", "build"},
                                           FactsTextCase{".local", std::nullopt}, FactsTextCase{"", std::nullopt},
                                           FactsTextCase{"a/b\\c~d\"e", "abcde"}, FactsTextCase{"x\x01y", "xy"},
                                           FactsTextCase{"caf\xe9", "caf\ufffd"},
                                           FactsTextCase{std::string(300, 'n'), std::string(255, 'n')},
                                           FactsTextCase{"~~~", std::nullopt}));

TEST(Cores, StayWithin1And512) {
  EXPECT_EQ(cores_of(0), 1u);
  EXPECT_EQ(cores_of(8), 8u);
  EXPECT_EQ(cores_of(4096), 512u);
}

TEST(SystemFacts, ReadsEveryValueFromTheProvider) {
  const MachineFacts m = system_facts("/home/u", test::fixed_facts());
  EXPECT_EQ(m.os, "linux");
  // On "linux" this passes as a distribution name, since digits and dots are allowed there.
  EXPECT_EQ(m.os_version, "14.5");
  // The architecture comes from the build and not from the provider, so it is compared with the
  // platform's own answer.
  EXPECT_EQ(m.arch, platform::build_arch());
  EXPECT_EQ(m.chip, "Intel");
  EXPECT_EQ(m.model, "MacBookPro18,3");
  EXPECT_EQ(m.cores, 8u);
  EXPECT_EQ(m.memory_gb, 16u);
  EXPECT_EQ(m.disk_gb, 2000u);
  // 2'000'398'934'016 minus 1'500'000'000'000 bytes is 500.39 decimal gigabytes, cut to 500.
  EXPECT_EQ(m.disk_free_gb, 500u);
  EXPECT_EQ(m.fs, "apfs");
  EXPECT_EQ(m.name, "build box");
}

TEST(SystemFacts, UnreadableValuesTakeTheirFallbacks) {
  FactsProvider p = test::fixed_facts();
  p.processor_brand = [] { return std::nullopt; };
  // Present but malformed: letters without the digits and comma, so model_of drops it.
  p.model = [] { return std::optional<std::string>("Mac"); };
  p.os_version = [] { return std::optional<std::string>("/etc/os-release"); };
  p.memory_bytes = [] { return std::nullopt; };
  p.processors = [] { return 0u; };
  // More used than total, and a total of 5'000'000'000 GB: this exercises the guard against
  // unsigned wrap and the cap of 1'000'000 together.
  p.disk = [] { return service::DiskInfo{"Disk", 5'000'000'000'000'000'000, 6'000'000'000'000'000'000}; };
  p.file_system = [](const std::filesystem::path&) { return std::nullopt; };
  p.host_name = [] { return std::nullopt; };
  const MachineFacts m = system_facts("/home/u", p);
  EXPECT_EQ(m.chip, "Other");
  EXPECT_EQ(m.model, std::nullopt);
  EXPECT_EQ(m.os_version, std::nullopt);
  EXPECT_EQ(m.memory_gb, 1u);
  EXPECT_EQ(m.cores, 1u);
  EXPECT_EQ(m.disk_gb, 1'000'000u);
  EXPECT_EQ(m.disk_free_gb, 0u);
  EXPECT_EQ(m.fs, "other");
  EXPECT_EQ(m.name, std::nullopt);
}

TEST(SystemFacts, ThisMachinesReadingsHaveTheirForms) {
  testing::TempDir temp;
  // Real readings differ from machine to machine, so the checks below are mainly lower limits and
  // allowed words.
  const MachineFacts m = system_facts(temp.path(), FactsProvider::system());
  EXPECT_GE(m.cores, 1u);
  EXPECT_GE(m.memory_gb, 1u);
  EXPECT_EQ(m.model, std::nullopt);
  EXPECT_TRUE(m.fs == "other" || m.fs == "hfs" || m.fs == "apfs") << m.fs;
  EXPECT_TRUE(platform::file_system_type(temp.path()).has_value());
  EXPECT_FALSE(platform::file_system_type(temp / "missing").has_value());
}

}  // namespace
}  // namespace kestu::reports
