// The run-time side of the lock contracts: in Debug builds a recursive lock knows whether the calling thread holds
// it, and a thread role whether the calling thread is its owner.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ThreadSafety.h"

namespace {

using platform::RecursiveMutex;
using platform::ThreadRole;

#ifdef NDEBUG
#define SKIP_WITHOUT_CHECKS() GTEST_SKIP() << "the checks are compiled in Debug builds only"
#else
#define SKIP_WITHOUT_CHECKS()
#endif

// Takes and releases the lock as often as asked and returns with it in whatever state that leaves, which is what
// the analysis is there to refuse, so it does not look here.
void lockAndUnlock(RecursiveMutex& m, int locks, int unlocks) TS_NO_ANALYSIS {
  for (int i = 0; i < locks; ++i) m.lock();
  for (int i = 0; i < unlocks; ++i) m.unlock();
}

TEST(RecursiveMutexAssertHeld, FollowsTheOutermostLockOfTheCallingThread) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int locks, unlocks;
    bool held;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, true}, {2, 1, true}, {2, 2, false}, {3, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.locks) + " locks, " + std::to_string(c.unlocks) + " unlocks");
    if (c.held) {
      RecursiveMutex m;
      lockAndUnlock(m, c.locks, c.unlocks);
      m.assertHeld();
      lockAndUnlock(m, 0, c.locks - c.unlocks);
    } else {
      EXPECT_DEATH(
          {
            RecursiveMutex m;
            lockAndUnlock(m, c.locks, c.unlocks);
            m.assertHeld();
          },
          "");
    }
  }
  // Released in full and taken again, by try_lock this time.
  RecursiveMutex m;
  lockAndUnlock(m, 1, 1);
  ASSERT_TRUE(m.try_lock());
  m.assertHeld();
  m.unlock();
}

// Held by another thread is not held by this one: the lock notes its holder.
TEST(RecursiveMutexAssertHeld, LockOfAnotherThreadDoesNotCount) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RecursiveMutex m;
        std::thread([&] { lockAndUnlock(m, 1, 0); }).join();  // stays locked by a thread that has ended
        m.assertHeld();
      },
      "");
}

TEST(ThreadRoleAssertOwner, OnlyTheThreadThatMadeItIsTheOwner) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadRole role;
  role.assertOwner();
  EXPECT_DEATH(std::thread([&] { role.assertOwner(); }).join(), "");
}

}  // namespace
