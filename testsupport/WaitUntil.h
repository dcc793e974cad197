#pragma once
// Waiting on a condition with a deadline, never a blind sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls `condition` until it holds or `deadline` has passed. Returns the last result.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(5),
                      std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(step);
  }
}

}  // namespace testsupport
