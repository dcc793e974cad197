#pragma once
// The per-thread message queue behind Messages.h: an inbox of calls sent from other threads, a FIFO of posted
// messages, a quit flag and the timers of the thread's windows. Two level-triggered eventfds tell whether sent or
// posted input waits; a third wakes this thread when a call it sent has been answered.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Messages.h"
#include "platform/ThreadSafety.h"
#include "platform/messages/HandleTable.h"

namespace platform::messages {

using SteadyClock = std::chrono::steady_clock;
constexpr size_t MAXIMUM_WAIT_OBJECTS_COUNT = 64;

class Queue;

struct Window {
  std::shared_ptr<Queue> owner;
  std::shared_ptr<const WindowProc> proc;
};

// One cross-thread send. Completed exactly once: by the owner (result or ReplyMessage), or with 0 when the window
// or the owner's queue goes away first.
struct SentItem {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<Queue> sender;
  std::atomic<bool> claimed{false};
  std::atomic<bool> done{false};
  LRESULT result = 0;
  bool ran = false;  // the procedure ran (or replied); false when the window or its thread went away

  bool complete(LRESULT value, bool byProcedure);  // false when it was already completed
  bool isDone() const { return done.load(std::memory_order_acquire); }
};

struct Timer {
  HWND hwnd;
  uintptr_t id;
  uint32_t periodMs;
  SteadyClock::time_point due;
};

class Queue {
 public:
  explicit Queue(uint32_t threadId);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  uint32_t threadId() const { return threadId_; }
  int sentFd() const { return sentFd_; }
  int postedFd() const { return postedFd_; }
  int replyFd() const { return replyFd_; }

  // Any thread. False when the queue's thread has ended.
  bool pushSent(std::shared_ptr<SentItem> item);
  bool pushPosted(const MSG& msg);
  void wakeReply();

  // The owner thread.
  std::shared_ptr<SentItem> popSent();
  bool hasSent();
  bool hasPosted();
  size_t postedCount();
  void setQuit(int exitCode);
  // Takes (or looks at) the first posted message that passes the filter, then a pending quit.
  bool takePosted(MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove);
  void dropPostedFor(HWND hwnd);
  std::vector<std::shared_ptr<SentItem>> takeSentFor(HWND hwnd);
  // Marks the queue gone and hands back the sends still waiting.
  std::vector<std::shared_ptr<SentItem>> close();
  void drainReply();

  // Timers: the owner thread's alone, the thread the queue was made on (currentQueue() gives it). A function that
  // touches them states so with ownerRole.assertOwner().
  platform::ThreadRole ownerRole;
  std::vector<Timer> timers TS_GUARDED_BY(ownerRole);
  std::function<void()> timerObserver TS_GUARDED_BY(ownerRole);
  void timersChanged() TS_REQUIRES(ownerRole);
  // The due timer that passes the filter and is earliest, or null.
  Timer* dueTimer(SteadyClock::time_point now, HWND filter, UINT filterMin, UINT filterMax) TS_REQUIRES(ownerRole);
  // Milliseconds (rounded up) until the next timer is due, 0 when one is due, -1 without timers. Timers due
  // within kTimersTogether of the first are waited for with it.
  static constexpr std::chrono::milliseconds kTimersTogether{2};
  int64_t msToNextTimer(SteadyClock::time_point now) const TS_REQUIRES(ownerRole);

 private:
  void setLevel(int fd, bool on);

  const uint32_t threadId_;
  int sentFd_ = -1;
  int postedFd_ = -1;
  int replyFd_ = -1;
  platform::Mutex mutex_;
  std::deque<std::shared_ptr<SentItem>> inbox_ TS_GUARDED_BY(mutex_);
  std::deque<MSG> posted_ TS_GUARDED_BY(mutex_);
  bool quitPending_ TS_GUARDED_BY(mutex_) = false;
  int quitCode_ TS_GUARDED_BY(mutex_) = 0;
  bool alive_ TS_GUARDED_BY(mutex_) = true;
};

HandleTable<Window>& windowTable();
inline uintptr_t handleValue(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// The calling thread's queue, or null when it has none.
Queue* currentQueue();
std::shared_ptr<Queue> ensureCurrentQueue();
// Tears the calling thread's queue down now: pending sends complete with 0, posted messages are dropped, its
// windows stop being windows. Runs by itself when the thread ends.
void releaseCurrentQueue();
std::shared_ptr<Queue> queueOfThread(uint32_t threadId);

// Calls a window procedure inside the error guard.
LRESULT callProc(const WindowProc& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs every call waiting in the queue's inbox, in order (owner thread). True when it ran any.
bool runSentItems(Queue& queue);
// The item the calling thread is running for another thread, or null.
SentItem* currentSentItem();

// Objects of one wait plus the queue's descriptors.
constexpr size_t MAXIMUM_POLL = MAXIMUM_WAIT_OBJECTS_COUNT + 3;

// poll() on the descriptors for up to timeoutMs (-1: no limit), retried on EINTR.
void pollFds(const int* fds, size_t count, int timeoutMs);
int remainingMs(SteadyClock::time_point deadline, bool infinite);

}  // namespace platform::messages
