// AppImages that are installed programs, through the commands: a scan with the
// real engines of a home whose Downloads folder holds AppImages that desktop
// entries (however their Exec starts them) or this program start, a loose
// AppImage and a package, then the organizer's preview of that folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "commands/test_support.h"
#include "core/json_reader.h"
#include "service/fake_engines.h"
#include "service/history.h"
#include "service/lifecycle.h"
#include "service/scan_engines.h"
#include "testing/fixture_home.h"

namespace kestu::commands {
namespace {
namespace app_images {

namespace fs = std::filesystem;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
using kestu::testing::write_old_file;
using test::Recorder;

std::string entry(const fs::path& program, std::string_view keys = {}) {
  return fmt::format("[Desktop Entry]\nType=Application\nName=X\nExec=\"{}\" %U\n{}", program.string(), keys);
}

class AppImagesInDownloads : public ::testing::Test {
 protected:
  AppImagesInDownloads() {
    kestu::testing::make_fixture_home(home);
    service::ServiceSeams seams = service::ServiceSeams::system();
    seams.engines = service::real_scan_engines(service::ToolFolders::none);
    svc = service::load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
    svc->live.store(false);
    svc->settings.with_locked([](service::Settings& s) { s.thresholds.bigFileMb = 100; });
    register_commands(dispatcher);
    dispatcher.manage(svc);
    uses = svc.use_count();
  }

  // The files of the Downloads folder; false when one cannot be written. The
  // tool is big enough for the big files, the others for the installers.
  bool downloaded() {
    const std::pair<fs::path, std::int64_t> files[] = {{tool, 110'000'000}, {viewer, 2'000'000}, {sync, 2'000'000},
                                                       {own, 2'000'000},    {loose, 2'000'000},  {package, 2'000'000},
                                                       {worker, 2'000'000}, {unset, 2'000'000},  {percent, 2'000'000}};
    for (const auto& [path, bytes] : files) {
      if (!write_old_file(path, bytes, 200)) return false;
    }
    tree.write("home/.local/share/applications/tool.desktop", entry(tool, fmt::format("TryExec={}\n", tool.string())));
    tree.write("usr/share/applications/viewer.desktop", entry(viewer));
    tree.write("home/.config/autostart/sync.desktop", entry(sync));
    // Started from the entry's working folder, through env with an option,
    // and named with "%%", a literal "%".
    tree.write("home/.local/share/applications/worker.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=W\nPath={}\nExec=./{}\n", downloads.string(),
                           worker.filename().string()));
    tree.write("home/.local/share/applications/unset.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=U\nExec=env -u DISPLAY {} %U\n", unset.string()));
    tree.write(
        "home/.local/share/applications/percent.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=P\nExec={}/Percent%%20.AppImage\n", downloads.string()));
    return true;
  }

  void scanned() {
    (void)service::start_scan(svc, {}, nullptr, service::Trigger::launch);
    ASSERT_TRUE(service::test::eventually([&] { return service::read_scan_history(svc->history.path).size() == 1; }));
    ASSERT_TRUE(service::test::eventually([&] { return svc.use_count() == uses; }));
  }

  // The ids of the groups that offer the file.
  std::vector<std::string> offered_by(const fs::path& file) {
    std::vector<std::string> groups;
    for (const auto& group : svc->items.snapshot()) {
      if (std::ranges::any_of(group.items, [&](const auto& item) { return item.id == file.string(); }))
        groups.push_back(group.id);
    }
    return groups;
  }

  core::JsonValue call(std::string_view command, const std::string& args) {
    Recorder r;
    EXPECT_EQ(dispatcher.dispatch("main", command, args, r.reply(), r.channels()), Handled::Yes);
    const auto answers = r.wait_answers(1);
    if (answers.size() != 1 || !answers[0]) {
      ADD_FAILURE() << command << ": " << (answers.empty() ? "no answer" : answers[0].error());
      return {};
    }
    return core::parse_json(*answers[0]).value_or(core::JsonValue{});
  }

