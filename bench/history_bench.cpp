// The history benchmark: the commands history_list and auto_free_preview,
// called through the dispatcher as the page calls them, over a journal of
// 10,000 cleans (three items each) with one quarantine slot folder per clean,
// in a temporary data folder. The goal is under 200 ms for each, for the
// first call after the journal was written and for the calls after it.
#include "apply/journal.h"
#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "service/service.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kestu;

constexpr std::uint64_t kCleans = 10'000;
constexpr std::uint64_t kFirstMs = 1'700'000'000'000;

std::vector<apply::JournalEntry> journal(const fs::path& home, const fs::path& quarantine) {
  std::vector<apply::JournalEntry> entries;
  entries.reserve(kCleans);
  for (std::uint64_t id = 1; id <= kCleans; ++id) {
    apply::JournalEntry entry{.id = kFirstMs + id, .at_ms = kFirstMs + id * 60'000};
    const fs::path slot = quarantine / std::to_string(entry.id);
    fs::create_directories(slot);
    for (int k = 0; k < 3; ++k) {
      const fs::path original = home / ("Code/project-" + std::to_string(id)) / ("part-" + std::to_string(k));
      entry.items.push_back(apply::JournalItem{
          .id = original.string(),
          .original = original.string(),
          .path = "~/Code/project-" + std::to_string(id) + "/part-" + std::to_string(k),
          .project = "project-" + std::to_string(id),
          .quarantined = (slot / ("000" + std::to_string(k) + "-part")).string(),
          .bytes = 1'000'000 + id,
          .risk = rules::Risk::Safe,
          .state = k == 2 ? apply::ItemState::Restored : apply::ItemState::Quarantined,
      });
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kestu-history-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    svc = service::load_scan_service(dir / "data", nullptr, dir / "home", std::vector<fs::path>{dir / "home"});
    const auto entries = journal(dir / "home", svc->apply.quarantine_root);
    if (!apply::write_journal(svc->apply.journal_path, entries)) std::abort();
    commands::register_commands(dispatcher);
    dispatcher.manage(svc);
  }
  ~Fixture() { fs::remove_all(dir); }

  // One call from the main window; its answer's length.
  std::size_t call(std::string_view command, std::string_view args) {
    std::promise<commands::Answer> answered;
    auto answer = answered.get_future();
    dispatcher.dispatch("main", command, args,
                        commands::Reply([&](commands::Answer a) { answered.set_value(std::move(a)); }),
                        [](std::string_view) -> std::expected<commands::Channel, std::string> {
                          return std::unexpected(std::string("no channels here"));
                        });
    const commands::Answer a = answer.get();
    if (!a) std::abort();
    return a->size();
  }

  fs::path dir;
  std::shared_ptr<service::ScanService> svc;
  commands::Dispatcher dispatcher;
};

// Each iteration times the first call over a journal just written, before
// anything has read it: the fixture is made and removed outside the timing.
void first_calls(benchmark::State& state, std::string_view command, std::string_view args) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>();
    f->svc->settings.with_locked([](service::Settings& s) { s.autoFreeSince = kFirstMs; });
    state.ResumeTiming();
    bytes = f->call(command, args);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(kCleans);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_HistoryListFirstCall(benchmark::State& state) { first_calls(state, "history_list", "{}"); }
BENCHMARK(BM_HistoryListFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AutoFreePreviewFirstCall(benchmark::State& state) {
  first_calls(state, "auto_free_preview", R"({"freeAfter":"24h"})");
}
BENCHMARK(BM_AutoFreePreviewFirstCall)->Unit(benchmark::kMillisecond)->Iterations(3);

// Later calls: the journal has not changed since the first.
void BM_HistoryList(benchmark::State& state) {
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : state) bytes = f.call("history_list", "{}");
  state.counters["entries"] = static_cast<double>(kCleans);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryList)->Unit(benchmark::kMillisecond);

void BM_AutoFreePreview(benchmark::State& state) {
  Fixture f;
  std::size_t bytes = 0;
  // With the auto-free mark before the first clean, every clean's 24 hours
  // are long over: all 10,000 are due.
  f.svc->settings.with_locked([](service::Settings& s) { s.autoFreeSince = kFirstMs; });
  for (auto _ : state) bytes = f.call("auto_free_preview", R"({"freeAfter":"24h"})");
  state.counters["entries"] = static_cast<double>(kCleans);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AutoFreePreview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
