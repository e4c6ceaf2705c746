// The plan review benchmark, on the synthetic home: how many entries a second
// a review (plan_build's body: pre-check and measuring walk of every item on
// the plan pool) reads, next to how many a second the scan walk reads on the
// same tree. The review asks for every part of every project the scan found.
//
//   kestu_plan_bench <tree> [benchmark flags]
#include "core/json_reader.h"
#include "engines/projects.h"
#include "engines/projects_context.h"
#include "engines/projects_discovery.h"
#include "service/plan_build.h"
#include "service/service.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kestu;

fs::path tree;

void BM_ScanWalk(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    auto context = engines::new_projects_context(tree, {tree});
    scanner::ScanToken token;
    engines::walk_projects(*context, {tree}, token);
    entries += token.files.load() + token.folders.load();
  }
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlanBuild(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "kestu-plan-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());
  auto svc = service::load_scan_service(data, nullptr, tree, std::vector<fs::path>{tree});
  {
    auto context = engines::new_projects_context(tree, {tree});
    scanner::ScanToken token;
    engines::walk_projects(*context, {tree}, token);
    svc->items.set(engines::inspect_projects(*context));
  }
  svc->finished_generation.store(svc->settings_generation.load());
  std::vector<std::string> ids;
  for (const auto& group : svc->items.snapshot()) {
    for (const auto& item : group.items) ids.push_back(item.id);
  }

  std::uint64_t inside = 0, items = 0, blocked = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::string last;
    auto plan = service::plan_build_body(svc, ids, std::nullopt, [&](std::string message) {
      std::lock_guard lock(mutex);
      last = std::move(message);
    });
    if (!plan) {
      state.SkipWithError(plan.error().c_str());
      break;
    }
    const auto progress = core::parse_json(last);
    if (!progress) std::abort();
    inside += (*progress)["inside"].get<std::uint64_t>();
    items = plan->items.size();
    blocked = plan->blocked.size();
  }
  state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(inside), benchmark::Counter::kIsRate);
  state.counters["items"] = static_cast<double>(items);
  state.counters["blocked"] = static_cast<double>(blocked);
  fs::remove_all(data);
}
BENCHMARK(BM_PlanBuild)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestu_plan_bench <tree> [benchmark flags]\n");
    return 2;
  }
  tree = fs::absolute(argv[1]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