  const ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  const ScopedEnv config_home{"XDG_CONFIG_HOME", std::nullopt};
  const ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  TempDir data;
  TempDir tree;
  const fs::path home = tree / "home";
  // The system's entries are the fixture's.
  const ScopedEnv data_dirs{"XDG_DATA_DIRS", (tree / "usr/share").string()};
  const ScopedEnv config_dirs{"XDG_CONFIG_DIRS", (tree / "etc/xdg").string()};
  const fs::path downloads = home / "Downloads";
  const fs::path tool = downloads / "Tool-x86_64.AppImage";      // the user's menu entry starts it
  const fs::path viewer = downloads / "Viewer-x86_64.AppImage";  // the system's menu entry
  const fs::path sync = downloads / "Sync-x86_64.AppImage";      // the user's login entry
  const fs::path own = downloads / "Kestu-x86_64.AppImage";      // this program runs from it
  const fs::path worker = downloads / "Worker-x86_64.AppImage";  // "./" from the entry's Path=
  const fs::path unset = downloads / "Unset-x86_64.AppImage";    // through "env -u"
  const fs::path percent = downloads / "Percent%20.AppImage";    // named with "%%"
  const fs::path loose = downloads / "Loose-x86_64.AppImage";    // nothing starts it
  const fs::path package = downloads / "tool_1.0_amd64.deb";
  // This process as the AppImage runtime starts it: the image named, the
  // running executable inside the image's folder.
  const ScopedEnv appimage{"APPIMAGE", own.string()};
  const ScopedEnv appdir{"APPDIR", fs::canonical("/proc/self/exe").parent_path().string()};
  std::shared_ptr<service::ScanService> svc;
  Dispatcher dispatcher;
  long uses = 0;
};

TEST_F(AppImagesInDownloads, OnlyTheApplicationsEngineJudgesThem) {
  if (!downloaded()) GTEST_SKIP() << "the temporary folder cannot reserve 120 MB";
  scanned();
  for (const auto& file : {tool, viewer, sync, own, worker, unset, percent}) {
    for (const auto& group : offered_by(file)) {
      EXPECT_TRUE(group.starts_with("apps:")) << file.filename() << " offered by " << group;
    }
  }
  EXPECT_TRUE(offered_by(own).empty()) << "the program's own AppImage";
  using Groups = std::vector<std::string>;
  EXPECT_EQ(offered_by(loose), Groups{"files:installers-downloads"});
  EXPECT_EQ(offered_by(package), Groups{"files:installers-downloads"});
}

TEST_F(AppImagesInDownloads, TheOrganizerLeavesThemWhereTheyAre) {
  if (!downloaded()) GTEST_SKIP() << "the temporary folder cannot reserve 120 MB";
  const auto preview = call("organizer_preview", R"({"key":"Downloads"})");
  std::map<std::string, std::string> moves, left;
  for (const auto& m : preview["moves"]) moves[m["name"].get<std::string>()] = m["to"].get<std::string>();
  for (const auto& l : preview["left"]) left[l["name"].get<std::string>()] = l["reason"].get<std::string>();
  using Texts = std::map<std::string, std::string>;
  EXPECT_EQ(moves, (Texts{{loose.filename().string(), "~/Downloads/Installers/Loose-x86_64.AppImage"},
                          {package.filename().string(), "~/Downloads/Installers/tool_1.0_amd64.deb"}}));
  EXPECT_EQ(left, (Texts{{tool.filename().string(), "App: never moved"},
                         {viewer.filename().string(), "App: never moved"},
                         {sync.filename().string(), "App: never moved"},
                         {worker.filename().string(), "App: never moved"},
                         {unset.filename().string(), "App: never moved"},
                         {percent.filename().string(), "App: never moved"},
                         {own.filename().string(), "App: never moved"}}));
}

}  // namespace app_images
}  // namespace
}  // namespace kestu::commands
