// A small data-parallel map on scoped threads, for probes that mostly wait on
// an outside tool (the application metadata probe, the big files' last-opened
// dates).
#pragma once

#include "core/fatal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestu::engines {

inline constexpr std::size_t parallel_map_threads = 8;

// Runs `fn` on every item on at most 8 worker threads (min(n, 8); none for no
// items) and returns the results in the items' order, whatever the timing.
// Blocks the calling thread until every worker has ended. `fn` is called from
// several threads at once. A worker that cannot be started ends the program.
// Any thread.
template <class T, class F>
auto parallel_map(std::span<const T> items, F&& fn) -> std::vector<std::invoke_result_t<F&, const T&>> {
  using R = std::invoke_result_t<F&, const T&>;
  const std::size_t n = items.size();
  const std::size_t workers = std::min(n, parallel_map_threads);
  std::atomic<std::size_t> next{0};
  std::vector<std::vector<std::pair<std::size_t, R>>> kept(workers);
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back([&, w] {
          for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) break;
            kept[w].emplace_back(i, std::invoke(fn, items[i]));
          }
        });
      } catch (const std::system_error&) {
        core::fatal("failed to spawn thread");
      }
    }
  }  // the jthreads join here
  std::vector<std::pair<std::size_t, R>> joined;
  joined.reserve(n);
  for (auto& list : kept)
    for (auto& entry : list) joined.push_back(std::move(entry));
  std::sort(joined.begin(), joined.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<R> results;
  results.reserve(n);
  for (auto& entry : joined) results.push_back(std::move(entry.second));
  return results;
}

template <class T, class F>
auto parallel_map(const std::vector<T>& items, F&& fn) {
  return parallel_map(std::span<const T>(items), std::forward<F>(fn));
}

}  // namespace kestu::engines
