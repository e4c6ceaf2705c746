/*
 * Feeds short TOML texts to the catalogue readers and checks the records that come back or the
 * start of the error message. The bad texts are parameterised cases, each named so that a failure
 * points at one text. The platform tests pass the system word explicitly, so one build checks what
 * Linux, macOS and Windows would keep. The last tests use the compiled-in texts instead, through
 * accessors whose records and load counts are shared by the whole process.
 */
#include "rules/catalogue.h"
#include "core/fatal.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <thread>
#include <utility>

namespace kestu::rules {
namespace {

using ::testing::StartsWith;

// Each bad text and the message its reading must start with.
struct BadText {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  // Compared as a prefix. An empty one matches every error, leaving only the checks that reading
  // failed and, in the app suite, that a position is given.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure, not
// the contents of the struct.
void PrintTo(const BadText& bad, std::ostream* os) { *os << bad.name; }

// A complete app record that reads without error, so a line appended to it is the only fault in
// the text. TOML puts an appended key in the last opened table, here the record itself.
constexpr const char* kApp = "[[app]]\nid = \"a\"\nname = \"A\"\napp = \"A.app\"\ntool = \"A\"\n";
// Leaves out risk and method, which each case appends for itself. They can't be given here as
// well, because a key repeated in one TOML table is a syntax error that would hide the message
// under test.
constexpr const char* kCache = "[[cache]]\nid = \"c\"\nname = \"C\"\ntool = \"c\"\npaths = [\".c\"]\n";

// Kept apart from the other catalogues because its test also asks for the position in the text.
class AppRuleMessages : public ::testing::TestWithParam<BadText> {};

TEST_P(AppRuleMessages, StartWithTheirForm) {
  auto r = read_app_rules(GetParam().text);
  // Must stop the test when reading succeeded, since error() may only be called on a result that
  // holds no value.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith(GetParam().message));
  // The position follows the message form, so the prefix check above doesn't cover it.
  EXPECT_THAT(r.error(), ::testing::HasSubstr(" at line "));
}

// The key `app` is both the array of records and a field inside each record. NoRecordKey therefore
// lacks the array and MissingRequired lacks the field, yet both report the same missing field.
// NoRecordKey also shows that an unknown top-level key alone isn't the error. Syntax has an empty
// message because the wording there is the TOML parser's own.
INSTANTIATE_TEST_SUITE_P(
    Loader, AppRuleMessages,
    ::testing::Values(
        BadText{"NoRecordKey", "other = 1\n", "missing field `app`"},
        BadText{"UnknownField", std::string(kApp) + "risk = \"safe\"\n",
                "unknown field `risk`, expected one of `id`, `name`, `app`, `also`, `tool`, `safe`, `your_call`, "
                "`keep_newest`, `reasons`, `platforms`"},
        BadText{"TextNotString", "[[app]]\nid = 5\n", "invalid type: integer `5`, expected a string"},
        BadText{"ListNotSequence", std::string(kApp) + "safe = \"Library/Caches\"\n",
                "invalid type: string \"Library/Caches\", expected a sequence"},
        BadText{"ListEntryNotString", std::string(kApp) + "reasons = [true]\n",
                "invalid type: boolean `true`, expected a string"},
        BadText{"EntryNotTable", "app = [1]\n", "invalid type: integer `1`, expected struct AppRule"},
        BadText{"KeyNotArray", "app = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
        BadText{"MissingRequired", "[[app]]\nid = \"a\"\nname = \"A\"\ntool = \"A\"\n", "missing field `app`"},
        BadText{"Syntax", "[[app]\nid = \"a\"\n", ""}),
    [](const auto& info) { return info.param.name; });

class OtherMessages : public ::testing::TestWithParam<BadText> {};

// Picks the reader by the record header found in the text; a text with none of the four goes to
// the stack reader, whose cases write their lists inline. The text must be one that fails to read,
// as error() is taken without a check. An app text doesn't belong here: it would reach the stack
// reader.
std::string read_error(const std::string& text) {
  if (text.find("[[cache]]") != std::string::npos) return read_cache_rules(text).error();
  if (text.find("[[item]]") != std::string::npos) return read_system_rules(text).error();
  if (text.find("[[rule]]") != std::string::npos) return read_project_rules(text).error();
  if (text.find("[[category]]") != std::string::npos) return read_organizer_categories(text).error();
  return read_stack_lists(text).error();
}

// Only the start is compared, so a case may stop early, as PlatformsInRule does before the list of
// expected fields.
TEST_P(OtherMessages, StartWithTheirForm) { EXPECT_THAT(read_error(GetParam().text), StartsWith(GetParam().message)); }

// All three lists are present though empty, because leaving one out is an error of its own. No
// table header is opened, so a key appended here stays at the top level.
const char* kStacksOk = "language = []\nstack = []\ncreative_app = []\n";

// A value of the wrong type gives "invalid type", while an integer outside the range gives
// "invalid value": 4294967296 is one more than a u32 can hold. RiskEmpty expects two spaces, one
// on each side of the empty word. The risk words are matched by exact case and spelling, so "Safe"
// and "your-call" are both unknown.
INSTANTIATE_TEST_SUITE_P(
    Loader, OtherMessages,
    ::testing::Values(
        BadText{"UnknownRisk", std::string(kCache) + "risk = \"Safe\"\nmethod = \"move\"\n", "unknown risk Safe"},
        BadText{"RiskNotString", std::string(kCache) + "risk = 1\nmethod = \"move\"\n",
                "invalid type: integer `1`, expected a string"},
        BadText{"RiskBoolean", "[[rule]]\nid = \"x.y\"\ndir = \"d\"\nrisk = true\n",
                "invalid type: boolean `true`, expected a string"},
        BadText{"RiskHyphen", "[[rule]]\nid = \"x.y\"\ndir = \"d\"\nrisk = \"your-call\"\n", "unknown risk your-call"},
        BadText{"RiskEmpty", std::string(kCache) + "risk = \"\"\nmethod = \"move\"\n", "unknown risk  at line"},
        BadText{"UnknownMethod", std::string(kCache) + "risk = \"safe\"\nmethod = \"delete\"\n",
                "unknown variant `delete`, expected `move` or `command`"},
        BadText{"RestoreInCache", std::string(kCache) + "risk = \"safe\"\nmethod = \"move\"\nrestore = \"x\"\n",
                "unknown field `restore`, expected one of `id`, `name`, `tool`, `paths`, `risk`, `method`, "
                "`command`, `dry_run`, `reasons`, `platforms`"},
        BadText{"MissingMethod", std::string(kCache) + "risk = \"safe\"\n", "missing field `method`"},
        BadText{"UnknownKind",
                "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"s\"\npath = \"p\"\nrisk = \"safe\"\nkind = \"files\"\n",
                "unknown variant `files`, expected `dir` or `children`"},
        BadText{"NegativeCount",
                "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"s\"\npath = \"p\"\nrisk = \"safe\"\nmin_age_days = -1\n",
                "invalid value: integer `-1`, expected u32"},
        BadText{"CountTooLarge",
                "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"s\"\npath = \"p\"\nrisk = \"safe\"\n"
                "min_age_days = 4294967296\n",
                "invalid value: integer `4294967296`, expected u32"},
        BadText{
            "CountNotInteger",
            "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"s\"\npath = \"p\"\nrisk = \"safe\"\nmin_age_days = \"7\"\n",
            "invalid type: string \"7\", expected u32"},
        BadText{"BooleanNotBoolean",
                "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"s\"\npath = \"p\"\nrisk = \"safe\"\ndirs_only = 1\n",
                "invalid type: integer `1`, expected a boolean"},
        BadText{"PlatformsInRule", "[[rule]]\nid = \"x.y\"\ndir = \"d\"\nrisk = \"safe\"\nplatforms = [\"macos\"]\n",
                "unknown field `platforms`"},
        BadText{"IdInCategory", "[[category]]\nfolder = \"F\"\nid = \"f\"\n",
                "unknown field `id`, expected one of `folder`, `names`, `extensions`, `by_month`, `platforms`"},
        BadText{"StackKind",
                "language = []\ncreative_app = []\nstack = [{ id = \"a\", name = \"A\", kind = \"lib\" }]\n",
                "unknown kind lib"},
        BadText{"StacksTopLevelKey", std::string(kStacksOk) + "extra = 1\n",
                "unknown field `extra`, expected one of `language`, `stack`, `creative_app`"},
        BadText{"StacksMissingList", "language = []\nstack = []\n", "missing field `creative_app`"},
        BadText{"StacksLanguageMissingExt",
                "stack = []\ncreative_app = []\nlanguage = [{ id = \"c\", name = \"C\" }]\n", "missing field `ext`"}),
    [](const auto& info) { return info.param.name; });

TEST(Loader, UnknownTopLevelKeysAreSkippedOutsideStacks) {
  // The extra key has to come before the record. After the [[app]] header it would be a field of
  // that record and be refused as unknown.
  auto r = read_app_rules(std::string("version = 2\n") + kApp);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].app, "A.app");
  EXPECT_TRUE((*r)[0].also.empty());  // absent lists are empty
}

TEST(Loader, ReadsEveryFieldKindAndDefaults) {
  // The first record sets the optional fields and the second leaves them out, so one reading
  // checks both the values and the defaults.
  auto r = read_system_rules(
      "[[item]]\nid = \"s\"\nname = \"S\"\ntool = \"t\"\npath = \"Library/Logs\"\nrisk = \"careful\"\n"
      "kind = \"children\"\nmin_age_days = 4294967295\nkeep_newest = true\nneeds_root = \"Downloads\"\n"
      "[[item]]\nid = \"d\"\nname = \"D\"\ntool = \"t\"\npath = \"p\"\nrisk = \"safe\"\n",
      "macos");  // where a Library place is kept
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const SystemRule& a = (*r)[0];
  EXPECT_EQ(a.kind, SystemRuleKind::Children);
  // The largest u32, accepted here; the CountTooLarge case refuses the next integer.
  EXPECT_EQ(a.min_age_days, 4294967295u);
  EXPECT_TRUE(a.keep_newest);
  EXPECT_EQ(a.needs_root, "Downloads");
  EXPECT_EQ(a.risk, Risk::Careful);
  const SystemRule& b = (*r)[1];
  EXPECT_EQ(b.kind, SystemRuleKind::Dir);
  EXPECT_EQ(b.min_age_days, 0u);
  EXPECT_FALSE(b.engine.has_value());
  EXPECT_FALSE(b.dirs_only);

  auto s = read_stack_lists(
      "language = [{ id = \"rust\", name = \"Rust\", ext = [\"rs\"] }]\ncreative_app = []\n"
      "stack = [{ id = \"axum\", name = \"Axum\", kind = \"framework\", lang = \"rust\", makes = \"API\", ui = false, "
      "when = [{ cargo = [\"axum\"] }, { markers = [\"a\"], all = [\"b\", \"c\"] }], version = \"cargo:axum\" }]\n");
  ASSERT_TRUE(s) << s.error();
  const StackDef& axum = s->stacks.at(0);
  EXPECT_EQ(axum.kind, StackKind::Framework);
  ASSERT_EQ(axum.when.size(), 2u);
  EXPECT_EQ(axum.when[0], (WhenGroup{{"cargo", {"axum"}}}));
  // Each table in `when` becomes one group, and the comparison depends on order. Keys sorted by
  // name would put "all" before "markers" and fail here.
  EXPECT_EQ(axum.when[1], (WhenGroup{{"markers", {"a"}}, {"all", {"b", "c"}}}));  // text order
}

TEST(PlatformFilter, KeepsEmptyListsAndTheExactWord) {
  using L = std::vector<std::string>;
  struct Case {
    L list;
    std::string_view word;
    bool kept;
  };
  // Matching is on the whole word: a different case or a trailing space makes it another word. An
  // empty list is kept for every word tried, and in a longer list the position of the match
  // doesn't matter.
  const Case cases[] = {
      {L{}, "macos", true},          {L{"macos"}, "macos", true},    {L{"linux", "macos"}, "macos", true},
      {L{"linux"}, "macos", false},  {L{"windows"}, "macos", false}, {L{"MacOS"}, "macos", false},
      {L{"macos "}, "macos", false}, {L{}, "linux", true},           {L{"linux"}, "linux", true},
      {L{"macos"}, "linux", false},  {L{"Linux"}, "linux", false},   {L{"windows", "linux"}, "linux", true},
  };
  for (const auto& c : cases) EXPECT_EQ(for_this_platform(c.list, c.word), c.kept) << c.word;
}

TEST(PlatformFilter, TheBuildsOwnWordByDefault) {
  // The expectations hold for a Linux build. KeepsOnlyThisPlatformsRecordOfAnId relies on the same
  // word where it reads without naming one.
  EXPECT_EQ(platform::platform_word(), "linux");
  EXPECT_TRUE(for_this_platform(std::vector<std::string>{"linux"}));
  EXPECT_FALSE(for_this_platform(std::vector<std::string>{"macos"}));
}

TEST(PlatformFilter, APlaceBelongsToTheSystemOfItsFirstFolder) {
  struct Case {
    std::string_view place;
    std::optional<std::string_view> system;
  };
  // The first component must match whole and in exact case, so "Libraryx" and "library" belong to
  // no system, while "Library" alone, with nothing after it, still belongs to the Mac.
  const Case cases[] = {
      {"Library/Caches/composer", "macos"},
      {"Library", "macos"},
      {"Library/Application Support/Code/Cache", "macos"},
      {"AppData/Local/npm-cache", "windows"},
      {".cache/composer", std::nullopt},
      {".composer/cache", std::nullopt},
      {"Libraryx/cache", std::nullopt},
      {"library/cache", std::nullopt},
      {"go/pkg/mod", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_platform(c.place), c.system) << c.place;
    // The expected answer follows from the case's system: a place with none is kept under all
    // three words, a place with one only under its own.
    for (std::string_view word : {"linux", "macos", "windows"})
      EXPECT_EQ(place_for_this_platform(c.place, word), !c.system || *c.system == word) << c.place << " " << word;
  }
}

// A record for every system keeps, per system, only the places that system
// has; one whose places all belong to another system goes.
TEST(PlatformFilter, EachPlaceOfARecordIsKeptOnlyOnItsSystem) {
  // "mixed" has a place for each system and one for any, so it survives everywhere with a
  // different list. "mac-only-places" has nothing left outside macOS and goes.
  const std::string caches =
      "[[cache]]\nid = \"mixed\"\nname = \"M\"\ntool = \"t\"\nrisk = \"safe\"\nmethod = \"move\"\n"
      "paths = [\"Library/Caches/m\", \".cache/m\", \"AppData/Local/m\"]\n"
      "[[cache]]\nid = \"mac-only-places\"\nname = \"O\"\ntool = \"t\"\nrisk = \"safe\"\nmethod = \"move\"\n"
      "paths = [\"Library/Caches/o\"]\n";
  // Record "a" spreads its places over three lists, which are judged together: on Linux your_call
  // becomes empty, but the record stays for the places left in the other two. "b" loses its only
  // place and goes. "c" never named a place, so it has lost none and stays on every system.
  const std::string apps =
      "[[app]]\nid = \"a\"\nname = \"A\"\napp = \"A.app\"\ntool = \"t\"\n"
      "safe = [\"Library/Caches/a\", \".cache/a\"]\nyour_call = [\"Library/a/x\"]\nkeep_newest = [\".a/v/*\"]\n"
      "[[app]]\nid = \"b\"\nname = \"B\"\napp = \"B.app\"\ntool = \"t\"\nsafe = [\"Library/Caches/b\"]\n"
      "[[app]]\nid = \"c\"\nname = \"C\"\napp = \"C.app\"\ntool = \"t\"\n";
  const std::string system =
      "[[item]]\nid = \"lib\"\nname = \"L\"\ntool = \"t\"\npath = \"Library/Logs\"\nrisk = \"safe\"\n"
      "[[item]]\nid = \"dot\"\nname = \"D\"\ntool = \"t\"\npath = \".nvm/versions/node\"\nrisk = \"safe\"\n";
  using T = std::vector<std::string>;
  struct Case {
    std::string_view word;
    std::vector<std::pair<std::string, T>> caches;
    // The three lists are safe, your_call and keep_newest, in the order the loop below collects
    // them.
    std::vector<std::pair<std::string, std::array<T, 3>>> apps;
    T system;
  };
  const Case cases[] = {
      {"linux", {{"mixed", {".cache/m"}}}, {{"a", {T{".cache/a"}, T{}, T{".a/v/*"}}}, {"c", {T{}, T{}, T{}}}}, {"dot"}},
      {"macos",
       {{"mixed", {"Library/Caches/m", ".cache/m"}}, {"mac-only-places", {"Library/Caches/o"}}},
       {{"a", {T{"Library/Caches/a", ".cache/a"}, T{"Library/a/x"}, T{".a/v/*"}}},
        {"b", {T{"Library/Caches/b"}, T{}, T{}}},
        {"c", {T{}, T{}, T{}}}},
       {"lib", "dot"}},
      {"windows",
       {{"mixed", {".cache/m", "AppData/Local/m"}}},
       {{"a", {T{".cache/a"}, T{}, T{".a/v/*"}}}, {"c", {T{}, T{}, T{}}}},
       {"dot"}},
  };
  for (const auto& c : cases) {
    // Adds the system word to any failure in this round, since the comparisons below don't print
    // it themselves.
    SCOPED_TRACE(c.word);
    auto cache_rules = read_cache_rules(caches, c.word);
    ASSERT_TRUE(cache_rules) << cache_rules.error();
    std::vector<std::pair<std::string, T>> got_caches;
    for (const auto& r : *cache_rules) got_caches.emplace_back(r.id, r.paths);
    EXPECT_EQ(got_caches, c.caches);
    auto app_rules = read_app_rules(apps, c.word);
    ASSERT_TRUE(app_rules) << app_rules.error();
    std::vector<std::pair<std::string, std::array<T, 3>>> got_apps;
    for (const auto& r : *app_rules) got_apps.push_back({r.id, {r.safe, r.your_call, r.keep_newest}});
    EXPECT_EQ(got_apps, c.apps);
    auto system_rules = read_system_rules(system, c.word);
    ASSERT_TRUE(system_rules) << system_rules.error();
    T got_system;
    for (const auto& r : *system_rules) got_system.push_back(r.id);
    EXPECT_EQ(got_system, c.system);
  }
}

// Records of one id, as (name, platforms line or ""), in text order.
std::string system_records(std::initializer_list<std::pair<std::string_view, std::string_view>> records) {
  std::string text;
  for (const auto& [name, platforms] : records) {
    // The id is the name up to its first hyphen, so "a-every" and "a-linux" are both records of
    // "a" and the kept name tells which one won. A name without a hyphen is its own id. The path
    // "p" belongs to no system, so the place filter removes nothing here.
    text += fmt::format("[[item]]\nid = \"{}\"\nname = \"{}\"\ntool = \"t\"\npath = \"p\"\nrisk = \"safe\"\n",
                        name.substr(0, name.find('-')), name);
    // An empty string writes no platforms line, which makes the record one for every system.
    // Otherwise the text is copied as it stands and must be a TOML list.
    if (!platforms.empty()) text += fmt::format("platforms = {}\n", platforms);
  }
  return text;
}

// One record per id stays, in the place of the id's first record: the one
// that names the word itself over one for every system, else the first.
TEST(PlatformFilter, KeepsOneRecordPerIdPreferringTheOneNamingTheWord) {
  struct Case {
    std::string_view word;
    std::vector<std::string> names;  // kept, in order
  };
  // The ids cover the possible meetings: "a" has the general record first and "d" has it last, "b"
  // has only named records, and "c" has two general ones. On Linux "a-linux" beats the earlier
  // "a-every", "d-linux" beats the later "d-every", and "c-every" wins by coming first. On Windows
  // no "b" record applies, so that id is absent.
  const std::string text = system_records({{"a-every", ""},
                                           {"b-mac", "[\"macos\"]"},
                                           {"a-windows", "[\"windows\"]"},
                                           {"a-linux", "[\"linux\"]"},
                                           {"b-linux", "[\"linux\"]"},
                                           {"c-every", ""},
                                           {"c-every2", ""},
                                           {"d-linux", "[\"linux\"]"},
                                           {"d-every", ""}});
  const Case cases[] = {
      {"macos", {"a-every", "b-mac", "c-every", "d-every"}},
      {"linux", {"a-linux", "b-linux", "c-every", "d-linux"}},
      {"windows", {"a-windows", "c-every", "d-every"}},
  };
  for (const auto& c : cases) {
    auto r = read_system_rules(text, c.word);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> names;
    for (const auto& rule : *r) names.push_back(rule.name);
    EXPECT_EQ(names, c.names) << c.word;
  }
}

TEST(PlatformFilter, KeepsOnlyThisPlatformsRecordOfAnId) {
  // The first two records share an id, but the second names Windows, so on macOS and Linux it is
  // dropped before there is any choice to make between them.
  const std::string text =
      "[[item]]\nid = \"android-snapshots\"\nname = \"A\"\ntool = \"t\"\npath = \".android/avd\"\nrisk = \"safe\"\n"
      "[[item]]\nid = \"android-snapshots\"\nname = \"W\"\ntool = \"t\"\npath = \"AppData\"\nrisk = \"safe\"\n"
      "platforms = [\"windows\"]\n"
      "[[item]]\nid = \"mac\"\nname = \"M\"\ntool = \"t\"\npath = \"p\"\nrisk = \"safe\"\nplatforms = [\"macos\"]\n";
  auto r = read_system_rules(text, "macos");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "A");
  EXPECT_EQ((*r)[1].id, "mac");
  // This build's word by default.
  auto here = read_system_rules(text);
  ASSERT_TRUE(here) << here.error();
  // The "mac" record goes as well under the Linux word, leaving one record where macOS kept two.
  ASSERT_EQ(here->size(), 1u);
  EXPECT_EQ((*here)[0].name, "A");
}

// Organizer categories are filtered the same way, a category's folder
// naming it across systems.
TEST(PlatformFilter, OrganizerCategoriesOnePerFolder) {
  struct Case {
    std::string_view word;
    std::vector<std::pair<std::string, std::string>> kept;  // folder, first extension
  };
  const std::string text =
      "[[category]]\nfolder = \"A\"\nextensions = [\"every\"]\n"
      "[[category]]\nfolder = \"B\"\nextensions = [\"mac\"]\nplatforms = [\"macos\"]\n"
      "[[category]]\nfolder = \"C\"\nextensions = [\"every\"]\n"
      "[[category]]\nfolder = \"A\"\nextensions = [\"linux\"]\nplatforms = [\"linux\"]\n";
  // Shows that the winner takes the place of the first record: on Linux the fourth record replaces
  // the first, so "A" still comes before "C".
  const Case cases[] = {
      {"macos", {{"A", "every"}, {"B", "mac"}, {"C", "every"}}},
      {"linux", {{"A", "linux"}, {"C", "every"}}},
      {"windows", {{"A", "every"}, {"C", "every"}}},
  };
  for (const auto& c : cases) {
    auto r = read_organizer_categories(text, c.word);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& category : *r) kept.emplace_back(category.folder, category.extensions.at(0));
    EXPECT_EQ(kept, c.kept) << c.word;
  }
}

