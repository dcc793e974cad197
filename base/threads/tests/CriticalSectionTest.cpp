/*
 * Tests re-entry, refusal, time-outs and hand-over of the lock. Holder supplies the second thread
 * that the contention cases need, and its promises fix the order of steps without sleeps.
 */
#include "base/threads/QelCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace base;

// Holds the lock on its own thread until told to let go.
class Holder {
 public:
  // Returns only once the thread has the lock, so a test can count on contention from its next
  // line.
  explicit Holder(tQelCriticalSection& lock)
      : thread_([this, &lock] {
          lock.Enter(0);
          held_.set_value();
          release_.get_future().wait();
          lock.Leave();
        }) {
    held_.get_future().wait();
  }
  ~Holder() {
    Release();
    thread_.join();
  }
  void Release() {
    // A promise throws if set twice, and the destructor calls this again after a test's own
    // Release.
    if (!released_.exchange(true)) release_.set_value();
  }

 private:
  // Declared before thread_, because the thread uses them as soon as it starts.
  std::promise<void> held_, release_;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

TEST(QelCriticalSection, KeepsItsNameAndIsReentrantForTheHolder) {
  tQelCriticalSection lock("TWorker.StrMsg");
  EXPECT_EQ(lock.Name(), "TWorker.StrMsg");
  EXPECT_TRUE(lock.Enter(0));
  EXPECT_TRUE(lock.Enter(50));
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_TRUE(lock.Leave());
  // Two entries need two leaves; after the first, the depth is 1 and the lock is still held.
  EXPECT_TRUE(lock.HeldByCurrentThread());
  EXPECT_TRUE(lock.Leave());
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_FALSE(lock.Leave());
}

TEST(QelCriticalSection, EnterWithTimeOutFailsWhileAnotherThreadHoldsIt) {
  tQelCriticalSection lock;
  Holder holder(lock);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.Enter(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(lock.Leave());  // not ours: refused, the holder keeps it
  EXPECT_FALSE(lock.Enter(1));
}

TEST(QelCriticalSection, EnterSucceedsWhenTheHolderLeavesInTime) {
  tQelCriticalSection lock;
  Holder holder(lock);
  auto waiter = std::async(std::launch::async, [&] {
    bool entered = lock.Enter(60000);
    if (entered) lock.Leave();
    return entered;
  });
  // The result is true whether the waiter reaches Enter before or after this.
  holder.Release();
  EXPECT_TRUE(waiter.get());
}

TEST(QelCriticalSection, EnterWithoutTimeOutWaitsForTheHolder) {
  tQelCriticalSection lock;
  Holder holder(lock);
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    entered = lock.Enter(0);
    lock.Leave();
  });
  // Holds even if the waiter has not run yet, since the holder has not let go.
  EXPECT_FALSE(entered.load());
  holder.Release();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
