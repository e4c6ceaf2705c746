// The two scanner pools: "kestu-scan" for scans a user waits for, and
// "kestu-scan-bg", at the utility class, for the scan started at login. Both
// are process-wide, built on first use and kept until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestu::scanner {

// A data-parallel pool of named workers with 4 MiB stacks. Work handed to
// `run` and everything it spawns (parallel loops, task groups) stays on the
// pool's workers.
class ScanPool {
 public:
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Runs `job` on one of the pool's workers and blocks the calling thread until
  // it has returned; an exception it throws is thrown again here. Called from
  // a worker of this same pool, it runs `job` inline. Any thread.
  void run(const std::function<void()>& job);

  // The name prefix of the workers ("kestu-scan" or "kestu-scan-bg").
  const std::string& prefix() const;
  // Whether the workers run at the utility class.
  bool utility() const;
  // The number of workers.
  int concurrency() const;

 private:
  struct Impl;
  explicit ScanPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend std::unique_ptr<ScanPool> build_scan_pool(const std::string& prefix, bool utility, int workers,
                                                   std::string_view failure);
};

// Builds a pool: workers named "{prefix}-{index}" (index from 0, unique within
// the pool), 4 MiB stacks, each worker put into the default class or, with
// `utility`, the utility class as it joins. `workers` 0 means one worker per
// logical processor. Failure to build stops the program with `failure` and the
// pool library's error. Any thread.
std::unique_ptr<ScanPool> build_scan_pool(const std::string& prefix, bool utility, int workers = 0,
                                          std::string_view failure = "scanner thread pool");

// The foreground pool ("kestu-scan", default class) for `foreground`, else the
// background pool ("kestu-scan-bg"): utility class unless KESTU_SCAN_QOS is
// exactly "default" when it is built (read once, at that moment). Concurrent
// first callers block until the one building the pool is done; all get the
// same pool. The two slots never wait for each other. Any thread.
ScanPool& scan_pool(bool foreground);

// Test hook: from now on both slots are built afresh on their next use with
// `workers` workers (0: one per logical processor), reading KESTU_SCAN_QOS
// again. Pools handed out earlier stay valid. Not for use while a walk runs.
void reset_scan_pools_for_testing(int workers);

}  // namespace kestu::scanner
