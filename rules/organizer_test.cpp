#include "rules/organizer.h"

#include "rules/catalogue.h"
#include "rules/names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestu::rules {
namespace {

// Puts the rules-off set back to empty when the test ends.
struct RulesOff {
  explicit RulesOff(std::vector<std::string> ids) { set_rules_off(ids); }
  ~RulesOff() { set_rules_off({}); }
};

std::optional<std::string> category_of(std::string_view name) {
  const OrganizerCategory* c = organizer_category_of(name);
  return c ? std::optional<std::string>(c->folder) : std::nullopt;
}

struct Case {
  const char* name;
  std::optional<std::string> folder;
};

const Case kCases[] = {
    {"Screenshot 2026-03-02 at 10.15.00.png", "Screenshots"},  // by name, before Images
    {"screenshot 2026-03-02 at 10.15.00.png", "Images"},       // names are case-sensitive
    {"Screen Recording 2026-01-05 at 09.00.00.mov", "Screenshots"},
    {"CleanShot 2025-11-30.jpg", "Screenshots"},
    {"Screenshot", std::nullopt},    // the pattern needs the blank
    {"Report.PDF", "Documents"},     // extensions are lower-cased
    {"archive.tar.gz", "Archives"},  // the last extension counts
    {"notes.md", "Documents"},
    {"budget.numbers", "Spreadsheets"},
    {"deck.key", "Presentations"},
    {"poster.afdesign", "Design"},
    {"clip.MKV", "Videos"},
    {"song.flac", "Audio"},
    {"Setup.dmg", "Installers"},
    {"main.rs", "Code"},
    {"README", std::nullopt},    // no extension
    {"draft.", std::nullopt},    // ends with a dot
    {"data.bin", std::nullopt},  // an extension no category lists
    {"photo.JPEG", "Images"},
    {"ФОТО.PNG", "Images"},
    {"résumé.ÞDF", std::nullopt},  // lower-cased in full Unicode, still no category
};

TEST(OrganizerCategoryOf, Table) {
  for (const auto& c : kCases) EXPECT_EQ(category_of(c.name), c.folder) << c.name;
}

TEST(OrganizerExtension, LastExtensionInUnicodeLowerCase) {
  EXPECT_EQ(organizer_extension("a.TAR.GZ"), "gz");
  EXPECT_EQ(organizer_extension("Ärger.ÄÖ"), "äö");
  EXPECT_EQ(organizer_extension(".bashrc"), "bashrc");
  EXPECT_EQ(organizer_extension("README"), std::nullopt);
  EXPECT_EQ(organizer_extension("x."), std::nullopt);
}

TEST(OrganizerCategoryOf, CategoriesTurnedOffAreLeftOut) {
  RulesOff off({organizer_rule_id("Images")});
  EXPECT_EQ(category_of("holiday.png"), std::nullopt);
  EXPECT_EQ(category_of("Screenshot 2026-03-02 at 10.15.00.png"), "Screenshots");
  EXPECT_EQ(category_of("Report.pdf"), "Documents");
}

TEST(OrganizerCategoryOf, WithScreenshotsOffAScreenshotFallsToItsExtension) {
  RulesOff off({"organizer.screenshots"});
  EXPECT_EQ(category_of("Screenshot 2026-03-02 at 10.15.00.png"), "Images");
}

TEST(OrganizerCategoryOf, FirstMatchInListOrderAndEmptyCategoriesMatchNothing) {
  const std::vector<OrganizerCategory> categories = {
      {"Empty", {}, {}, false, {}},
      {"Raw", {"IMG_*"}, {}, false, {}},
      {"Pictures", {}, {"png", "jpg"}, false, {}},
      {"Also pictures", {}, {"png"}, false, {}},
  };
  auto folder_of = [&](std::string_view name) {
    const OrganizerCategory* c = organizer_category_of(name, categories);
    return c ? c->folder : std::string("-");
  };
  EXPECT_EQ(folder_of("IMG_0001.png"), "Raw");
  EXPECT_EQ(folder_of("a.png"), "Pictures");
  EXPECT_EQ(folder_of("a.gif"), "-");
  EXPECT_EQ(folder_of(""), "-");
  EXPECT_EQ(organizer_category_of("a.png", std::span<const OrganizerCategory>{}), nullptr);
}

// Installers by the system the catalogue is read for: on Linux the packages,
// bundles and installer scripts a Linux user installs from and the disk
// images join the other systems' installers; on macOS they stay in place.
struct SystemCase {
  const char* name;
  std::optional<std::string> on_linux, on_macos;
};

const SystemCase kSystemCases[] = {
    {"chromium_120.0.6099.109-1_amd64.deb", "Installers", std::nullopt},
    {"slack-desktop-4.36.140-amd64.deb", "Installers", std::nullopt},
    {"ubuntu-mini.iso", "Installers", std::nullopt},
    {"Fedora-Workstation-Live-x86_64-39.ISO", "Installers", std::nullopt},
    {"code-1.85.1-1702462241.el7.x86_64.rpm", "Installers", std::nullopt},
    {"Obsidian-1.5.3.AppImage", "Installers", std::nullopt},
    {"org.gimp.GIMP.flatpakref", "Installers", std::nullopt},
    {"inkscape-1.3.flatpak", "Installers", std::nullopt},
    {"hello_2.10_amd64.snap", "Installers", std::nullopt},
    {"NVIDIA-Linux-x86_64-545.29.06.run", "Installers", std::nullopt},
};

// Files whose category is the same on every system: the other systems'
// installers, and the categories beside the installers.
const Case kEverySystemCases[] = {
    {"Setup.dmg", "Installers"},          {"setup.EXE", "Installers"}, {"Package.pkg", "Installers"},
    {"ubuntu.tar.xz", "Archives"},        {"install.sh", "Code"},      {"disk.img", std::nullopt},
    {"ubuntu-22.04.iso.zip", "Archives"},
};

TEST(OrganizerCategoryOf, InstallersByTheSystem) {
  const auto on_linux = read_organizer_categories(catalogue_text("organizer.toml"), "linux");
  const auto on_macos = read_organizer_categories(catalogue_text("organizer.toml"), "macos");
  ASSERT_TRUE(on_linux && on_macos);
  auto folder_of = [](std::string_view name, const std::vector<OrganizerCategory>& categories) {
    const OrganizerCategory* c = organizer_category_of(name, categories);
    return c ? std::optional<std::string>(c->folder) : std::nullopt;
  };
  for (const auto& c : kSystemCases) {
    EXPECT_EQ(folder_of(c.name, *on_linux), c.on_linux) << c.name << " on Linux";
    EXPECT_EQ(folder_of(c.name, *on_macos), c.on_macos) << c.name << " on macOS";
    // The compiled-in categories are this build's system's.
    EXPECT_EQ(category_of(c.name), platform::platform_word() == "linux" ? c.on_linux : c.on_macos) << c.name;
  }
  for (const auto& c : kEverySystemCases) {
    EXPECT_EQ(folder_of(c.name, *on_linux), c.folder) << c.name << " on Linux";
    EXPECT_EQ(folder_of(c.name, *on_macos), c.folder) << c.name << " on macOS";
  }
}

}  // namespace
}  // namespace kestu::rules
