// Test support: engines with canned findings that wait at gates the test
// opens, honour cancellation, and count the calls still running; and waiting
// for a condition with a deadline.
#pragma once

#include "engines/projects_context.h"
#include "service/scan_engines.h"
#include "service/service.h"
#include "testing/testing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestu::service::test {

// Polls `done` until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return kestu::testing::wait_until(done, limit, std::chrono::milliseconds(1));
}

// Shut until the test opens it; a waiter also leaves when its scan is cancelled.
class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}
  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait(const scanner::ScanToken& token) {
    std::unique_lock lock(mutex_);
    while (!open_ && !token.cancelled.load()) changed_.wait_for(lock, std::chrono::milliseconds(1));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
};

// A finding with a single sub-item of the same bytes.
inline scanner::ScanItem finding(std::string id, scanner::Engine engine = scanner::Engine::projects,
                                 std::uint64_t bytes = 1000) {
  scanner::ScanItem item;
  item.id = id;
  item.engine = engine;
  item.name = id;
  item.path = id;
  item.bytes = bytes;
  item.items.push_back(scanner::ScanSubItem{
      .id = id + "/part", .path = "part", .bytes = bytes, .risk = rules::Risk::Safe, .reasons = {}, .restore = {}});
  return item;
}

class FakeEngines final : public ScanEngines {
 public:
  // Set before the scan starts; read by the engine calls.
  Gate walk_gate{true};
  Gate caches_gate{true};
  std::uint64_t walk_files = 7;
  std::vector<std::string> walk_errors;
  bool walk_throws = false;
  std::vector<engines::BigFileCandidate> big_files;
  engines::PathSet changed_groups;  // marked during the walk, before the gate
  std::vector<scanner::ScanItem> provisional;
  std::vector<scanner::ScanItem> final_items;
  engines::EngineOutput caches_out;
  engines::EngineOutput system_out;
  engines::AppsOutput apps_out;
  std::vector<fs::path> executables;
  std::function<std::optional<std::int64_t>(const fs::path&)> last_used = [](const fs::path&) {
    return std::optional<std::int64_t>();
  };

  // What the run asked.
  std::atomic<int> in_flight{0};
  std::atomic<int> walks{0};
  std::atomic<int> system_calls{0};
  std::atomic<int> apps_calls{0};
  std::mutex seen_mutex;
  std::vector<fs::path> caches_homes;
  std::optional<engines::AppsContext> apps_context;

  scanner::WalkResult walk(engines::ProjectsContext& context, const std::vector<fs::path>& roots,
                           scanner::ScanToken& token) override {
    Busy busy(in_flight);
    walks.fetch_add(1);
    token.files.fetch_add(walk_files);
    token.folders.fetch_add(3);
    context.changed_groups.with_locked(
        [&](engines::PathSet& set) { set.insert(changed_groups.begin(), changed_groups.end()); });
    context.big_files.set(big_files);
    walk_gate.wait(token);
    if (walk_throws) throw std::runtime_error("the walk broke");
    scanner::WalkResult result;
    for (const auto& root : roots) result.roots.push_back({.root = root, .totals = {}});
    for (const auto& message : walk_errors) result.errors.push_back({.path = "/x", .message = message});
    result.cancelled = token.cancelled.load();
    return result;
  }
  std::vector<scanner::ScanItem> inspect_provisional(engines::ProjectsContext&, const engines::PathSet&) override {
    return provisional;
  }
  std::vector<scanner::ScanItem> inspect_final(engines::ProjectsContext&) override { return final_items; }
  std::vector<fs::path> tool_dirs(const fs::path&) override { return {}; }
  engines::EngineOutput caches(const fs::path& home, scanner::ScanToken& token, std::span<const fs::path>) override {
    Busy busy(in_flight);
    {
      std::lock_guard lock(seen_mutex);
      caches_homes.push_back(home);
    }
    caches_gate.wait(token);
    return caches_out;
  }
  engines::EngineOutput system(const engines::SystemContext&, scanner::ScanToken&) override {
    system_calls.fetch_add(1);
    return system_out;
  }
  engines::AppsOutput apps(const engines::AppsContext& context, std::uint32_t, scanner::ScanToken&) override {
    apps_calls.fetch_add(1);
    std::lock_guard lock(seen_mutex);
    apps_context = context;
    return apps_out;
  }
  engines::AppMetadata app_metadata(const fs::path&) override { return {}; }
  std::vector<platform::InstalledApp> desktop_apps(const platform::DesktopPlaces&) override { return {}; }
  std::optional<std::int64_t> last_used_date(const fs::path& path) override { return last_used(path); }
  std::vector<fs::path> running_executables() override { return executables; }

 private:
  struct Busy {
    explicit Busy(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
    ~Busy() { n_.fetch_sub(1); }
    std::atomic<int>& n_;
  };
};

// Waits until no scan thread holds the service and no fake engine call runs.
inline bool settled(const std::shared_ptr<ScanService>& svc, const FakeEngines* fake = nullptr) {
  return eventually([&] { return svc.use_count() == 1 && (!fake || fake->in_flight.load() == 0); });
}

}  // namespace kestu::service::test
