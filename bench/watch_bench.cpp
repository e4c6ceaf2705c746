// The live-watch benchmark: a burst of 50,000 file events (25,000 files made
// and written in one new folder of a watched root) through the real file
// event source, the watch channel and the "kestu-watch" loop's collecting and
// cool-downs, with a rescan that only counts. Each burst must give exactly
// one rescan; the time reported is from the burst's last write to that
// rescan (the settling time: at least the 0.5 s of quiet).
#include "platform/file_events.h"
#include "service/live_watch.h"
#include "service/service.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kestu;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 25'000;  // one create and one write each

struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kestu-watch-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "home/code");
    fs::create_directories(dir / "data");
    code = dir / "home/code";
    svc = service::load_scan_service(dir / "data", nullptr, dir / "home", std::vector<fs::path>{code});
    filter = service::WatchFilter{fs::canonical(dir / "data"), {{fs::canonical(code), code}}, dir / "home", svc};
    auto made = platform::open_file_event_source(
        [this](const platform::FileEvent& e) {
          events.fetch_add(1);
          if (e.kind == platform::FileEvent::Kind::rescan_root) overflows.fetch_add(1);
          channel->send(e);
        },
        [](std::string_view) {});
    if (!made || !(*made)->add_root(fs::canonical(code)) || !(*made)->start()) std::abort();
    source = std::move(*made);
    loop = std::thread([this] {
      service::watch_debounce_loop(filter, *channel, [this](service::ScanService&, std::vector<fs::path>) {
        std::lock_guard lock(mutex);
        ++rescans;
        last_rescan = Clock::now();
        changed.notify_all();
      });
    });
  }
  ~Fixture() {
    source.reset();
    channel->close();
    loop.join();
    fs::remove_all(dir);
  }

  // Makes and writes the burst's files; the instant of the last write.
  Clock::time_point burst(int n) {
    const fs::path folder = code / ("burst-" + std::to_string(n));
    fs::create_directory(folder);
    for (int k = 0; k < kFiles; ++k) {
      std::string name = folder.string();
      name += "/f";
      name += std::to_string(k);
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "k", 1) != 1) std::abort();
      ::close(fd);
    }
    return Clock::now();
  }

  // Waits (at most `limit`) until `n` rescans were made.
  bool wait_rescans(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return rescans >= n; });
  }

  fs::path dir;
  fs::path code;
  std::shared_ptr<service::ScanService> svc;
  service::WatchFilter filter;
  std::shared_ptr<service::WatchChannel> channel = std::make_shared<service::WatchChannel>();
  std::unique_ptr<platform::FileEventSource> source;
  std::thread loop;
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> overflows{0};
  std::mutex mutex;
  std::condition_variable changed;
  int rescans = 0;
  Clock::time_point last_rescan;
};

void BM_WatchBurst(benchmark::State& state) {
  Fixture f;
  int bursts = 0;
  for (auto _ : state) {
    const auto events_before = f.events.load();
    const auto written = f.burst(bursts);
    ++bursts;
    if (!f.wait_rescans(bursts, std::chrono::seconds(30))) {
      state.SkipWithError("no rescan within 30 s");
      return;
    }
    std::chrono::duration<double> settle;
    {
      std::lock_guard lock(f.mutex);
      settle = f.last_rescan - written;
    }
    state.SetIterationTime(settle.count());
    state.counters["events"] = static_cast<double>(f.events.load() - events_before);
  }
  // A second rescan of the last burst would come within the longest
  // collection time and its quiet time.
  f.wait_rescans(bursts + 1, std::chrono::seconds(6));
  state.counters["rescans_per_burst"] = static_cast<double>(f.rescans) / bursts;
  state.counters["overflows"] = static_cast<double>(f.overflows.load());
}
BENCHMARK(BM_WatchBurst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
