#pragma once
// Lock contracts the compiler checks: clang's thread-safety analysis (-Wthread-safety) reads these annotations;
// other compilers see nothing. A member marked TS_GUARDED_BY(m) may be touched only while m is held, a function
// marked TS_REQUIRES(m) only be called with m held, TS_EXCLUDES(m) only without it.
//
// std::mutex carries no annotations in the standard library we build with, so the locks that state contracts are
// the wrappers below: Mutex and RecursiveMutex, held for a scope by Lock (or UniqueLock where a condition variable
// waits). The wrappers add nothing at run time.
#include <condition_variable>
#include <mutex>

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
#define TS_ACQUIRE(...) TS_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TS_RELEASE(...) TS_ATTRIBUTE(release_capability(__VA_ARGS__))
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
  void lock() TS_ACQUIRE() { m_.lock(); }
  void unlock() TS_RELEASE() { m_.unlock(); }
  bool try_lock() TS_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a lock for a scope.
template <typename M>
class TS_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(M& m) TS_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Lock() TS_RELEASE() { m_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  M& m_;
};
template <typename M>
Lock(M&) -> Lock<M>;

// Holds a Mutex for a scope, and lets a condition variable release and retake it while it waits. The analysis
// sees the lock held throughout, which is what the code around the wait may assume.
class TS_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) TS_ACQUIRE(m) : lock_(m.native()) {}
  ~UniqueLock() TS_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename TimePoint>
  std::cv_status wait_until(std::condition_variable& cv, const TimePoint& until) {
    return cv.wait_until(lock_, until);
  }
  template <typename Duration>
  std::cv_status wait_for(std::condition_variable& cv, const Duration& d) {
    return cv.wait_for(lock_, d);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
