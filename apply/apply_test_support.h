// Test support for plans and applies: a temporary home with a code folder,
// a Desktop and a data folder, candidate plan items of the three kinds, a
// recording event sink and guards for the test hooks.
#pragma once

#include "apply/apply.h"
#include "apply/context.h"
#include "apply/plan.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply::test {

namespace fs = std::filesystem;

// A home in a fresh temp folder: the scan root "code", the organized folder
// "Desktop", a tool folder ".cargo/bin" and the data folder "data" whose
// quarantine and journal the context uses.
struct CleanHome {
  std::optional<testing::TempDir> owned;  // none when the home is a given folder
  fs::path home;
  fs::path code = home / "code";
  fs::path desktop = home / "Desktop";
  fs::path data = home / "data";
  ApplyContext context{data};

  // A home in a fresh temp folder, removed with the object.
  CleanHome() : CleanHome(std::nullopt) {}
  // A home in `base`, which the object leaves on disk.
  explicit CleanHome(std::optional<fs::path> base) : home(home_in(owned, base)) {
    fs::create_directories(code);
    fs::create_directories(desktop);
  }

  // `base`, or a new temp folder kept in `owned`.
  static fs::path home_in(std::optional<testing::TempDir>& owned, const std::optional<fs::path>& base) {
    if (base) return *base;
    owned.emplace();
    return owned->path();
  }

  // Writes `content` to home/`rel`, making its folders.
  fs::path write(const fs::path& rel, std::string_view content = {}) const {
    fs::create_directories((home / rel).parent_path());
    std::ofstream(home / rel, std::ios::binary) << content;
    return home / rel;
  }

  // A folder below the code root ("app/node_modules") holding `files` small
  // files; its Move candidate belongs to the project named by the first part.
  PlanItem folder(const fs::path& rel, int files = 2, std::uint64_t bytes = 1000) const {
    for (int k = 0; k < files; ++k) write(fs::path("code") / rel / ("f" + std::to_string(k)), "data");
    fs::create_directories(code / rel);
    return move_item(rel, bytes);
  }

  // A file below the code root with `content`.
  PlanItem file(const fs::path& rel, std::string_view content, std::uint64_t bytes = 1000) const {
    write(fs::path("code") / rel, content);
    return move_item(rel, bytes);
  }

  // The Move candidate for code/`rel`, as plan building makes it for a project.
  PlanItem move_item(const fs::path& rel, std::uint64_t bytes) const {
    PlanItem item;
    item.action = MoveAction{};
    item.real_path = code / rel;
    item.id = item.real_path.string();
    item.path = "~/code/" + rel.string();
    item.project_dir = code / *rel.begin();
    item.project = rel.begin()->string();
    item.code_folder = code;
    item.never_touched = {".git", ".hg", ".svn", ".env", ".env.*"};
    item.bytes = bytes;
    item.reasons = {"Build output"};
    return item;
  }

  // A loose file on the Desktop, last changed an hour ago, to be moved to
  // Desktop/`dest_rel`.
  PlanItem loose_file(const std::string& name, const fs::path& dest_rel, std::uint64_t bytes = 10) const {
    const fs::path file = write(fs::path("Desktop") / name, "shot");
    const timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ::lutimes(file.c_str(), hour_ago);
    PlanItem item;
    item.action = OrganizeAction{desktop / dest_rel};
    item.real_path = file;
    item.id = file.string();
    item.path = "~/Desktop/" + name;
    item.project_dir = desktop;
    item.project = "Desktop";
    item.code_folder = desktop;
    item.bytes = bytes;
    return item;
  }

  // A fake tool in ~/.cargo/bin running `body`, as a Command candidate.
  PlanItem command(const std::string& name, std::string_view body, std::vector<std::string> args = {}) const {
    const fs::path tool = testing::write_script(home / ".cargo/bin" / name, body);
    PlanItem item;
    std::vector<std::string> argv = {tool.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    item.action = CommandAction{std::move(argv)};
    item.id = "cmd:" + name;
    item.real_path = home / ".cache" / name;
    item.path = "~/.cache/" + name;
    item.project_dir = home / ".cache";
    item.project = name;
    item.code_folder = home;
    item.bytes = 0;
    return item;
  }

  // Reviews the candidates; the test fails when the review was cancelled.
  Plan review(std::vector<PlanItem> candidates) {
    PlanToken token;
    auto plan = prepare_plan(context, std::move(candidates), token);
    EXPECT_TRUE(plan.has_value());
    return plan.value_or(Plan{});
  }

  fs::path slot(std::uint64_t apply_id) const { return context.quarantine_root / std::to_string(apply_id); }
};

// Keeps every event an apply sends.
struct Recorder {
  std::vector<ApplyEvent> events;
  ApplySink sink() {
    return [this](const ApplyEvent& event) { events.push_back(event); };
  }
  // The final events (no output line).
  std::vector<ApplyEvent> finals() const {
    std::vector<ApplyEvent> out;
    for (const auto& e : events)
      if (!e.output) out.push_back(e);
    return out;
  }
};

// Sets the apply hooks for one test and puts the defaults back after it.
struct HooksGuard {
  explicit HooksGuard(ApplyTestHooks hooks = {}) { set_apply_hooks_for_testing(std::move(hooks)); }
  ~HooksGuard() { set_apply_hooks_for_testing(std::nullopt); }
  HooksGuard(const HooksGuard&) = delete;
  HooksGuard& operator=(const HooksGuard&) = delete;
};

}  // namespace kestu::apply::test

namespace kestu::apply {

inline void PrintTo(const ApplyEvent& event, std::ostream* os) { *os << apply_event_json(event); }

}  // namespace kestu::apply
