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
      {"Empty", {}, {}, false},
      {"Raw", {"IMG_*"}, {}, false},
      {"Pictures", {}, {"png", "jpg"}, false},
      {"Also pictures", {}, {"png"}, false},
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

}  // namespace
}  // namespace kestu::rules
