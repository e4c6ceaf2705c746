#pragma once

#include <mutex>
#include <utility>

namespace kestu::core {

// A value that can only be reached under its own lock:
//
//   Guarded<std::vector<int>> list;
//   list.with_locked([&](auto& v) { v.push_back(1); });
//
// The lambda runs with the lock held and must not touch the file system, run a
// tool or take another lock. Any thread.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) with_locked(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with_locked(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  // A copy of the value, taken under the lock.
  T snapshot() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Replaces the value under the lock.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kestu::core
