#include "app/update_seam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/test_support.h"
#include "testing/fake_http_server.h"
#include "testing/minisign_signer.h"
#include "testing/testing.h"

namespace kestu::app {
namespace {

using namespace std::chrono_literals;

// The wired service goes away, then its host (the program ending): the check
// after a window opening, already asking the server, and the loop, still
// waiting, have ended with the service, so nothing reaches the host after it.
TEST(WiredUpdates, ItsThreadsEndBeforeTheHostGoes) {
  testing::TempDir tmp;
  testing::FakeHttpServer server;
  testing::TestSigner signer;
  server.on("GET", "/api/v1/update/linux/x86_64/0.3.3", testing::FakeReply::text(204, ""));
  // Heap-owned, so that the sanitizer sees any later use of the host.
  auto host = std::make_unique<test::FakeAppHost>();
  UpdatesSetup setup;
  setup.server_base = server.base_url();
  setup.public_key = signer.public_key_config();
  setup.data_dir = tmp.path() / "data";
  setup.executable = tmp.path() / "Kestu.app/Contents/MacOS/kestu";
  setup.version = "0.3.3";
  std::shared_ptr<AppUpdates> updates = make_wired_updates(*host, std::move(setup));
  ASSERT_TRUE(updates->configured());
  updates->set_loop_started();
  updates->start_update_loop(*host, 1h);
  updates->check_at_open(0s);
  ASSERT_TRUE(server.wait_for_requests(1, 60s));
  updates.reset();
  // Both state events of the check (checking, then idle) were handed to the
  // host before the service was gone.
  EXPECT_EQ(host->run_posts(), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
  host.reset();
}

// The Linux program's copies are AppImages: the kind is app_image, with the
// AppImage the copy was started from, which is also what starts again.
TEST(WiredUpdates, TheKindIsTheAppImage) {
  testing::TempDir tmp;
  test::FakeAppHost host;
  for (const bool from_image : {true, false}) {
    UpdatesSetup setup;
    setup.data_dir = tmp.path() / "data";
    setup.executable = "/usr/bin/kestu";
    if (from_image) setup.app_image = tmp.path() / "Kestu-x86_64.AppImage";
    setup.version = "0.3.3";
    std::shared_ptr<AppUpdates> updates = make_wired_updates(host, std::move(setup));
    const updates::UpdatesConfig& config = updates->for_commands()->config();
    EXPECT_EQ(config.platform, updates::UpdatePlatform::app_image);
    EXPECT_EQ(config.app_image.has_value(), from_image);
    EXPECT_EQ(updates->for_commands()->relaunch_target(),
              from_image ? tmp.path() / "Kestu-x86_64.AppImage" : fs::path("/usr/bin/kestu"));
  }
}

}  // namespace
}  // namespace kestu::app
