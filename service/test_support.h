// Test support for the scan service: golden files beside the tests, channels
// that record or fail, and a service on a temporary data folder with fixed
// clocks and disk facts.
#pragma once

#include "service/scan_engines.h"
#include "service/service.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestu::service::test {

// The bytes of service/testdata/<name>; empty when missing.
inline std::string golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "testdata" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A batch channel that keeps every message it is given.
class RecordingChannel : public BatchChannel {
 public:
  explicit RecordingChannel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  bool send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    return true;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::uint32_t id_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A channel whose page is gone: every delivery fails.
class FailingChannel : public BatchChannel {
 public:
  explicit FailingChannel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  bool send(std::string) override { return false; }

 private:
  std::uint32_t id_;
};

// Fixed seams: the wall clock at `wall_ms`, a monotonic clock standing still
// at a fixed instant (tests move it through `mono`), the disk facts given, and
// the real engines with no tool folders (tests that scan give their own).
struct FakeWorld {
  std::uint64_t wall_ms = 1'700'000'000'000;
  std::chrono::steady_clock::time_point mono{std::chrono::seconds(1000)};
  std::chrono::steady_clock::time_point program_start{std::chrono::seconds(990)};
  DiskInfo disk{.name = "Macintosh HD", .totalBytes = 500'000'000'000, .usedBytes = 100'000'000'000};
};
inline ServiceSeams fake_seams(std::shared_ptr<FakeWorld> world) {
  return ServiceSeams{.wall_ms = [world] { return world->wall_ms; },
                      .monotonic = [world] { return world->mono; },
                      .disk_info = [world] { return world->disk; },
                      .program_start = world->program_start,
                      .engines = real_scan_engines(ToolFolders::none)};
}

}  // namespace kestu::service::test
