/*
 * Checks the state a new context starts in, then that a replaced exclusion list reaches its
 * readers.
 */
#include "apply/context.h"

#include <gtest/gtest.h>

namespace kestu::apply {
namespace {

TEST(ApplyContext, StartsWithItsDataFolderPathsAndEmptyTables) {
  // The constructor only joins paths and never touches the disk, so `/data` need not exist here.
  ApplyContext context("/data");
  EXPECT_EQ(context.quarantine_root, fs::path("/data/quarantine"));
  EXPECT_EQ(context.journal_path, fs::path("/data/journal.json"));
  EXPECT_EQ(context.next_plan_id.load(), 1u);
  EXPECT_TRUE(context.plans_table.snapshot().empty());
  EXPECT_TRUE(context.exclusions.snapshot().empty());
  EXPECT_FALSE(context.volume_root().has_value());
  context.exclusions.set({"/home/u/keep"});
  EXPECT_EQ(context.exclusions.with_read([](const auto& list) { return list.size(); }), 1u);
}

}  // namespace
}  // namespace kestu::apply
