// The scan index benchmark: save_index, load_index and load_index_json of
// 2,000 findings with 20,000 sub-items in all, in a temporary data folder.
// The goal is under 50 ms for each.
#include "bench/sample_findings.h"
#include "service/index_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kestu;

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kestu-index-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    svc = service::load_scan_service(dir, nullptr, "/nonexistent", std::nullopt);
    svc->items.set(bench::sample_findings(2000));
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

// The start path: the saved findings placed and answered as JSON.
void BM_LoadIndexJson(benchmark::State& state) {
  Fixture f;
  service::save_index(*f.svc);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = service::load_index_json(*f.svc).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadIndexJson)->Unit(benchmark::kMillisecond);

// The parts of a start with saved findings, each alone: the file's bytes
// decoded, and the snapshot written as the start-up script's JSON.
void BM_DecodeIndex(benchmark::State& state) {
  service::IndexSnapshot snapshot;
  snapshot.entries = bench::sample_findings(2000);
  const std::string file = service::encode_index(1, snapshot);
  for (auto _ : state) benchmark::DoNotOptimize(service::decode_index(file));
}
BENCHMARK(BM_DecodeIndex)->Unit(benchmark::kMillisecond);

void BM_SnapshotJson(benchmark::State& state) {
  service::IndexSnapshot snapshot;
  snapshot.entries = bench::sample_findings(2000);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = service::index_snapshot_to_json(snapshot).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
