/*
 * Gives each thread a message queue whose readiness can be polled through eventfds: one for sent
 * items, one for posted messages and a pending quit, one for replies. Other threads push under the
 * queue's mutex, and the owning thread takes entries out and runs window procedures. A sent item
 * travels from pushSent through runSentItems to SentItem::complete, which publishes the result and
 * wakes the sender. ensureCurrentQueue creates and registers the thread's queue on first use, and
 * releaseCurrentQueue closes it at thread end, completing what is still waiting so that senders
 * get an answer.
 */
#include "platform/messages/Queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace platform::messages {

namespace {

int makeEventFd() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    std::perror("quillet: eventfd");
    std::terminate();  // without descriptors the layer cannot work at all
  }
  return fd;
}

// Adds one to the eventfd's counter, which keeps the descriptor readable until it is read. Only an
// interrupted write is retried.
void signalFd(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read resets the whole counter, however many signals came before. The descriptor is
// non-blocking, so clearing one that is already clear returns at once.
void clearFd(int fd) {
  uint64_t value;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// A null filter accepts every window, and a range of 0 to 0 accepts every message. Otherwise both
// ends are included: 0x100 to 0x108 accepts 0x108 but not 0x109.
bool passes(const MSG& msg, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter && msg.hwnd != filter) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

// Holds weak pointers, so being listed here does not keep a queue alive after its thread has let
// go of it.
struct ThreadTable {
  platform::Mutex mutex;
  std::unordered_map<uint32_t, std::weak_ptr<Queue>> queues TS_GUARDED_BY(mutex);
};

ThreadTable& threadTable() {
  static auto* table = new ThreadTable;  // never destroyed: threads may end after static destruction began
  return *table;
}

struct CurrentQueueHolder {
  std::shared_ptr<Queue> queue;
  ~CurrentQueueHolder() { releaseCurrentQueue(); }
};

thread_local CurrentQueueHolder currentHolder;
// A stack, because a window procedure may itself run further sent items before it returns; the
// innermost is at the back.
thread_local std::vector<SentItem*> runningSent;

}  // namespace

// The first caller to claim the item wins, and a later one gets false and changes nothing. The
// result is written before the release store to done, so a thread that sees done with acquire
// ordering also sees result and ran. The sender is woken last, when the answer is already there.
bool SentItem::complete(LRESULT value, bool byProcedure) {
  bool expected = false;
  if (!claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  result = value;
  ran = byProcedure;
  done.store(true, std::memory_order_release);
  if (sender) sender->wakeReply();
  return true;
}

Queue::Queue(uint32_t threadId)
    : threadId_(threadId), sentFd_(makeEventFd()), postedFd_(makeEventFd()), replyFd_(makeEventFd()) {}

Queue::~Queue() {
  ::close(sentFd_);
  ::close(postedFd_);
  ::close(replyFd_);
}

void Queue::setLevel(int fd, bool on) {
  if (on)
    signalFd(fd);
  else
    clearFd(fd);
}

// The descriptor is signalled when the inbox goes from empty to filled, under the same lock as the
// push, so its level and the inbox cannot disagree. False means the queue is closed and the item
// was not taken.
bool Queue::pushSent(std::shared_ptr<SentItem> item) {
  platform::Lock lock(mutex_);
  if (!alive_) return false;
  if (inbox_.empty()) setLevel(sentFd_, true);
  inbox_.push_back(std::move(item));
  return true;
}

bool Queue::pushPosted(const MSG& msg) {
  platform::Lock lock(mutex_);
  if (!alive_) return false;
  if (posted_.empty() && !quitPending_) setLevel(postedFd_, true);
  posted_.push_back(msg);
  return true;
}

void Queue::wakeReply() { signalFd(replyFd_); }
void Queue::drainReply() { clearFd(replyFd_); }

std::shared_ptr<SentItem> Queue::popSent() {
  platform::Lock lock(mutex_);
  if (inbox_.empty()) return nullptr;
  auto item = std::move(inbox_.front());
  inbox_.pop_front();
  if (inbox_.empty()) setLevel(sentFd_, false);
  return item;
}

bool Queue::hasSent() {
  platform::Lock lock(mutex_);
  return !inbox_.empty();
}

bool Queue::hasPosted() {
  platform::Lock lock(mutex_);
  return !posted_.empty() || quitPending_;
}

size_t Queue::postedCount() {
  platform::Lock lock(mutex_);
  return posted_.size() + (quitPending_ ? 1 : 0);
}

// Quit is a flag, not an entry in posted_, so a second call before it is taken just replaces the
// exit code.
void Queue::setQuit(int exitCode) {
  platform::Lock lock(mutex_);
  if (posted_.empty() && !quitPending_) setLevel(postedFd_, true);
  quitPending_ = true;
  quitCode_ = exitCode;
}

// Takes the oldest message that passes the filters; those skipped keep their place. With remove
// false it is a peek, and the message stays queued.
bool Queue::takePosted(MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  platform::Lock lock(mutex_);
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!passes(*it, filter, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) posted_.erase(it);
    if (posted_.empty() && !quitPending_) setLevel(postedFd_, false);
    return true;
  }
  // Reached when no posted message matched, so quit comes after the matching messages posted
  // before or after it. A window filter holds it back, and a message range must include WM_QUIT.
  if (quitPending_ && !filter && passes(MSG{nullptr, WM_QUIT}, filter, filterMin, filterMax)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount()};
    if (remove) {
      quitPending_ = false;
      if (posted_.empty()) setLevel(postedFd_, false);
    }
    return true;
  }
  return false;
}

