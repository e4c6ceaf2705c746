// An update staged by an earlier run, installed by the setup step of the next
// start with the real update service: the new version starts, this run ends,
// and nothing installs the update a second time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "app/startup.h"
#include "app/test_support.h"
#include "testing/testing.h"
#include "updates/test_support.h"
#include "updates/updates.h"

namespace kestu::app {
namespace {

using test::FakeApp;

// The new version's program: it removes the staged download, as the new
// process does when it settles the record at its start, then says it ran.
std::string new_version_program(const fs::path& staged, const fs::path& started) {
  return "#!/bin/sh\nrm -f '" + staged.string() + "'\necho ran > '" + started.string() + ".tmp' && mv '" +
         started.string() + ".tmp' '" + started.string() + "'\n";
}

TEST(UpdateAtStart, IsInstalledOnceAndTheRunEndsWithoutAnExit) {
  updates::test::World w;
  FakeApp app{{.updates_configured = true, .tray_shown = true}};
  const fs::path staged = app.world.data() / "updates" / "Kestu-0.4.0.app.tar.gz";
  const fs::path started = w.tmp / "started";
  // This copy was started from an AppImage, the kind the Linux program updates.
  const fs::path image = w.apps / "Kestu-x86_64.AppImage";
  w.tmp.write("Applications/Kestu-x86_64.AppImage", "#!/bin/sh\nexit 0\n");
  fs::permissions(image, fs::perms::owner_all);
  const std::string new_image = new_version_program(staged, started);

  // An earlier run downloaded and staged 0.4.0 into the data folder.
  {
    updates::UpdatesConfig config = w.config();
    config.data_folder = app.world.data();
    updates::Updates earlier(std::move(config), w.host());
    w.offer_signed("0.4.0", new_image);
    ASSERT_EQ(earlier.update_check_run(updates::CheckMode::user).result, updates::UpdateResult::ready);
    ASSERT_TRUE(fs::exists(staged));
  }

  // This start uses the real update service over the fake shell.
  app.app.seams.make_updates = [&](AppHost& host, UpdatesSetup setup) {
    setup.server_base = w.server.base_url();
    setup.public_key = w.signer.public_key_config();
    setup.executable = w.exe;
    setup.app_image = image;
    return make_wired_updates(host, std::move(setup));
  };
  ASSERT_TRUE(app.setup(LoginStart::No));
  EXPECT_EQ(kestu::testing::read_file(image), new_image);
  ASSERT_TRUE(updates::test::wait_for_file(started, std::chrono::seconds(30))) << "the new version did not start";

  // What the shell's loop does next: an asked-for exit ends the loop and the
  // exit handler runs; a process that ended runs nothing more.
  if (app.ended.empty() && !app.host.exits.empty()) {
    (void)handle_run_event(app.app, run_event::ExitRequested{app.host.exits.back()});
    (void)handle_run_event(app.app, run_event::Exit{});
  }

  EXPECT_EQ(app.ended, std::vector<int>{0});
  EXPECT_TRUE(app.host.exits.empty());
  const auto record = updates::update_record_parse(kestu::testing::read_file(app.world.data() / "update.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->installing, "0.4.0") << "installed once, settled by the next start";
  EXPECT_FALSE(record->problem.has_value()) << "nothing recorded as failed";
  EXPECT_FALSE(record->refused.has_value());
  EXPECT_NE(record->last_result, updates::UpdateResult::failed);
}

}  // namespace
}  // namespace kestu::app
