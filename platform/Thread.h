#pragma once
// A thread that is created suspended, has a terminate flag, and whose Join keeps the joining thread responsive:
// while it waits, messages sent to the joiner's windows are run (a worker blocked in a send to the joiner's window
// can finish). The thread owns a message queue from its start, so PostThreadMessage reaches it at once.
//
// Subclasses override Execute, or pass a body. A subclass must call Stop() in its own destructor: the base
// destructor runs after the subclass's members are gone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Export.h"
#include "platform/Messages.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace platform {

class PLATFORM_API Thread {
 public:
  using Body = std::function<void(Thread&)>;

  // Created suspended: nothing runs until Start().
  explicit Thread(Body body = {});
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a suspended thread; when it returns, ThreadId() and the thread's queue exist. False when already started.
  bool Start();
  // Sets the terminate flag. Subclasses that wait on something of their own override it to wake that wait too
  // (calling this one).
  virtual void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  // Waits until the thread has ended, running messages sent to the calling thread's windows meanwhile. True when it
  // has ended (a thread never started counts as ended); false on time-out or when a thread joins itself.
  bool Join(uint32_t timeoutMs = INFINITE);
  // Terminate, then Join.
  void Stop();

  bool Started() const { return started_; }
  bool Finished() const { return end_->finished.load(std::memory_order_acquire); }
  uint32_t ThreadId() const { return threadId_.load(std::memory_order_acquire); }
  // A manual-reset event, signalled once Execute has returned and the thread's queue is gone.
  HANDLE Handle() const { return end_->event; }
  // The text of an exception that ended Execute, empty when none did.
  std::string FatalError() const;

 protected:
  virtual void Execute();

 private:
  // What the thread touches after Execute returns. Shared with the running thread, so that an object destroyed
  // from its own body (which then is not waited for) leaves the end of the run nothing freed to write to.
  struct EndState {
    EndState();
    ~EndState();
    std::atomic<bool> finished{false};
    HANDLE event;
    platform::Mutex errorLock;
    std::string fatalError TS_GUARDED_BY(errorLock);
  };
  void Run(const std::shared_ptr<EndState>& end);

  Body body_;
  std::atomic<bool> terminated_{false};
  std::atomic<uint32_t> threadId_{0};
  bool started_ = false;
  std::shared_ptr<EndState> end_;
  std::thread thread_;
  platform::Mutex joinLock_;
};

}  // namespace platform
