// The scan index benchmark: save_index and load_index of 2,000 findings with
// 20,000 sub-items in all, in a temporary data folder. The goal is under 50 ms
// for each.
#include "service/index_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kestu;

std::vector<scanner::ScanItem> findings() {
  std::vector<scanner::ScanItem> items;
  items.reserve(2000);
  for (int i = 0; i < 2000; ++i) {
    scanner::ScanItem item;
    const std::string folder = "/Users/ada/Code/client-" + std::to_string(i / 10) + "/project-" + std::to_string(i);
    item.id = "proj:" + folder;
    item.engine = scanner::Engine::projects;
    item.name = "project-" + std::to_string(i);
    item.path = "~/Code/client-" + std::to_string(i / 10) + "/project-" + std::to_string(i);
    item.stacks = {"node", "react", "typescript"};
    item.lastActiveDays = static_cast<std::uint32_t>(i % 400);
    item.activity.assign(26, static_cast<std::uint8_t>(i % 7));
    item.activityDays = {{19000, 3}, {19010, 1}, {19200, 9}};
    item.risk = rules::Risk::YourCall;
    item.reasons = {"Not touched in 120 days", "Rebuilt by npm install"};
    for (int j = 0; j < 10; ++j) {
      const std::string sub = folder + "/packages/part-" + std::to_string(j) + "/node_modules";
      item.items.push_back({.id = sub,
                            .path = "~" + sub.substr(10),
                            .bytes = 123'456'789ull + static_cast<std::uint64_t>(j),
                            .risk = j % 3 == 0 ? rules::Risk::Safe : rules::Risk::YourCall,
                            .reasons = {"Dependencies", "npm install brings them back"},
                            .restore = "npm install"});
      item.bytes += item.items.back().bytes;
    }
    scanner::ItemStack stack;
    stack.summary = "React app in TypeScript";
    stack.items = {{.id = "react",
                    .name = "React",
                    .kind = rules::StackKind::Framework,
                    .version = "18.2.0",
                    .installed = "18.2.0",
                    .evidence = {{"package.json", "react ^18.2.0"}}}};
    stack.languages = {{"TypeScript", 900'000, 0.9f}, {"Other", 100'000, 0.1f}};
    stack.packageManagers = {"npm"};
    stack.neverTouched = {"src/", ".env"};
    item.stack = std::move(stack);
    items.push_back(std::move(item));
  }
  return items;
}

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kestu-index-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    svc = service::load_scan_service(dir, nullptr, "/nonexistent", std::nullopt);
    svc->items.set(findings());
  }
  ~Fixture() { fs::remove_all(dir); }
  fs::path dir;
  std::shared_ptr<service::ScanService> svc;
};

void BM_SaveIndex(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) service::save_index(*f.svc);
  state.counters["bytes"] = static_cast<double>(fs::file_size(f.dir / "index.bin"));
}
BENCHMARK(BM_SaveIndex)->Unit(benchmark::kMillisecond);

void BM_LoadIndex(benchmark::State& state) {
  Fixture f;
  service::save_index(*f.svc);
  std::size_t entries = 0;
  for (auto _ : state) entries = service::load_index(*f.svc).entries.size();
  if (entries != 2000) state.SkipWithError("the saved findings did not load");
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
