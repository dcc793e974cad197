// Message windows, sending, posting, timers and pumping: the calls of Messages.h.
#include <algorithm>
#include <climits>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/messages/Queue.h"

namespace platform {

using namespace messages;

namespace {

// How often a pump with a condition looks at it when no message arrives, and how often a filtered wait looks for
// its messages (posted input that the filter skips keeps the queue's descriptor readable).
constexpr int kConditionPollMs = 2;
constexpr int kFilteredPollMs = 5;

HWND toHwnd(uintptr_t value) { return reinterpret_cast<HWND>(value); }

std::shared_ptr<Window> findWindow(HWND hwnd) { return hwnd ? windowTable().find(handleValue(hwnd)) : nullptr; }

// A filter of null, 0 and 0 lets everything through.
bool isFiltered(HWND hwnd, UINT filterMin, UINT filterMax) { return hwnd || filterMin || filterMax; }

// Blocks until the item is done or the time is up, running calls sent to the waiting thread unless `serve` is off.
bool waitForReply(Queue& me, SentItem& item, uint32_t timeoutMs, bool serve) {
  const bool infinite = timeoutMs == INFINITE;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  for (;;) {
    // The wake is drained before the item is checked. The other way round, a reply landing between
    // the two steps would lose its wake and the poll could sleep on.
    me.drainReply();
    if (item.isDone()) return true;
    // A call run here may itself send and wait, and that inner wait drains the same reply
    // descriptor. The item is therefore checked again before sleeping.
    if (serve && runSentItems(me) && item.isDone()) return true;
    int wait = remainingMs(deadline, infinite);
    if (wait == 0) return item.isDone();
    const int fds[2] = {me.replyFd(), me.sentFd()};
    // With `serve` off the sent descriptor is left out; waiting calls would keep it readable and
    // make the loop spin.
    pollFds(fds, serve ? 2 : 1, wait);
  }
}

// True when the procedure ran (or replied); *result is 0 otherwise.
bool sendTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, uint32_t timeoutMs, LRESULT* result) {
  *result = 0;
  auto window = findWindow(hwnd);
  if (!window) return false;
  // A window of the calling thread is called directly, so flags and timeout have no effect. The
  // local copy of proc keeps the procedure alive if it destroys its own window.
  if (window->owner.get() == currentQueue()) {
    auto proc = window->proc;
    window.reset();
    *result = callProc(*proc, hwnd, msg, wParam, lParam);
    return true;
  }
  auto me = ensureCurrentQueue();
  // Shared with the owner's inbox, because a sender that times out leaves while the owner may
  // still run or complete the item.
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->message = msg;
  item->wParam = wParam;
  item->lParam = lParam;
  item->sender = me;
  auto owner = window->owner;
  window.reset();
  if (!owner->pushSent(item)) return false;
  owner.reset();
  if (!waitForReply(*me, *item, timeoutMs, (flags & SMTO_BLOCK) == 0)) return false;
  *result = item->result;
  // False when the item was completed because the window or its thread went away; its result is
  // then 0.
  return item->ran;
}

// One step of every pump: sent calls first, then a posted message (or the quit), then a due timer.
bool takeMessage(Queue& queue, MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
  queue.ownerRole.assertOwner();
  // Sent calls run even when the caller only peeks or its filter matches nothing.
  runSentItems(queue);
  if (queue.takePosted(out, hwnd, filterMin, filterMax, remove)) return true;
  const auto now = SteadyClock::now();
  // Timers come last, so a timer message is produced only when no posted message or quit passes
  // the filter.
  if (Timer* timer = queue.dueTimer(now, hwnd, filterMin, filterMax)) {
    *out = MSG{timer->hwnd, WM_TIMER, timer->id, 0, GetTickCount()};
    // The next tick counts from now: a 50 ms timer due at 100 but taken at 230 gives one message
    // and is next due at 280. A mere look leaves it due.
    if (remove) timer->due = now + std::chrono::milliseconds(timer->periodMs);  // coalesced: no catch-up
    return true;
  }
  return false;
}

// Sleeps until input may be there, the next timer is due, or maxWaitMs (-1: no limit) has passed.
void waitForInput(Queue& queue, int maxWaitMs, bool filtered) {
  queue.ownerRole.assertOwner();
  int64_t wait = queue.msToNextTimer(SteadyClock::now());
  // A negative wait means no limit, so it must not win the comparison: no timer and a maximum of 2
  // gives 2, a timer in 80 ms and no maximum gives 80.
  if (maxWaitMs >= 0 && (wait < 0 || wait > maxWaitMs)) wait = maxWaitMs;
  if (filtered && (wait < 0 || wait > kFilteredPollMs)) wait = kFilteredPollMs;
  const int fds[2] = {queue.sentFd(), queue.postedFd()};
  // A filtered wait leaves out the posted descriptor, which skipped messages would keep readable,
  // and relies on the short sleep above to look again.
  pollFds(fds, filtered ? 1 : 2, static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
}

bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout, bool* sawQuit) {
  auto queue = ensureCurrentQueue();
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (condition && condition()) return true;
    MSG msg;
    if (takeMessage(*queue, &msg, nullptr, 0, 0, true)) {
      if (msg.message == WM_QUIT && !msg.hwnd) {
        // takeMessage has consumed the quit, so it is raised again; otherwise an enclosing
        // GetMessage loop would keep running.
        queue->setQuit(static_cast<int>(msg.wParam));  // for the loop outside this one
        *sawQuit = true;
        return condition && condition();
      }
      DispatchMessage(&msg);
    } else {
      int wait = remainingMs(deadline, false);
      // The condition may change without any message, for instance through another thread, so
      // sleeps are kept short.
      if (condition && wait > kConditionPollMs) wait = kConditionPollMs;
      if (wait > 0) waitForInput(*queue, wait, false);
    }
    // Checked after messages too, so a steady stream of them cannot hold the pump past its
    // timeout.
    if (SteadyClock::now() >= deadline) return condition && condition();
  }
}

}  // namespace

