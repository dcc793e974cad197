#pragma once
// Lock contracts the compiler checks: clang's thread-safety analysis (-Wthread-safety) reads these annotations;
// other compilers see nothing. A member marked TS_GUARDED_BY(m) may be touched only while m is held, a function
// marked TS_REQUIRES(m) only be called with m held, TS_EXCLUDES(m) only without it.
//
// std::mutex carries no annotations in the standard library we build with, so the locks that state contracts are
// the wrappers below: Mutex, RecursiveMutex and SharedMutex, held for a scope by Lock (or UniqueLock where a
// condition variable waits or the scope lets the lock go for a while, SharedLock for a reader). The wrappers add
// nothing at run time, but for RecursiveMutex's note of its holder in Debug builds.
// ThreadRole states that something belongs to one thread rather than to a lock.
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#if defined(__clang__)
#define TS_ATTRIBUTE(x) __attribute__((x))
#else
#define TS_ATTRIBUTE(x)
#endif

#define TS_CAPABILITY(name) TS_ATTRIBUTE(capability(name))
#define TS_SCOPED_CAPABILITY TS_ATTRIBUTE(scoped_lockable)
#define TS_GUARDED_BY(x) TS_ATTRIBUTE(guarded_by(x))
#define TS_PT_GUARDED_BY(x) TS_ATTRIBUTE(pt_guarded_by(x))
#define TS_REQUIRES(...) TS_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TS_EXCLUDES(...) TS_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TS_REQUIRES_SHARED(...) TS_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define TS_ACQUIRE(...) TS_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TS_ACQUIRE_SHARED(...) TS_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define TS_RELEASE(...) TS_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TS_RELEASE_SHARED(...) TS_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define TS_RELEASE_GENERIC(...) TS_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TS_TRY_ACQUIRE(...) TS_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TS_ASSERT_CAPABILITY(x) TS_ATTRIBUTE(assert_capability(x))
#define TS_RETURN_CAPABILITY(x) TS_ATTRIBUTE(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why beside it.
#define TS_NO_ANALYSIS TS_ATTRIBUTE(no_thread_safety_analysis)

namespace platform {

class TS_CAPABILITY("mutex") Mutex {
 public:
  void lock() TS_ACQUIRE() { m_.lock(); }
  void unlock() TS_RELEASE() { m_.unlock(); }
  bool try_lock() TS_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Tells the analysis that the caller holds the lock where it cannot see it (a callback from inside a locked
  // section); checks nothing at run time.
  void assertHeld() const TS_ASSERT_CAPABILITY(this) {}
  // The lock itself, for std::condition_variable (through UniqueLock).
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

class TS_CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() TS_ACQUIRE() {
    m_.lock();
    noteLocked();
  }
  void unlock() TS_RELEASE() {
    noteUnlocking();
    m_.unlock();
  }
  bool try_lock() TS_TRY_ACQUIRE(true) {
    if (!m_.try_lock()) return false;
    noteLocked();
    return true;
  }
  // Tells the analysis that the caller holds the lock where it cannot see it (a function entered from code the
  // analysis does not follow); in Debug builds it checks that the calling thread holds it.
  void assertHeld() const TS_ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
#endif
  }

 private:
#ifndef NDEBUG
  // Only the holder writes these; another thread reading owner_ never finds its own id there.
  void noteLocked() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void noteUnlocking() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
#else
  void noteLocked() {}
  void noteUnlocking() {}
#endif
  std::recursive_mutex m_;
};

// Many readers or one writer: Lock (or lock()) for writing, SharedLock (or lock_shared()) for reading. Members it
// guards may be read under either and written only under the exclusive hold.
class TS_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() TS_ACQUIRE() { m_.lock(); }
  void unlock() TS_RELEASE() { m_.unlock(); }
  void lock_shared() TS_ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() TS_RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds a SharedMutex for reading for a scope.
class TS_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& m) TS_ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~SharedLock() TS_RELEASE() { m_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& m_;
};

// A role rather than a lock: what one thread alone may touch (its owner: the thread that made the object). Members
// marked TS_GUARDED_BY(role) are touched only in functions that require the role or state it with assertOwner(),
// which in Debug builds checks that the calling thread is the owner.
class TS_CAPABILITY("role") ThreadRole {
 public:
  ThreadRole() : owner_(std::this_thread::get_id()) {}
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

  void assertOwner() const TS_ASSERT_CAPABILITY(this) { assert(onOwner()); }

 private:
  bool onOwner() const { return std::this_thread::get_id() == owner_; }
  const std::thread::id owner_;
};

// Holds a lock for a scope.
template <typename M>
class TS_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(M& m) TS_ACQUIRE(m) : m_(m) { m_.lock(); }
  // Takes over a lock the caller already holds (after a successful try_lock()).
  Lock(M& m, std::adopt_lock_t) TS_REQUIRES(m) : m_(m) {}
  ~Lock() TS_RELEASE() { m_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  M& m_;
};
template <typename M>
Lock(M&) -> Lock<M>;

// Holds a Mutex for a scope, and lets a condition variable release and retake it while it waits. The analysis
// sees the lock held throughout a wait, which is what the code around the wait may assume. unlock() and lock() let
// it go and take it again inside the scope (the analysis follows both); the destructor releases it only if held.
// The analysis checks a lambda on its own, where it sees no lock held, so a wait's condition is either a loop
// around wait() in the locked scope or a lambda marked TS_REQUIRES(the lock), which the waits below call with it held.
class TS_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) TS_ACQUIRE(m) : lock_(m.native()) {}
  ~UniqueLock() TS_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() TS_ACQUIRE() { lock_.lock(); }
  void unlock() TS_RELEASE() { lock_.unlock(); }

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename TimePoint>
  std::cv_status wait_until(std::condition_variable& cv, const TimePoint& until) {
    return cv.wait_until(lock_, until);
  }
  template <typename Duration>
  std::cv_status wait_for(std::condition_variable& cv, const Duration& d) {
    return cv.wait_for(lock_, d);
  }
  // With a condition: returns once it holds (true) or the time is up (false: the condition still fails).
  // TS_NO_ANALYSIS: the condition runs with the lock held, which the analysis cannot see through the standard wait.
  template <typename Predicate>
  void wait(std::condition_variable& cv, Predicate ready) TS_NO_ANALYSIS {
    cv.wait(lock_, ready);
  }
  template <typename TimePoint, typename Predicate>
  bool wait_until(std::condition_variable& cv, const TimePoint& until, Predicate ready) TS_NO_ANALYSIS {
    return cv.wait_until(lock_, until, ready);
  }
  template <typename Duration, typename Predicate>
  bool wait_for(std::condition_variable& cv, const Duration& d, Predicate ready) TS_NO_ANALYSIS {
    return cv.wait_for(lock_, d, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
