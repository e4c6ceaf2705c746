/*
 * Turns the settings record into JSON and back, keeps it in settings.json and checks folder paths
 * named in it. Text passes through parse_json and read_settings into a record that starts at its
 * defaults, so an absent member needs no handling of its own. One function writes both the compact
 * and the indented form, which keeps them alike in members and order. Enum values, word tables and
 * field indexes are tied together by position alone and must change together. Loading reports no
 * failure; it falls back to the defaults and may rename or rewrite the file.
 */
#include "service/settings.h"

#include "core/file_write.h"
#include "core/files.h"
#include "core/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace kestu::service {

namespace {

// Indexed by the numeric value of the enum in both directions: word_reader casts a found position
// to the enum, and theme_word indexes with it. Reordering the table without the enum would give
// saved words another meaning.
constexpr std::string_view kThemeWords[] = {"system", "light", "dark"};
constexpr std::string_view kMotionWords[] = {"system", "full", "reduced"};
// The reader also takes "not_asked" (read as on); the writers never write it.
constexpr std::string_view kReportsReadWords[] = {"not_asked", "on", "off"};
// In ReportsChoice order. The reading table above has one more word in front, so its positions are
// one higher and can't be cast to the enum.
constexpr std::string_view kReportsWords[] = {"on", "off"};
constexpr std::string_view kFreeAfterWords[] = {"manual", "24h", "72h", "7d"};
constexpr std::string_view kScanModeWords[] = {"everything", "custom"};

// Positions in kSettingsFields, in the same order: kFreeAfter is 8 and kSettingsFields[8] is
// "freeAfter". The array form of the record is read by position too, so a member put in the middle
// would shift the ones after it.
enum Field : std::size_t {
  kScan,
  kExclude,
  kThresholds,
  kRulesOff,
  kTheme,
  kMotion,
  kReports,
  kLive,
  kFreeAfter,
  kWelcomed,
  kSetupDone,
  kAutoFreeSince,
  kLaunchAtLogin,
  kMenuBar,
  kStartupNoticed,
  kLoginItemExe,
  kUpdateCheck,
  kUpdateInstall,
};
constexpr std::string_view kSettingsFields[] = {
    "scan",          "exclude", "thresholds",     "rulesOff",     "theme",       "motion",
    "reports",       "live",    "freeAfter",      "welcomed",     "setupDone",   "autoFreeSince",
    "launchAtLogin", "menuBar", "startupNoticed", "loginItemExe", "updateCheck", "updateInstall"};
constexpr std::string_view kThresholdFields[] = {"staleDays", "unusedAppDays", "bigFileMb", "bigFileDays"};
constexpr std::string_view kScanAreaFields[] = {"mode", "folders"};

constexpr std::uint64_t kMaxSettingsBytes = 16 * 1024 * 1024;

// Makes a reader for one enum: "24h" is at position 1 of kFreeAfterWords and so becomes
// FreeAfter::h24. The lambda holds the table by reference, so the table must outlive it, as the
// constants above do.
template <class E, std::size_t N>
auto word_reader(const std::string_view (&words)[N]) {
  return [&words](const core::JsonValue& v) -> std::expected<E, std::string> {
    auto index = core::json_word(v, words);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  };
}

auto read_string_list(const core::JsonValue& v) { return core::json_list(v, core::json_string); }

// An absent member keeps the value it has in a fresh Thresholds, such as 30 for staleDays. Ranges
// are not checked here; normalise_settings clamps them when a change is made.
std::expected<Thresholds, std::string> read_thresholds(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct Thresholds", kThresholdFields);
  if (!record) return std::unexpected(std::move(record.error()));
  Thresholds t;
  auto read = core::json_int<std::uint32_t>;
  auto done = core::JsonFields(*record)
                  .defaulted(0, t.staleDays, read)
                  .defaulted(1, t.unusedAppDays, read)
                  .defaulted(2, t.bigFileMb, read)
                  .defaulted(3, t.bigFileDays, read)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return t;
}

std::expected<ScanArea, std::string> read_scan_area(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "internally tagged enum ScanArea", kScanAreaFields);
  if (!record) return std::unexpected(std::move(record.error()));
  // The mode comes first because it decides whether folders are needed. A custom scan without
  // "folders" is an error; with "everything" the list is not looked at and comes out empty.
  auto mode_value = record->require(0);
  if (!mode_value) return std::unexpected(std::move(mode_value.error()));
  auto mode = word_reader<ScanMode>(kScanModeWords)(mode_value->get());
  if (!mode) return std::unexpected(std::move(mode.error()));
  ScanArea area{.mode = *mode, .folders = {}};
  if (area.mode == ScanMode::custom) {
    auto folders_value = record->require(1);
    if (!folders_value) return std::unexpected(std::move(folders_value.error()));
    auto folders = read_string_list(folders_value->get());
    if (!folders) return std::unexpected(std::move(folders.error()));
    area.folders = std::move(*folders);
  }
  return area;
}

