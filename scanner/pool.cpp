#include "scanner/pool.h"

#include "core/fatal.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

namespace kestu::scanner {

namespace {

constexpr std::size_t worker_stack_bytes = 4 * 1024 * 1024;

// The pool library's process-wide settings, made before the first pool: 4 MiB
// worker stacks, and room for one worker per logical processor in every pool
// (the library's own default keeps one processor for a calling thread, but the
// callers of a scanner pool only wait).
void configure_pool_library() {
  static const bool done = [] {
    static tbb::global_control stack(tbb::global_control::thread_stack_size, worker_stack_bytes);
    static tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                           static_cast<std::size_t>(tbb::info::default_concurrency()) + 1);
    return true;
  }();
  (void)done;
}

// The pool the calling thread currently works for, if any.
thread_local const ScanPool* current_pool = nullptr;

}  // namespace

struct ScanPool::Impl {
  // Names a worker and sets its class each time it joins the arena; the
  // library's workers are shared by all arenas, so a worker leaving goes back
  // to the default class and a neutral name.
  class Observer : public tbb::task_scheduler_observer {
   public:
    Observer(tbb::task_arena& arena, const ScanPool*& owner, std::string prefix, bool utility)
        : tbb::task_scheduler_observer(arena), owner_(owner), prefix_(std::move(prefix)), utility_(utility) {}

    void on_scheduler_entry(bool) override {
      current_pool = owner_;
      platform::set_current_thread_name(fmt::format("{}-{}", prefix_, tbb::this_task_arena::current_thread_index()));
      (void)platform::set_current_thread_priority(utility_ ? platform::PriorityClass::utility
                                                           : platform::PriorityClass::default_class);
    }
    void on_scheduler_exit(bool) override {
      current_pool = nullptr;
      if (utility_) (void)platform::set_current_thread_priority(platform::PriorityClass::default_class);
      platform::set_current_thread_name("kestu-idle");
    }

   private:
    const ScanPool*& owner_;
    std::string prefix_;
    bool utility_;
  };

  Impl(std::string prefix_, bool utility_, int workers)
      : prefix(std::move(prefix_)),
        utility(utility_),
        arena(workers > 0 ? workers : tbb::info::default_concurrency(), 0),
        observer(arena, owner, prefix, utility) {
    arena.initialize();
    observer.observe(true);
  }
  ~Impl() { observer.observe(false); }

  std::string prefix;
  bool utility;
  const ScanPool* owner = nullptr;
  tbb::task_arena arena;
  Observer observer;
};

ScanPool::ScanPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
ScanPool::~ScanPool() = default;

void ScanPool::run(const std::function<void()>& job) {
  if (current_pool == this) {
    job();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  impl_->arena.enqueue([&job, &done] {
    try {
      job();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

const std::string& ScanPool::prefix() const { return impl_->prefix; }
bool ScanPool::utility() const { return impl_->utility; }
int ScanPool::concurrency() const { return impl_->arena.max_concurrency(); }

std::unique_ptr<ScanPool> build_scan_pool(const std::string& prefix, bool utility, int workers,
                                          std::string_view failure) {
  try {
    configure_pool_library();
    return std::unique_ptr<ScanPool>(new ScanPool(std::make_unique<ScanPool::Impl>(prefix, utility, workers)));
  } catch (const std::exception& e) {
    core::fatal(fmt::format("{} {}", failure, e.what()));
  }
}

namespace {

struct Slots {
  std::mutex mutex;
  int workers = 0;
  ScanPool* foreground = nullptr;
  ScanPool* background = nullptr;
  std::once_flag* foreground_once = nullptr;
  std::once_flag* background_once = nullptr;
  // Every pool ever built; pools are never torn down.
  std::vector<std::unique_ptr<ScanPool>> built;
  std::vector<std::unique_ptr<std::once_flag>> flags;
};

Slots& slots() {
  static Slots* s = [] {
    auto* made = new Slots;
    made->flags.push_back(std::make_unique<std::once_flag>());
    made->flags.push_back(std::make_unique<std::once_flag>());
    made->foreground_once = made->flags[0].get();
    made->background_once = made->flags[1].get();
    return made;
  }();
  return *s;
}

bool background_utility_from_env() {
  const char* value = std::getenv("KESTU_SCAN_QOS");
  return !(value != nullptr && std::strcmp(value, "default") == 0);
}

}  // namespace

ScanPool& scan_pool(bool foreground) {
  Slots& s = slots();
  std::once_flag* once;
  int workers;
  {
    std::lock_guard lock(s.mutex);
    once = foreground ? s.foreground_once : s.background_once;
    workers = s.workers;
  }
  // Building happens outside the slots' lock, so building one slot never waits
  // for the other; call_once makes concurrent first callers wait for the builder.
  std::call_once(*once, [&] {
    auto pool = foreground ? build_scan_pool("kestu-scan", false, workers)
                           : build_scan_pool("kestu-scan-bg", background_utility_from_env(), workers);
    std::lock_guard lock(s.mutex);
    (foreground ? s.foreground : s.background) = pool.get();
    s.built.push_back(std::move(pool));
  });
  std::lock_guard lock(s.mutex);
  ScanPool* pool = foreground ? s.foreground : s.background;
  if (pool == nullptr) core::fatal("scanner thread pool slot empty after building");
  return *pool;
}

void reset_scan_pools_for_testing(int workers) {
  Slots& s = slots();
  std::lock_guard lock(s.mutex);
  s.workers = workers;
  s.foreground = nullptr;
  s.background = nullptr;
  s.flags.push_back(std::make_unique<std::once_flag>());
  s.foreground_once = s.flags.back().get();
  s.flags.push_back(std::make_unique<std::once_flag>());
  s.background_once = s.flags.back().get();
}

}  // namespace kestu::scanner