uint32_t EnsureQueue() { return ensureCurrentQueue()->threadId(); }
bool HasQueue() { return currentQueue() != nullptr; }

HWND CreateMessageWindow(WindowProc proc) {
  if (!proc) return nullptr;
  auto window = std::make_shared<Window>();
  window->owner = ensureCurrentQueue();
  // Held by shared pointer so that a running call can keep the procedure after the window has been
  // removed.
  window->proc = std::make_shared<const WindowProc>(std::move(proc));
  return toHwnd(windowTable().add(std::move(window)));
}

bool DestroyWindow(HWND hwnd) {
  auto window = findWindow(hwnd);
  Queue* queue = currentQueue();
  // Only the owning thread may destroy a window. Passing this test also means queue is not null.
  if (!window || window->owner.get() != queue) return false;
  // Removed before the cleanup, so that new lookups by other threads already fail while timers and
  // messages are dropped.
  if (!windowTable().remove(handleValue(hwnd))) return false;
  queue->ownerRole.assertOwner();
  auto& timers = queue->timers;
  if (std::erase_if(timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; }) > 0) queue->timersChanged();
  queue->dropPostedFor(hwnd);
  // The senders of these calls are still blocked; completing with 0 ends their wait.
  for (auto& item : queue->takeSentFor(hwnd)) item->complete(0, false);
  return true;
}

bool IsWindow(HWND hwnd) { return findWindow(hwnd) != nullptr; }

uint32_t GetWindowThreadId(HWND hwnd) {
  auto window = findWindow(hwnd);
  return window ? window->owner->threadId() : 0;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// A result of 0 may come from the procedure or mean that it did not run; SendMessageTimeout tells
// the two apart. While waiting for another thread, this one may run procedures for incoming calls.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result;
  sendTo(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return result;
}

bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, uint32_t timeoutMs,
                        LRESULT* result) {
  LRESULT value;
  bool ok = sendTo(hwnd, msg, wParam, lParam, flags, timeoutMs, &value);
  // Written on failure as well, with 0.
  if (result) *result = value;
  return ok;
}

// Lets the sender go on while the procedure is still running. False outside a call from another
// thread, or when the item was already completed.
bool ReplyMessage(LRESULT result) {
  SentItem* item = currentSentItem();
  return item && item->complete(result, true);
}

bool InSendMessage() { return currentSentItem() != nullptr; }

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread's own queue, which is created if
  // needed.
  if (!hwnd) return ensureCurrentQueue()->pushPosted(MSG{nullptr, msg, wParam, lParam, GetTickCount()});
  auto window = findWindow(hwnd);
  return window && window->owner->pushPosted(MSG{hwnd, msg, wParam, lParam, GetTickCount()});
}