std::expected<ReportsChoice, std::string> read_reports(const core::JsonValue& value) {
  auto index = core::json_word(value, kReportsReadWords);
  if (!index) return std::unexpected(std::move(index.error()));
  // Positions 0 and 1 of the reading table give on, and 2 gives off. A plain cast would turn "on",
  // at position 1, into off.
  return *index == 2 ? ReportsChoice::off : ReportsChoice::on;
}

// The keys are spelled out here and must match kSettingsFields. A key that differs would be
// skipped on reading, and its member would go back to the default.
void write_settings(const Settings& s, core::JsonWriter& w) {
  w.begin_object();
  w.key("scan").begin_object().key("mode").string(kScanModeWords[static_cast<std::size_t>(s.scan.mode)]);
  if (s.scan.mode == ScanMode::custom) {
    w.key("folders").begin_array();
    for (const auto& folder : s.scan.folders) w.string(folder);
    w.end_array();
  }
  w.end_object();
  w.key("exclude").begin_array();
  for (const auto& folder : s.exclude) w.string(folder);
  w.end_array();
  w.key("thresholds").begin_object();
  w.key("staleDays").number(s.thresholds.staleDays);
  w.key("unusedAppDays").number(s.thresholds.unusedAppDays);
  w.key("bigFileMb").number(s.thresholds.bigFileMb);
  w.key("bigFileDays").number(s.thresholds.bigFileDays);
  w.end_object();
  w.key("rulesOff").begin_array();
  for (const auto& id : s.rulesOff) w.string(id);
  w.end_array();
  w.key("theme").string(theme_word(s.theme));
  w.key("motion").string(motion_word(s.motion));
  w.key("reports").string(reports_word(s.reports));
  w.key("live").boolean(s.live);
  w.key("freeAfter").string(free_after_word(s.freeAfter));
  w.key("welcomed").boolean(s.welcomed);
  w.key("setupDone").boolean(s.setupDone);
  // Left out when unset, not written as null; load_settings takes the absence as the sign to fill
  // in the time.
  if (s.autoFreeSince) w.key("autoFreeSince").number(*s.autoFreeSince);
  w.key("launchAtLogin").boolean(s.launchAtLogin);
  w.key("menuBar").boolean(s.menuBar);
  w.key("startupNoticed").boolean(s.startupNoticed);
  if (s.loginItemExe) w.key("loginItemExe").string(*s.loginItemExe);
  w.key("updateCheck").boolean(s.updateCheck);
  w.key("updateInstall").boolean(s.updateInstall);
  w.end_object();
}

