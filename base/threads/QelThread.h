#pragma once
// TCThread, the program's thread base class, and tQelThread, the worker thread that sleeps on its own queues
// and on its thread's window messages and hands each queued message to a virtual handler on the thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "platform/Thread.h"
#include "platform/Waitables.h"
#include "platform/ThreadSafety.h"

namespace base {

// A thread object. Created suspended or not: the creator calls AfterConstruction() once the object is fully
// built, which starts it unless it was created suspended; Resume() starts a suspended one. Destroying it
// terminates it and waits for it (running messages sent to the destroying thread's windows meanwhile); a
// thread never started is not run at all, and one destroyed on its own thread is not waited for.
// A descendant whose Execute uses its own members calls Stop() in its destructor.
class TCThread : public tCObject, public platform::Thread {
 public:
  explicit TCThread(bool CreateSuspended);
  ~TCThread() override;

  virtual void AfterConstruction();
  bool Resume() { return Start(); }
  bool CreatedSuspended() const { return createSuspended_; }
  // Waits for the end of the thread; false on time-out or when called on the thread itself.
  bool WaitFor(uint32_t TimeoutMs = platform::INFINITE) { return Join(TimeoutMs); }

 private:
  bool createSuspended_;
};

// A binary message block: a 24-byte header whose fifth 32-bit word (bytes 16..19) holds the data length,
// then the data. The other header words belong to whoever posts the block.
using TQelBlock = std::vector<uint8_t>;
constexpr size_t kQelBlockHeaderSize = 24;
// A block with a zeroed header, the length filled in, and a copy of the data.
TQelBlock MakeQelBlock(const void* Data, uint32_t Length);
// The data length a block's header gives.
uint32_t QelBlockLength(const TQelBlock& Block);

class tQelThread : public TCThread {
 public:
  static constexpr int kMaxHandles = 10;

  explicit tQelThread(bool CreateSuspended);
  ~tQelThread() override;

  // Also sets the wake event, so that a waiting cycle ends at once.
  void Terminate() override;

  // Names the text lock "<class name>.StrMsg", then starts as TCThread does.
  void AfterConstruction() override;
  const tQelCriticalSection& StringLock() const { return stringLock_; }

  // Any thread: queue a text with an object pointer (neither read nor freed by this class) for
  // HandleStringMessage on the worker thread.
  virtual void PostStringMessage(std::string Text, void* Obj = nullptr);
  // Any thread: drop every queued text; the attached objects are not freed.
  virtual void ClearStringMessages();
  // Any thread: queue a binary block for HandleBinaryMessage. Throws when the block is shorter than its header
  // or its header's length does not match its size.
  void PostBinaryMessage(TQelBlock Block);

  // One wait cycle; only on the worker thread (raises "<class name>.ThreadProcessEvents can not be called
  // from a different thread!" elsewhere).
  virtual void ThreadProcessEvents();
  // An alert sound: nothing on this platform.
  virtual void Alert() {}

  platform::HANDLE WakeEvent() const { return Handles[2]; }
  // Texts and blocks posted and not yet taken by a wait cycle.
  int64_t PendingSignals() const { return pending_.load(std::memory_order_acquire); }

 protected:
  void Execute() override;
  virtual void HandleStringMessage(const std::string& Text, void* Obj);
  virtual void HandleBinaryMessage(TQelBlock& Block);
  // The wait's result: HandleCount for window messages, 0 for a text, 1 for a block; the base class ignores
  // the rest (time-out, the wake event, a descendant's own handles).
  virtual void HandleWaitResult(uint32_t Result);

  // The wait list: [0] text semaphore, [1] block semaphore, [2] wake event (auto-reset); a descendant may
  // append its own handles and raise HandleCount.
  platform::HANDLE Handles[kMaxHandles] = {};
  uint32_t HandleCount = 3;
  // The wait ends on work (a post, a window message) or the stop, never on a clock unless a descendant asks.
  uint32_t WaitTimeout = platform::INFINITE;

 private:
  void CountPost();

  tQelCriticalSection stringLock_;
  std::deque<std::pair<std::string, void*>> stringQueue_ TS_GUARDED_BY(stringLock_);
  platform::Mutex binaryLock_;
  std::deque<TQelBlock> binaryQueue_ TS_GUARDED_BY(binaryLock_);
  std::atomic<int64_t> pending_{0};
  std::atomic<bool> warnedPending_{false};
};

}  // namespace base