bool PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto queue = queueOfThread(threadId);
  return queue && queue->pushPosted(MSG{nullptr, msg, wParam, lParam, GetTickCount()});
}

// Sets a flag instead of queueing a message, so messages already posted are handed out before the
// quit.
void PostQuitMessage(int exitCode) { ensureCurrentQueue()->setQuit(exitCode); }

uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t periodMs) {
  if (id == 0) return 0;
  auto window = findWindow(hwnd);
  Queue* queue = currentQueue();
  if (!window || window->owner.get() != queue) return 0;
  queue->ownerRole.assertOwner();
  // Shorter periods, including 0, are raised to the minimum.
  periodMs = std::max(periodMs, USER_TIMER_MINIMUM);
  const auto due = SteadyClock::now() + std::chrono::milliseconds(periodMs);
  auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // The same window and id restart the existing timer with the new period instead of adding a
  // second one.
  if (it != queue->timers.end()) {
    it->periodMs = periodMs;
    it->due = due;
  } else {
    queue->timers.push_back(Timer{hwnd, id, periodMs, due});
  }
  queue->timersChanged();
  return id;
}

// Timer messages are made when they are taken and do not wait in the queue, so no late tick
// follows a successful kill.
bool KillTimer(HWND hwnd, uintptr_t id) {
  Queue* queue = currentQueue();
  if (!queue) return false;
  queue->ownerRole.assertOwner();
  if (std::erase_if(queue->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) == 0) return false;
  queue->timersChanged();
  return true;
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return false;
  auto queue = ensureCurrentQueue();
  return takeMessage(*queue, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

// Returns -1 for a null msg or a handle that is not a window, 0 for WM_QUIT and 1 for other
// messages.
int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || (hwnd && !IsWindow(hwnd))) return -1;
  auto queue = ensureCurrentQueue();
  const bool filtered = isFiltered(hwnd, filterMin, filterMax);
  for (;;) {
    if (takeMessage(*queue, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    waitForInput(*queue, -1, filtered);
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto window = findWindow(msg->hwnd);
  // A message for a window that is gone or belongs to another thread is dropped with 0.
  if (!window || window->owner.get() != currentQueue()) return 0;
  auto proc = window->proc;
  window.reset();
  return callProc(*proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

bool ProcessPending(int* exitCode) {
  auto queue = ensureCurrentQueue();
  queue->ownerRole.assertOwner();
  // Run before the budget is taken, so messages and timers these calls add are still counted in
  // this pass.
  runSentItems(*queue);
  // Only what is there now: a handler that posts again is served on the next pass, so a foreign loop stays live.
  size_t budget = queue->postedCount() + queue->timers.size();
  MSG msg;
  while (budget-- > 0 && takeMessage(*queue, &msg, nullptr, 0, 0, true)) {
    // Unlike in pump(), the quit is not raised again: the caller gets false and the code once, and
    // must end its loop.
    if (msg.message == WM_QUIT && !msg.hwnd) {
      if (exitCode) *exitCode = static_cast<int>(msg.wParam);
      return false;
    }
    DispatchMessage(&msg);
  }
  runSentItems(*queue);
  return true;
}

bool PumpFor(std::chrono::milliseconds duration) {
  bool sawQuit = false;
  pump(nullptr, duration, &sawQuit);
  return !sawQuit;
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  bool sawQuit = false;
  // An empty condition counts as already met, so the call returns true without pumping.
  return pump(condition ? condition : [] { return true; }, timeout, &sawQuit);
}

int SentMessagesFd() { return ensureCurrentQueue()->sentFd(); }
int PostedMessagesFd() { return ensureCurrentQueue()->postedFd(); }

// Does not create a queue; -1 stands for no queue as well as no timers.
int64_t MillisecondsToNextTimer() {
  Queue* queue = currentQueue();
  if (!queue) return -1;
  queue->ownerRole.assertOwner();
  return queue->msToNextTimer(SteadyClock::now());
}

// Replaces the previous observer; an empty function removes it. A timer moved on by takeMessage
// does not go through timersChanged(), so a foreign loop should also ask MillisecondsToNextTimer
// after each pass.
void SetTimerObserver(std::function<void()> observer) {
  auto queue = ensureCurrentQueue();
  queue->ownerRole.assertOwner();
  queue->timerObserver = std::move(observer);
}

}  // namespace platform
