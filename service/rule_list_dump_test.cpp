// The rule list this build answers `rules_list` with, as the page receives
// it. The page's browser tests show Settings' Rules view over the core's own
// rows rather than a hand-made list: the CTest entry that prepares them runs
// this suite with KESTU_RULE_LIST_OUT naming the file they read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/json_reader.h"
#include "service/status.h"
#include "testing/testing.h"

namespace kestu::service {
namespace {

namespace fs = std::filesystem;

TEST(RuleListForThePage, IsEveryRowOnceAndIsWrittenWhereAsked) {
  const std::vector<RuleRow> rows = list_rules();
  const std::string text = rule_rows_json(rows);
  auto parsed = core::parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_TRUE(parsed->is_array());
  ASSERT_EQ(parsed->size(), rows.size());
  std::set<std::string> ids;
  for (const auto& row : *parsed) {
    for (const char* member : {"id", "group", "name", "tool", "pattern", "risk"}) {
      ASSERT_TRUE(row.contains(member) && row[member].is_string()) << member << " in " << row.dump();
    }
    ASSERT_TRUE(row.contains("command") && row["command"].is_boolean()) << row.dump();
    EXPECT_TRUE(ids.insert(row["id"].get<std::string>()).second) << "twice: " << row["id"];
  }

  const char* out = std::getenv("KESTU_RULE_LIST_OUT");
  if (out == nullptr || *out == '\0') return;
  const fs::path file(out);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path part = file.string() + ".part";
  {
    std::ofstream stream(part, std::ios::binary | std::ios::trunc);
    stream << text;
    ASSERT_TRUE(stream.good()) << "could not write " << part;
  }
  fs::rename(part, file, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(kestu::testing::read_file(file), text);
}

}  // namespace
}  // namespace kestu::service
