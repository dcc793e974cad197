#pragma once
// A load of this process's own, for tests that need the process to look busy to a monitor of its processor usage
// (its processor time over a stretch of the clock, as top shows it). One spinning thread makes a process busy on an
// idle machine; on a busy one the other programs hold each thread to a share of a processor that they decide,
// often well below what the monitor calls busy. So the load grows while the condition the test waits for has not
// come: another spinning thread every `step`, up to a few per processor, until the process's own share of the
// machine is high whatever else runs. Header-only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "testsupport/WaitUntil.h"

namespace testsupport {

class BusyProcess {
 public:
  // Starts with one spinning thread.
  BusyProcess() { Add(); }
  ~BusyProcess() { Stop(); }
  BusyProcess(const BusyProcess&) = delete;
  BusyProcess& operator=(const BusyProcess&) = delete;

  // Waits until `condition` holds or `deadline` has passed, adding a spinning thread every `step` meanwhile (at most
  // four per processor); the condition's value at the end.
  bool GrowUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                 std::chrono::milliseconds step = std::chrono::milliseconds(500)) {
    const size_t limit = 4 * std::max(1u, std::thread::hardware_concurrency());
    auto grown = std::chrono::steady_clock::now();
    return waitUntil(
        [&] {
          if (condition()) return true;
          if (std::chrono::steady_clock::now() - grown >= step && threads_.size() < limit) {
            Add();
            grown = std::chrono::steady_clock::now();
          }
          return false;
        },
        deadline);
  }
  // Stops and joins every spinning thread: the process is idle again.
  void Stop() {
    spin_ = false;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  size_t Threads() const { return threads_.size(); }

 private:
  void Add() {
    spin_ = true;
    threads_.emplace_back([this] {
      while (spin_.load(std::memory_order_relaxed)) {
      }
    });
  }

  std::atomic<bool> spin_{true};
  std::vector<std::thread> threads_;
};

}  // namespace testsupport
