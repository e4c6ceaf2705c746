/*
 * Checks the parsing of simctl and docker output, the choice of what is offered with its exact
 * texts and commands, and the search for unused Android images. The tool output is written by hand
 * and `now` is fixed, so ages and sizes can be worked out on paper. Tests that need folders use a
 * temporary home, and the tool queries run small shell scripts in place of real tools. The Android
 * fixture also clears the emulator variables, because the code under test reads the environment.
 */
#include "engines/simulators.h"

#include "engines/caches_test_support.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestu::engines {
namespace {

using kestu::testing::TempDir;
using kestu::testing::write_script;

// Midnight UTC in Unix seconds, the base for the ages below.
constexpr std::int64_t jan_1_2024 = 1'704'067'200;
constexpr std::uint64_t day = 86'400;
// 90 days and an hour after 1 January 2024.
constexpr std::uint64_t now = jan_1_2024 + 90 * day + 3600;

// Pads `n` to 12 digits, which brings the text to the required 36 characters; udid(3) ends in
// "000000000003".
std::string udid(int n) { return fmt::format("A1B2C3D4-0000-4000-8000-{:012d}", n); }

// Length and characters are checked separately: one character more or less fails, and so does a
// "G" in an otherwise well-formed id. Dots and slashes are refused too, so a relative path can't
// pass as an id.
TEST(IsUdid, Cases) {
  EXPECT_TRUE(is_udid(udid(1)));
  EXPECT_TRUE(is_udid("abcdefAB-CDEF-0123-4567-89abcdef0123"));
  EXPECT_FALSE(is_udid(udid(1) + "0"));
  EXPECT_FALSE(is_udid(udid(1).substr(1)));
  EXPECT_FALSE(is_udid("G1B2C3D4-0000-4000-8000-000000000001"));
  EXPECT_FALSE(is_udid("../../../../../../../../../../../etc"));
  EXPECT_FALSE(is_udid(""));
}

// Covers several version parts, a key without dots, a key without dashes, and a key ending in a
// dot, which leaves nothing to show.
TEST(RuntimeLabel, Cases) {
  EXPECT_EQ(runtime_label("com.apple.CoreSimulator.SimRuntime.iOS-17-5"), "iOS 17.5");
  EXPECT_EQ(runtime_label("com.apple.CoreSimulator.SimRuntime.watchOS-10-2-1"), "watchOS 10.2.1");
  EXPECT_EQ(runtime_label("xrOS-1-0"), "xrOS 1.0");
  EXPECT_EQ(runtime_label("plain"), "plain");
  EXPECT_EQ(runtime_label("a.b."), "");
}

TEST(ReclaimableBytes, Cases) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // Units are decimal and their case counts. "3 GB" fails because only the word "3" is read, "12"
  // because it has no unit, and "1.5PB" because that unit isn't in the table.
  const Case cases[] = {
      {"1.2GB (40%)", 1'200'000'000},
      {"512.3MB", 512'300'000},
      {"0B", 0},
      {"999kB", 999'000},
      {"  7KB  ", 7'000},
      {"2TB", 2'000'000'000'000},
      {"3 GB", std::nullopt},
      {"1.5PB", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"1.2gb", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reclaimable_bytes(c.text), c.bytes) << c.text;
}

// The images line comes first and has a larger size, and a line that isn't JSON follows; neither
// may hide the build cache line or be taken for it.
TEST(DockerItems, BuildCacheLine) {
  const std::string lines =
      R"j({"Active":"2","Reclaimable":"3.1GB (50%)","Size":"6GB","TotalCount":"5","Type":"Images"})j"
      "\nnot json\n"
      R"j({"Reclaimable":"1.2GB (40%)","Size":"3GB","Type":"Build Cache"})j"
      "\n";
  const auto out = docker_items(lines, "/h", "/tools/docker");
  ASSERT_EQ(out.items.size(), 1u);
  const auto& item = out.items[0];
  EXPECT_EQ(item.id, "cmd:docker-builder-prune");
  EXPECT_EQ(item.path, "Docker build cache");
  EXPECT_EQ(item.bytes, 1'200'000'000u);
  EXPECT_EQ(item.risk, rules::Risk::YourCall);
  EXPECT_EQ(item.reasons.size(), 4u);
  const auto& command = out.commands.at("cmd:docker-builder-prune");
  EXPECT_EQ(command.path, fs::path("/h/.docker"));
  EXPECT_EQ(command.argv,
            (std::vector<std::string>{"/tools/docker", "builder", "prune", "--force", "--filter", "until=336h"}));
  // Zero, one step below the minimum, and a value that doesn't read: each gives neither an item
  // nor a stray command.
  for (const char* small : {"0B", "999kB", "junk"}) {
    const auto none = docker_items(fmt::format(R"({{"Type":"Build Cache","Reclaimable":"{}"}})", small), "/h", "/d");
    EXPECT_TRUE(none.items.empty()) << small;
    EXPECT_TRUE(none.commands.empty()) << small;
  }
  // The size is large enough, but it is a number where a text is required.
  EXPECT_TRUE(docker_items(R"({"Type":"Build Cache","Reclaimable":5000000})", "/h", "/d").items.empty());
}

// A devices output: runtime key -> list of device objects.
std::string devices_json(const std::string& devices_by_runtime) {
  return R"({"devices":{)" + devices_by_runtime + "}}";
}

// `extra` is pasted in as raw JSON members and must hold at least one, since a comma precedes it.
// The name takes the id's last two characters, so udid(3) is called "iPhone 03".
std::string device(const std::string& id, const std::string& extra) {
  return fmt::format(R"({{"udid":"{}","name":"iPhone {}",{}}})", id, id.substr(id.size() - 2), extra);
}

// Each device fails for its own reason, and only 3 is offered alone: 1 is booted, 2 was started 89
// days ago, 4 is one byte too small, 5 has no last start, and one has no valid id. 6, 7 and 8 are
// orphans listed under two runtimes, and the key "odd" holds no list.
TEST(SimulatorItems, OldDevicesAndOrphans) {
  const fs::path home = "/h";
  const std::string ios = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";
  // `now` is 01:00 on the ninetieth day after, so counting from 09:00 would give only 89 full
  // days. The device is offered because the time of day is ignored.
  const std::string old_boot = R"("lastBootedAt":"2024-01-01T09:00:00Z")";
  const std::string text =
      devices_json("\"" + ios + "\":[" + device(udid(1), R"("state":"Booted",)" + old_boot) + "," +
                   device(udid(2), R"("state":"Shutdown","lastBootedAt":"2024-01-02T00:00:00Z")") + "," +
                   device(udid(3), R"("state":"Shutdown",)" + old_boot) + "," +
                   device(udid(4), R"("state":"Shutdown",)" + old_boot) + "," +
                   device(udid(5), R"("state":"Shutdown")") + "," + device("not-a-udid", old_boot) + "," +
                   device(udid(6), R"("isAvailable":false)") + "," + device(udid(7), R"("isAvailable":false)") + "]," +
                   R"("gone":[)" + device(udid(8), R"("isAvailable":false)") + R"(], "odd": 5)");
  MeasureIndex measures;
  scanner::WalkTotals t;
  // 1 and 2 get the same sufficient size as 3, so only their state and age can rule them out.
  for (int n : {1, 2, 3}) {
    t.bytes = 1'000'000;
    measures[devices_folder(home) / udid(n)] = t;
  }
  // One byte below the minimum, against exactly 1,000,000 for device 3.
  t.bytes = 999'999;
  measures[devices_folder(home) / udid(4)] = t;
  t.bytes = 1'000'000'000;
  measures[devices_folder(home) / udid(6)] = t;
  measures[devices_folder(home) / udid(7)] = t;
  // udid 8 was not measured: it adds nothing to the orphans' size.

  const auto out = simulator_items(text, home, now, "/x/simctl", measures);
  // An ASSERT, since the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(out.items.size(), 2u);
  const auto& offered = out.items[0];
  EXPECT_EQ(offered.id, "cmd:simctl-delete:" + udid(3));
  EXPECT_EQ(offered.path, "iPhone 03 \u00b7 iOS 17.5");
  EXPECT_EQ(offered.bytes, 1'000'000u);
  EXPECT_EQ(offered.reasons,
            (std::vector<std::string>{"Last started 3 months ago", "Its installed apps and their data go too",
                                      "Runs simctl delete", "Can't be undone from History"}));
  EXPECT_EQ(out.commands.at(offered.id).argv, (std::vector<std::string>{"/x/simctl", "delete", udid(3)}));
  EXPECT_EQ(out.commands.at(offered.id).path, devices_folder(home) / udid(3));

  // The orphans come last, after the devices that have their own item.
  const auto& orphans = out.items[1];
  EXPECT_EQ(orphans.id, "cmd:simctl-delete-unavailable");
  EXPECT_EQ(orphans.path, "3 simulators whose runtime is gone");
  EXPECT_EQ(orphans.bytes, 2'000'000'000u);
  EXPECT_EQ(orphans.risk, rules::Risk::YourCall);
  EXPECT_EQ(out.commands.at(orphans.id).argv, (std::vector<std::string>{"/x/simctl", "delete", "unavailable"}));
  EXPECT_EQ(out.commands.size(), 2u);
}

TEST(SimulatorItems, MalformedOutputGivesNothing) {
  // Empty text, no JSON, a list at the top, a list in place of the runtimes, and an object in
  // place of one runtime's devices: the shape is wrong one level deeper each time.
  for (const char* text : {"", "not json", "[1,2]", R"({"devices":[]})", R"({"devices":{"k":{"udid":"x"}}})"}) {
    const auto out = simulator_items(text, "/h", now, "/x/simctl", {});
    EXPECT_TRUE(out.items.empty()) << text;
    EXPECT_TRUE(simulator_devices(text, "/h").empty()) << text;
  }
}

// The devices are listed as 3, 2, 1 and come back as 3, 1, which shows that output order is kept
// and that 2, a plain file, is dropped. An id that is too short and one that is a number are
// skipped.
TEST(SimulatorDevices, ExistingRealFoldersOfValidIds) {
  TempDir home;
  home.mkdir("Library/Developer/CoreSimulator/Devices/" + udid(1));
  home.mkdir("Library/Developer/CoreSimulator/Devices/" + udid(3));
  home.write("Library/Developer/CoreSimulator/Devices/" + udid(2), "a file");
  const std::string text = devices_json(R"("r":[{"udid":")" + udid(3) + R"("},{"udid":")" + udid(2) +
                                        R"("},{"udid":")" + udid(1) + R"("},{"udid":"x"},{"udid":7}])");
  EXPECT_EQ(simulator_devices(text, home.path()),
            (std::vector<fs::path>{devices_folder(home.path()) / udid(3), devices_folder(home.path()) / udid(1)}));
}

// Three of the seven are offered: k1 was never used, k3 is old, and k7 has a date that doesn't
// read. k2 was used 30 days before `now`, k4 isn't deletable, k5 has a bad id, and in k6
// "deletable" is a text.
TEST(RuntimeItems, OldNeverUsedAndMalformed) {
  const std::string text = fmt::format(
      R"({{
  "k1": {{"identifier":"{}","deletable":true,"sizeBytes":5000000000,"version":"17.0",
          "platformIdentifier":"com.apple.platform.iphonesimulator"}},
  "k2": {{"identifier":"{}","deletable":true,"lastUsedAt":"2024-03-01T00:00:00Z","sizeBytes":7000000000}},
  "k3": {{"identifier":"{}","deletable":true,"lastUsedAt":"2023-12-01T00:00:00Z","version":"10.1",
          "platformIdentifier":"com.apple.platform.watchsimulator","sizeBytes":-3}},
  "k4": {{"identifier":"{}","deletable":false,"sizeBytes":9000000000}},
  "k5": {{"identifier":"short","deletable":true,"sizeBytes":9000000000}},
  "k6": {{"identifier":"{}","deletable":"yes"}},
  "k7": {{"identifier":"{}","deletable":true,"lastUsedAt":"someday","platformIdentifier":"xrsimulator"}}
}})",
      udid(11), udid(12), udid(13), udid(14), udid(16), udid(17));
  const auto out = runtime_items(text, now, "/x/simctl");
  ASSERT_EQ(out.items.size(), 3u);
  EXPECT_EQ(out.items[0].id, "cmd:simctl-runtime:" + udid(11));
  EXPECT_EQ(out.items[0].path, "iOS 17.0 simulator runtime");
  EXPECT_EQ(out.items[0].bytes, 5'000'000'000u);
  EXPECT_EQ(out.items[0].reasons,
            (std::vector<std::string>{"Never used", "Xcode \u203a Settings \u203a Components downloads it again",
                                      "Runs simctl runtime delete", "Can't be undone from History"}));
  EXPECT_EQ(out.items[1].path, "watchOS 10.1 simulator runtime");
  // The listed size is -3, which must not wrap round to a huge unsigned number.
  EXPECT_EQ(out.items[1].bytes, 0u);
  // From 1 December to 31 March is 121 days.
  EXPECT_EQ(out.items[1].reasons[0], "Last used 4 months ago");
  // k7 has no version, which shows as "?", and its platform identifier has no dot, so it is used
  // whole.
  EXPECT_EQ(out.items[2].path, "visionOS ? simulator runtime");
  EXPECT_EQ(out.items[2].reasons[0], "Never used");
  const auto& command = out.commands.at("cmd:simctl-runtime:" + udid(11));
  EXPECT_EQ(command.argv, (std::vector<std::string>{"/x/simctl", "runtime", "delete", udid(11)}));
  EXPECT_EQ(command.path, fs::path("/Library/Developer/CoreSimulator/Volumes"));
  EXPECT_TRUE(runtime_items("[]", now, "/x/simctl").items.empty());
  EXPECT_TRUE(runtime_items("{", now, "/x/simctl").items.empty());
}

TEST(ToolQueries, FoundOnlyInTheToolFoldersAndOnlyOnSuccess) {
  TempDir dir;
  // Echoes its arguments, so the output shows exactly what the query passed on.
  write_script(dir / "a/docker", "echo \"$@\"");
  // Prints something and then fails, to show that such output is thrown away.
  write_script(dir / "b/simctl", "echo broken; exit 2");
  // The first folder doesn't exist; the search has to go on past it.
  const std::vector<fs::path> dirs{dir / "missing", dir / "a", dir / "b"};
  EXPECT_EQ(find_tool(dirs, "docker"), dir / "a/docker");
  EXPECT_EQ(find_tool(dirs, "brew"), std::nullopt);
  EXPECT_EQ(run_docker_df(dirs), "system df --format {{json .}}\n");
  EXPECT_EQ(run_simctl_devices(dirs), std::nullopt);
  EXPECT_EQ(run_simctl_runtimes({}), std::nullopt);
  EXPECT_EQ(run_tool_output(std::nullopt, {"x"}, 1), std::nullopt);
}

class AndroidImages : public ::testing::Test {
 protected:
  TempDir home;
  // The four variables are cleared for each test and restored afterwards. Otherwise the emulators
  // of whoever runs the tests could keep images back and change the results.
  testing::ScopedEnv avd_home{"ANDROID_AVD_HOME", std::nullopt};
  testing::ScopedEnv user_home{"ANDROID_USER_HOME", std::nullopt};
  testing::ScopedEnv emulator_home{"ANDROID_EMULATOR_HOME", std::nullopt};
  testing::ScopedEnv sdk_home{"ANDROID_SDK_HOME", std::nullopt};
  void SetUp() override {
    home.mkdir("Library/Android/sdk/system-images/android-34/google_apis/arm64-v8a");
    home.mkdir("Library/Android/sdk/system-images/android-34/google_apis/x86_64");
    home.mkdir("Library/Android/sdk/system-images/android-33/default/arm64-v8a");
    // A plain file beside the image folders must not become a candidate.
    home.write("Library/Android/sdk/system-images/android-33/default/file", "not a folder");
  }
  // Sorted because the order of a folder listing isn't fixed. Passing "macos" makes the tests use
  // the same SDK folder on every platform.
  std::vector<std::string> offered() {
    std::vector<std::string> names;
    for (const auto& c : android_image_candidates(home.path(), "macos"))
      names.push_back(home_relative_text(home.path(), c.path));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AndroidImages, WithoutEmulatorsEveryImageIsOffered) {
  const auto candidates = android_image_candidates(home.path(), "macos");
  // Two images under android-34 and one under android-33; the plain file beside them isn't
  // counted.
  ASSERT_EQ(candidates.size(), 3u);
  for (const auto& c : candidates) {
    EXPECT_EQ(c.group_id, "android-images");
    EXPECT_EQ(c.group_name, "Unused emulator images");
    EXPECT_EQ(c.tool, "Android");
    EXPECT_TRUE(c.measure);
    EXPECT_EQ(c.risk, rules::Risk::Safe);
    EXPECT_EQ(c.reasons, (std::vector<std::string>{"Emulator system image", "You have no emulators",
                                                   "SDK Manager downloads it again"}));
  }
}

TEST_F(AndroidImages, ImagesNamedByAnEmulatorAreKept) {
  // One emulator names its folder; the other's folder sits beside its .ini.
  home.write(".android/avd/Pixel.ini",
             "avd.ini.encoding=UTF-8\npath=" + (home / "elsewhere/Pixel.avd").string() + "\npath=ignored\n");
  // Blanks around "=", a trailing slash and a trailing blank all have to go before the name
  // matches the image's folder.
  home.write("elsewhere/Pixel.avd/config.ini",
             "hw.lcd.density=440\nimage.sysdir.1 = system-images/android-34/google_apis/arm64-v8a/ \n");
  // Has no "path=" line, so its device folder is looked for at "Old.avd" beside it.
  home.write(".android/avd/Old.ini", "target=android-33\n");
  home.write(".android/avd/Old.avd/config.ini", "image.sysdir.1=system-images/android-33/default/arm64-v8a\n");
  // Not an .ini file, so its "path=" line is not read.
  home.write(".android/avd/notes.txt", "path=/nowhere");
  EXPECT_EQ(offered(), (std::vector<std::string>{"~/Library/Android/sdk/system-images/android-34/google_apis/x86_64"}));
  EXPECT_EQ(android_image_candidates(home.path(), "macos")[0].reasons[1], "No emulator uses it");
}

// A "\r" left on the "path=" line would become part of the folder's name; config.ini would not be
// found, and the arm64 image would be offered although an emulator uses it.
TEST_F(AndroidImages, WindowsLineEndingsInTheEmulatorFiles) {
  home.write(".android/avd/Pixel.ini",
             "avd.ini.encoding=UTF-8\r\npath=" + (home / "elsewhere/Pixel.avd").string() + "\r\ntarget=android-34\r\n");
  home.write("elsewhere/Pixel.avd/config.ini", "image.sysdir.1=system-images/android-34/google_apis/arm64-v8a/\r\n");
  EXPECT_EQ(offered(), (std::vector<std::string>{"~/Library/Android/sdk/system-images/android-33/default/arm64-v8a",
                                                 "~/Library/Android/sdk/system-images/android-34/google_apis/x86_64"}));
}

// An emulator kept in a devices folder that the environment names keeps its
// image, whichever variable names the folder.
struct AvdPlace {
  const char* variable;
  const char* devices;  // below the variable's folder
};

// Inherits the cleared variables, so the one set by the test is the only one that names a place.
class AndroidImagesElsewhere : public AndroidImages, public ::testing::WithParamInterface<AvdPlace> {};

TEST_P(AndroidImagesElsewhere, KeepTheirImage) {
  const fs::path base = home / "android-place";
  // ANDROID_AVD_HOME names the devices folder itself, hence "." as its sub-path; the others name a
  // folder above it.
  const fs::path devices = base / GetParam().devices;
  fs::create_directories(devices / "Pixel.avd");
  // Leaves out "path=", so the device folder beside it is used.
  home.write(fs::relative(devices / "Pixel.ini", home.path()), "avd.ini.encoding=UTF-8\ntarget=android-34\n");
  home.write(fs::relative(devices / "Pixel.avd/config.ini", home.path()),
             "image.sysdir.1=system-images/android-34/google_apis/x86_64/\n");
  // Set only now, since the variables are read when the candidates are collected. It goes out of
  // scope before the fixture's own settings do, so each restores what it found.
  testing::ScopedEnv place(GetParam().variable, base.string());
  EXPECT_EQ(offered(),
            (std::vector<std::string>{"~/Library/Android/sdk/system-images/android-33/default/arm64-v8a",
                                      "~/Library/Android/sdk/system-images/android-34/google_apis/arm64-v8a"}));
  EXPECT_EQ(android_image_candidates(home.path(), "macos")[0].reasons[1], "No emulator uses it");
}

// The variable names double as test names, which works because they hold only letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(Variables, AndroidImagesElsewhere,
                         ::testing::Values(AvdPlace{"ANDROID_AVD_HOME", "."}, AvdPlace{"ANDROID_USER_HOME", "avd"},
                                           AvdPlace{"ANDROID_EMULATOR_HOME", "avd"},
                                           AvdPlace{"ANDROID_SDK_HOME", ".android/avd"}),
                         [](const auto& info) { return std::string(info.param.variable); });

TEST_F(AndroidImages, NoSdkNoCandidates) {
  // The fixture's home already holds an SDK, so this test needs a second, empty one.
  TempDir empty;
  EXPECT_TRUE(android_image_candidates(empty.path(), "macos").empty());
}

}  // namespace
}  // namespace kestu::engines