// "~" for the home folder, "~/" and the rest below it, else the text as given.
std::string shown_path(std::string_view text, const fs::path& home) {
  auto parts = core::path_components(text);
  auto home_parts = core::path_components(home.native());
  // Whole components are compared, so with the home /home/u the text /home/u/a gives "~/a" while
  // /home/u2/a stays as it is. The size test must come before std::equal, which reads as many
  // items from parts as home_parts has.
  if (home_parts.empty() || parts.size() < home_parts.size() ||
      !std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
    return std::string(text);
  }
  if (parts.size() == home_parts.size()) return "~";
  std::string out = "~";
  for (std::size_t i = home_parts.size(); i < parts.size(); ++i) {
    out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string_view theme_word(Theme theme) { return kThemeWords[static_cast<std::size_t>(theme)]; }
std::string_view motion_word(Motion motion) { return kMotionWords[static_cast<std::size_t>(motion)]; }
std::string_view reports_word(ReportsChoice reports) { return kReportsWords[static_cast<std::size_t>(reports)]; }
std::string_view free_after_word(FreeAfter free_after) { return kFreeAfterWords[static_cast<std::size_t>(free_after)]; }

// Hours times 3,600,000: 24 hours give 86,400,000 and 7 days, 168 hours, give 604,800,000. An
// empty result means that no time limit applies, and change_settings then frees nothing.
std::optional<std::uint64_t> free_after_window_ms(FreeAfter free_after) {
  switch (free_after) {
    case FreeAfter::manual:
      return std::nullopt;
    case FreeAfter::h24:
      return 86'400'000;
    case FreeAfter::h72:
      return 259'200'000;
    case FreeAfter::d7:
      return 604'800'000;
  }
  return std::nullopt;
}

std::expected<Settings, std::string> read_settings(const core::JsonValue& value) {
  auto record = core::JsonRecord::open(value, "struct Settings", kSettingsFields);
  if (!record) return std::unexpected(std::move(record.error()));
  Settings s;
  auto boolean = core::json_bool;
  auto done = core::JsonFields(*record)
                  .defaulted(kScan, s.scan, read_scan_area)
                  .defaulted(kExclude, s.exclude, read_string_list)
                  .defaulted(kThresholds, s.thresholds, read_thresholds)
                  .defaulted(kRulesOff, s.rulesOff, read_string_list)
                  .defaulted(kTheme, s.theme, word_reader<Theme>(kThemeWords))
                  .defaulted(kMotion, s.motion, word_reader<Motion>(kMotionWords))
                  .defaulted(kReports, s.reports, read_reports)
                  .defaulted(kLive, s.live, boolean)
                  .defaulted(kFreeAfter, s.freeAfter, word_reader<FreeAfter>(kFreeAfterWords))
                  .defaulted(kWelcomed, s.welcomed, boolean)
                  .defaulted(kSetupDone, s.setupDone, boolean)
                  .optional(kAutoFreeSince, s.autoFreeSince, core::json_int<std::uint64_t>)
                  .defaulted(kLaunchAtLogin, s.launchAtLogin, boolean)
                  .defaulted(kMenuBar, s.menuBar, boolean)
                  .defaulted(kStartupNoticed, s.startupNoticed, boolean)
                  .optional(kLoginItemExe, s.loginItemExe, core::json_string)
                  .defaulted(kUpdateCheck, s.updateCheck, boolean)
                  .defaulted(kUpdateInstall, s.updateInstall, boolean)
                  .result();
  // One member that doesn't read rejects the whole record, so a caller gets no half-read settings.
  if (!done) return std::unexpected(std::move(done.error()));
  return s;
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_settings(*value);
}

void settings_to_json(const Settings& settings, std::string& out) {
  core::JsonWriter w;
  write_settings(settings, w);
  out += w.text();
}

std::string settings_file_text(const Settings& settings) {
  core::JsonWriter w("  ");
  write_settings(settings, w);
  return std::move(w).text();
}

std::expected<void, std::string> save_settings(const fs::path& path, const Settings& settings) {
  fs::path temp = path;
  // Appends to the file name, giving "settings.json.tmp" in the same folder, since a rename can
  // replace a file only within one file system. The name is fixed, so two saves at once would
  // write the same temporary file.
  temp += ".tmp";
  return core::write_file_replacing(path, temp, settings_file_text(settings), core::Flush::No);
}

Settings load_settings(const fs::path& data_dir, std::uint64_t now_ms) {
  const fs::path path = data_dir / "settings.json";
  Settings settings;
  // If the read itself fails, the defaults stand and nothing is renamed. Only text that was read
  // but could not be parsed is set aside.
  if (auto text = core::read_regular_file(path, kMaxSettingsBytes, core::FollowLinks::Yes)) {
    if (auto read = parse_settings(*text)) {
      settings = std::move(*read);
    } else {
      fs::path bad = path;
      // Replaces ".json" with ".json.bad". This has to happen before the save below, which would
      // otherwise overwrite the text that could not be parsed.
      bad.replace_extension(".json.bad");
      std::rename(path.c_str(), bad.c_str());  // a failed rename leaves the file; the defaults apply all the same
    }
  }
  // The defaults hold no time, so a first start also comes through here and creates the file.
  // change_settings carries the value over from then on.
  if (!settings.autoFreeSince) {
    settings.autoFreeSince = now_ms;
    (void)save_settings(path, settings);  // the next start tries again
  }
  return settings;
}

std::expected<fs::path, std::string> check_settings_folder(std::string_view text, const fs::path& home) {
  // The text is tested before the file system is asked. The empty test must stand before front(),
  // which is undefined on an empty view, and a path of one component, such as "/", is refused.
  auto parts = core::path_components(text);
  // A NUL would cut the path the system sees short of the text that is kept.
  if (text.empty() || text.front() != '/' || parts.size() <= 1 || text.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("{} can't be used: pick a folder", text));
  }
  fs::path path{std::string(text)};
  struct stat st {};
  // Unlike stat, lstat does not follow a link in the last component, so a link to a folder shows a
  // link's mode and fails S_ISDIR. Links higher up in the path are still followed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("{} is not a folder Kestu can use (missing or a link)", shown_path(text, home)));
  }
  return path;
}

}  // namespace kestu::service