void Queue::dropPostedFor(HWND hwnd) {
  platform::Lock lock(mutex_);
  std::erase_if(posted_, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  if (posted_.empty() && !quitPending_) setLevel(postedFd_, false);
}

// The items are handed over uncompleted, in their order of arrival; completing them is left to the
// caller.
std::vector<std::shared_ptr<SentItem>> Queue::takeSentFor(HWND hwnd) {
  std::vector<std::shared_ptr<SentItem>> taken;
  platform::Lock lock(mutex_);
  for (auto it = inbox_.begin(); it != inbox_.end();) {
    if ((*it)->hwnd == hwnd) {
      taken.push_back(std::move(*it));
      it = inbox_.erase(it);
    } else {
      ++it;
    }
  }
  if (inbox_.empty()) setLevel(sentFd_, false);
  return taken;
}

// Once alive_ is false, both push methods refuse, so nothing can arrive after the inbox has been
// emptied. Posted messages are dropped, while sent items are returned because their senders may be
// waiting.
std::vector<std::shared_ptr<SentItem>> Queue::close() {
  platform::Lock lock(mutex_);
  alive_ = false;
  std::vector<std::shared_ptr<SentItem>> taken(inbox_.begin(), inbox_.end());
  inbox_.clear();
  posted_.clear();
  quitPending_ = false;
  setLevel(sentFd_, false);
  setLevel(postedFd_, false);
  return taken;
}

void Queue::timersChanged() {
  if (timerObserver) timerObserver();
}

// Picks the earliest due timer that passes the filters; on a tie, the one first in timers. The
// result points into timers, so it must not be kept across changes to them.
Timer* Queue::dueTimer(SteadyClock::time_point now, HWND filter, UINT filterMin, UINT filterMax) {
  Timer* best = nullptr;
  for (Timer& timer : timers) {
    if (timer.due > now) continue;
    if (!passes(MSG{timer.hwnd, WM_TIMER}, filter, filterMin, filterMax)) continue;
    if (!best || timer.due < best->due) best = &timer;
  }
  return best;
}

// Returns -1 when there are no timers, which poll takes as no timeout.
int64_t Queue::msToNextTimer(SteadyClock::time_point now) const {
  if (timers.empty()) return -1;
  auto next = timers.front().due;
  for (const Timer& timer : timers) next = std::min(next, timer.due);
  // Timers due within a moment of each other (looks that took the same beat, armed a fraction of a millisecond
  // apart) run in one wake-up: the wake waits for the last of them.
  const auto together = next + kTimersTogether;
  for (const Timer& timer : timers)
    if (timer.due <= together) next = std::max(next, timer.due);
  if (next <= now) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
  // Rounded up: 10300 us gives 11 ms. Waking after 10 ms would find the timer not yet due.
  return (us + 999) / 1000;
}

HandleTable<Window>& windowTable() {
  static auto* table = new HandleTable<Window>;  // never destroyed, as threadTable()
  return *table;
}

Queue* currentQueue() { return currentHolder.queue.get(); }

std::shared_ptr<Queue> ensureCurrentQueue() {
  if (!currentHolder.queue) {
    auto queue = std::make_shared<Queue>(CurrentThreadId());
    {
      auto& table = threadTable();
      platform::Lock lock(table.mutex);
      table.queues[queue->threadId()] = queue;
    }
    currentHolder.queue = std::move(queue);
  }
  return currentHolder.queue;
}

void releaseCurrentQueue() {
  // Moved out first, so currentQueue() is already null during the teardown, and a second call
  // finds nothing to do.
  std::shared_ptr<Queue> queue = std::move(currentHolder.queue);
  currentHolder.queue.reset();
  if (!queue) return;
  {
    auto& table = threadTable();
    platform::Lock lock(table.mutex);
    auto it = table.queues.find(queue->threadId());
    // The entry is erased only if it still refers to this queue, as a thread id can be reused.
    if (it != table.queues.end() && it->second.lock() == queue) table.queues.erase(it);
  }
  // Completed after close() has released the queue's lock, with ran false to show that no
  // procedure handled them.
  for (auto& item : queue->close()) item->complete(0, false);
  Queue* raw = queue.get();
  // The windows leave the table here but are held until the end of the function, so the table's
  // lock is not held when they are let go.
  auto windows = windowTable().removeIf([raw](const Window& w) { return w.owner.get() == raw; });
  if (!windows.empty())
    std::fprintf(stderr, "quillet: WARNING: thread %u ended with %zu message window(s) still open\n",
                 queue->threadId(), windows.size());
  queue->ownerRole.assertOwner();  // the ending thread's own queue
  queue->timers.clear();
  queue->timerObserver = nullptr;
  windows.clear();
}

std::shared_ptr<Queue> queueOfThread(uint32_t threadId) {
  auto& table = threadTable();
  platform::Lock lock(table.mutex);
  auto it = table.queues.find(threadId);
  return it == table.queues.end() ? nullptr : it->second.lock();
}

// An exception is reported and becomes a result of 0. Were it to escape, runSentItems would skip
// its pop of runningSent and leave the item uncompleted.
LRESULT callProc(const WindowProc& proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  try {
    return proc(hwnd, msg, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet: EXCEPTION in window procedure (message 0x%X): %s\n", msg, e.what());
  } catch (...) {
    std::fprintf(stderr, "quillet: EXCEPTION in window procedure (message 0x%X)\n", msg);
  }
  return 0;
}

bool runSentItems(Queue& queue) {
  bool ran = false;
  while (auto item = queue.popSent()) {
    ran = true;
    auto window = windowTable().find(handleValue(item->hwnd));
    LRESULT result = 0;
    // The window may have been destroyed since the item was sent. The item is then completed with
    // 0 and ran false, so the sender is still answered.
    const bool live = window && window->owner.get() == &queue;
    if (live) {
      auto proc = window->proc;  // keeps the procedure alive if the window is destroyed inside it
      window.reset();
      runningSent.push_back(item.get());
      result = callProc(*proc, item->hwnd, item->message, item->wParam, item->lParam);
      runningSent.pop_back();
    }
    item->complete(result, live);
  }
  return ran;
}

SentItem* currentSentItem() { return runningSent.empty() ? nullptr : runningSent.back(); }

// Reports neither which descriptor woke it nor whether the time ran out, so callers must look at
// the queues again.
void pollFds(const int* fds, size_t count, int timeoutMs) {
  pollfd pfds[MAXIMUM_POLL];
  if (count > MAXIMUM_POLL) count = MAXIMUM_POLL;
  for (size_t i = 0; i < count; ++i) pfds[i] = pollfd{fds[i], POLLIN, 0};
  while (poll(pfds, count, timeoutMs) < 0 && errno == EINTR) {
  }
}

// Gives a timeout for poll: -1 for no limit, 0 once the deadline has passed. Parts of a
// millisecond round up, so 1 us left gives 1 ms instead of a poll that returns at once.
int remainingMs(SteadyClock::time_point deadline, bool infinite) {
  if (infinite) return -1;
  auto now = SteadyClock::now();
  if (now >= deadline) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
  return static_cast<int>((us + 999) / 1000);
}

}  // namespace platform::messages