TEST(Catalogues, FirstUseFromManyThreadsReadsTheTextOnce) {
  // Sized before the threads start and never resized, so each thread writes its own element and no
  // lock is needed.
  std::vector<const void*> seen(8);
  {
    // A jthread joins when destroyed, so leaving this block waits for all eight, and the addresses
    // are read only after every write is done.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] { seen[i] = &organizer_categories(); });
    }
  }
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  // The count belongs to the process and not to this test, so it is 1 even if the accessor was
  // used earlier. Texts passed straight to read_organizer_categories don't add to it.
  EXPECT_EQ(catalogue_load_count("organizer.toml"), 1);
}

TEST(Catalogues, EveryCompiledInTextIsThere) {
  for (const char* name : {"apps.toml", "caches.toml", "system.toml", "organizer.toml", "rules.toml", "stacks.toml"}) {
    EXPECT_FALSE(catalogue_text(name).empty()) << name;
  }
  // An unknown name gives an empty text and no failure, so emptiness is what tells a missing
  // catalogue from a present one.
  EXPECT_TRUE(catalogue_text("other.toml").empty());
}

// GoogleTest runs suites whose names end in DeathTest first, before other tests start threads. The
// statement runs in a child process, so this one goes on after the stop. The expected text is a
// regular expression, hence the escaped parentheses.
TEST(CataloguesDeathTest, ABrokenInvariantStopsWithItsMessage) {
  EXPECT_DEATH(core::fatal("rules.toml is valid (checked by tests): bad"),
               "rules.toml is valid \\(checked by tests\\): bad");
}

}  // namespace
}  // namespace kestu::rules
