#pragma once
// Waiting on a condition with a deadline, never a blind sleep.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

// Runs `operation` on a thread of its own and tells whether it ended within `deadline`: for an operation that may
// block for good (on a lock left held). One that stays blocked is left to the process's end, with what its closure
// holds alive.
template <typename Operation>
bool endsOnAnotherThread(Operation operation, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([operation, done]() mutable {
    operation();
    done->set_value();
  }).detach();
  return ended.wait_for(deadline) == std::future_status::ready;
}

}  // namespace testsupport
