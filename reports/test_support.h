// Test support for the reports: golden files beside the tests, fixed machine
// readings, finding builders, and a scan service on a temporary data folder
// that may send to a loopback server, with the retry wait recorded instead
// of slept.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reports/reports.h"
#include "scanner/items.h"
#include "service/lifecycle.h"
#include "service/test_support.h"
#include "testing/fake_http_server.h"
#include "testing/testing.h"

namespace kestu::reports::test {

// The bytes of reports/testdata/<name>; empty when missing.
inline std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "testdata" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Readings of a made-up machine.
inline FactsProvider fixed_facts() {
  return FactsProvider{.processor_brand = [] { return std::optional<std::string>(" Intel(R) Xeon(R) CPU "); },
                       .model = [] { return std::optional<std::string>("MacBookPro18,3"); },
                       .os_version = [] { return std::optional<std::string>("14.5"); },
                       .memory_bytes = [] { return std::optional<std::uint64_t>(17'179'869'184); },
                       .processors = [] { return 8u; },
                       .disk =
                           [] {
                             return service::DiskInfo{"Disk", 2'000'398'934'016, 1'500'000'000'000};
                           },
                       .file_system = [](const std::filesystem::path&) { return std::optional<std::string>("apfs"); },
                       .host_name = [] { return std::optional<std::string>("build-box.local"); }};
}

inline scanner::ScanSubItem part(std::string id, std::uint64_t bytes, rules::Risk risk,
                                 std::vector<std::string> reasons = {}) {
  scanner::ScanSubItem p;
  p.path = id;
  p.id = std::move(id);
  p.bytes = bytes;
  p.risk = risk;
  p.reasons = std::move(reasons);
  return p;
}

inline scanner::ScanItem finding(std::string id, scanner::Engine engine, std::vector<scanner::ScanSubItem> parts) {
  scanner::ScanItem f;
  f.name = id;
  f.path = id;
  f.id = std::move(id);
  f.engine = engine;
  for (const auto& p : parts) f.bytes += p.bytes;
  f.items = std::move(parts);
  return f;
}

// A project finding at `path` with the detected stack ids.
inline scanner::ScanItem project(std::string path, std::vector<scanner::ScanSubItem> parts,
                                 std::vector<std::string> stacks = {}) {
  scanner::ScanItem f = finding(std::move(path), scanner::Engine::projects, std::move(parts));
  f.stack.emplace();
  for (auto& id : stacks) {
    scanner::StackEntry entry;
    entry.id = std::move(id);
    f.stack->items.push_back(std::move(entry));
  }
  return f;
}

inline service::ScanFacts finished_facts() {
  return service::ScanFacts{.ended = "finished",
                            .startedBy = service::Trigger::rescan,
                            .waitedFor = true,
                            .askedMs = 12,
                            .toStartMs = 3400,
                            .firstOfRun = true,
                            .uptimeS = std::nullopt,
                            .loadX100 = 123,
                            .items = 7,
                            .errors = {},
                            .ms = {},
                            .folders = 4000,
                            .files = 52000,
                            .roots = 2,
                            .excluded = 1,
                            .rulesOff = 3,
                            .windowAttached = true,
                            .customArea = false};
}

inline AppFacts app() { return AppFacts{.version = "0.3.3", .theme = "dark", .motion = "system"}; }

// A scan service on a temporary data folder whose reports go to a loopback
// server; sending is allowed unless `roots_override` (as from KESTU_ROOTS).
// The retry waits are recorded and run `on_retry` instead of sleeping.
struct Fixture {
  kestu::testing::TempDir temp;
  std::shared_ptr<service::test::FakeWorld> world = std::make_shared<service::test::FakeWorld>();
  kestu::testing::FakeHttpServer server;
  std::shared_ptr<service::ScanService> svc;
  std::mutex lock;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> on_retry = [] {};
  SendSeams seams;

  // With `engines`, scans run on them instead of the real engines.
  explicit Fixture(bool roots_override = false, std::shared_ptr<service::ScanEngines> engines = nullptr) {
    const auto home = temp.mkdir("home");
    std::optional<std::vector<std::filesystem::path>> roots;
    if (roots_override) roots = std::vector<std::filesystem::path>{home};
    service::ServiceSeams service_seams = service::test::fake_seams(world);
    if (engines) service_seams.engines = std::move(engines);
    svc = service::load_scan_service(temp / "data", nullptr, home, roots, std::move(service_seams));
    svc->reports->server_base.set(server.base_url());
    seams.facts = fixed_facts();
    seams.sleep = [this](std::chrono::milliseconds wait) {
      {
        std::lock_guard guard(lock);
        waits.push_back(wait);
      }
      on_retry();
    };
  }

  std::filesystem::path data() const { return temp / "data"; }

  // Gives the service a finished scan with these findings.
  void finish_scan(std::vector<scanner::ScanItem> items) {
    svc->items.set(std::move(items));
    svc->last_scan_facts.set(std::make_shared<const service::ScanFacts>(finished_facts()));
  }

  service::ReportsState state() const { return svc->reports->state.snapshot(); }
};

}  // namespace kestu::reports::test
