// Events, semaphores and the waits of Waitables.h.
#include "platform/Waitables.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/messages/Queue.h"
#include "platform/ThreadSafety.h"

namespace platform {

using namespace messages;

namespace {

// An event or a semaphore. `count` is the truth; the eventfd is kept readable exactly while count > 0, so poll()
// can wait on it. Both change only under `mutex`.
struct Waitable {
  enum class Kind { ManualEvent, AutoEvent, Semaphore };

  // If eventfd() fails, fd stays -1; make() turns that into a null handle, so no object without a
  // descriptor enters the table.
  Waitable(Kind k, int64_t initial, int64_t max) : kind(k), count(initial), maximum(max) {
    fd = eventfd(initial > 0 ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Waitable() {
    if (fd >= 0) ::close(fd);
  }

  // The descriptor is touched only when count crosses zero: a semaphore going from 3 to 2 makes no
  // system call, while 1 to 0 reads and 0 to 1 writes. Its counter thus stays at 0 or 1, and a
  // single read is enough to clear it.
  void setCount(int64_t value) TS_REQUIRES(mutex) {
    const bool was = count > 0;
    count = value;
    if (was == (count > 0)) return;
    uint64_t buffer = 1;
    ssize_t n;
    do {
      n = (count > 0) ? write(fd, &buffer, sizeof buffer) : read(fd, &buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
  }
  // Consumes one wait's worth. The caller must have seen count > 0 under the same lock. A manual
  // event is left as it is, so it goes on releasing waits until ResetEvent.
  void take() TS_REQUIRES(mutex) {
    if (kind == Kind::AutoEvent)
      setCount(0);
    else if (kind == Kind::Semaphore)
      setCount(count - 1);
  }

  const Kind kind;
  int fd = -1;
  platform::Mutex mutex;
  int64_t count TS_GUARDED_BY(mutex);
  const int64_t maximum;
};

using WaitableTable = HandleTable<Waitable>;

WaitableTable& waitables() {
  static auto* table = new WaitableTable;  // never destroyed: handles may be closed during static destruction
  return *table;
}

HANDLE toHandle(uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The returned reference keeps the object and its descriptor alive for the caller, even if another
// thread closes the handle meanwhile.
std::shared_ptr<Waitable> find(HANDLE handle) {
  return handle ? waitables().find(reinterpret_cast<uintptr_t>(handle)) : nullptr;
}

HANDLE make(Waitable::Kind kind, int64_t initial, int64_t maximum) {
  auto object = std::make_shared<Waitable>(kind, initial, maximum);
  if (object->fd < 0) return nullptr;
  return toHandle(waitables().add(std::move(object)));
}

using Objects = std::vector<std::shared_ptr<Waitable>>;

// Takes every object in one step when each is signalled, with all their locks held (taken in address order, one
// order for every thread). TS_NO_ANALYSIS: the analysis cannot follow a lock held per element of a list.
bool takeAll(const std::vector<Waitable*>& ordered) TS_NO_ANALYSIS {
  std::vector<std::unique_lock<std::mutex>> locks;
  for (Waitable* object : ordered) locks.emplace_back(object->mutex.native());
  // Every count is checked before the first take, so a failed attempt leaves all objects as they
  // were. With an auto event set and a semaphore at 0, the event stays set.
  for (Waitable* object : ordered)
    if (object->count <= 0) return false;
  for (Waitable* object : ordered) object->take();
  return true;
}

// Takes one signalled object (the lowest index) or, with `all`, every object in one step.
bool tryTake(const Objects& objects, bool all, uint32_t* index) {
  if (!all) {
    for (uint32_t i = 0; i < objects.size(); ++i) {
      // Only one lock is held at a time here. Test and take share it, so two threads cannot both
      // consume the same auto event.
      platform::Lock lock(objects[i]->mutex);
      if (objects[i]->count > 0) {
        objects[i]->take();
        *index = i;
        return true;
      }
    }
    return false;
  }
  if (objects.empty()) return false;
  std::vector<Waitable*> ordered;
  for (auto& object : objects) ordered.push_back(object.get());
  // Without one common order, a wait on A and B and another on B and A could each hold one lock
  // and block on the other. The list must have no duplicates, which waitObjects checks, because a
  // mutex cannot be locked twice here.
  std::sort(ordered.begin(), ordered.end());
  if (!takeAll(ordered)) return false;
  *index = 0;
  return true;
}

// Only looks: the message, call or timer stays for the caller to fetch with a pump. Must run on
// the queue's own thread.
bool hasInput(Queue& queue, uint32_t wakeMask) {
  queue.ownerRole.assertOwner();
  if ((wakeMask & QS_SENDMESSAGE) && queue.hasSent()) return true;
  if ((wakeMask & QS_POSTMESSAGE) && queue.hasPosted()) return true;
  if ((wakeMask & QS_TIMER) && queue.msToNextTimer(SteadyClock::now()) == 0) return true;
  return false;
}

uint32_t waitObjects(uint32_t count, const HANDLE* handles, bool waitAll, uint32_t timeoutMs, uint32_t wakeMask,
                     bool serveSent) {
  // A wait without handles is accepted only if a wake mask gives it something else to wait for.
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && wakeMask == 0)) return WAIT_FAILED;
  Objects objects;
  for (uint32_t i = 0; i < count; ++i) {
    auto object = find(handles[i]);
    if (!object) return WAIT_FAILED;
    if (waitAll && std::any_of(objects.begin(), objects.end(), [&](auto& o) { return o == object; }))
      return WAIT_FAILED;
    objects.push_back(std::move(object));
  }
  Queue* queue = wakeMask ? ensureCurrentQueue().get() : currentQueue();
  const bool infinite = timeoutMs == INFINITE;
  // Fixed once, so wakeups that lead to nothing do not extend the timeout. With a timeout of 0 the
  // loop still makes one attempt before it reports WAIT_TIMEOUT.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  for (;;) {
    // Runs calls from other threads while this one waits; otherwise a sender would stay blocked
    // until the wait ends.
    if (serveSent && queue) runSentItems(*queue);
    uint32_t index;
    if (tryTake(objects, waitAll, &index)) return WAIT_OBJECT_0 + index;
    // Objects are tried first, so they win over input. With two handles, input is reported as
    // WAIT_OBJECT_0 + 2.
    if (wakeMask && hasInput(*queue, wakeMask)) return WAIT_OBJECT_0 + count;
    int wait = remainingMs(deadline, infinite);
    if (wait == 0) return WAIT_TIMEOUT;
    if (wakeMask & QS_TIMER) {
      queue->ownerRole.assertOwner();
      int64_t next = queue->msToNextTimer(SteadyClock::now());
      // Timers have no descriptor, so the sleep is cut short instead: with 100 ms left and a timer
      // due in 30, poll() gets 30 and the next round finds the timer due.
      if (next >= 0 && (wait < 0 || next < wait)) wait = static_cast<int>(std::min<int64_t>(next, INT_MAX));
    }
    int fds[MAXIMUM_POLL];
    size_t used = 0;
    for (auto& object : objects) {
      if (waitAll) {
        // Waiting for all: a signalled object would keep poll() awake while the others are not.
        platform::Lock lock(object->mutex);
        if (object->count > 0) continue;
      }
      fds[used++] = object->fd;
    }
    if (queue && (serveSent || (wakeMask & QS_SENDMESSAGE))) fds[used++] = queue->sentFd();
    if (queue && (wakeMask & QS_POSTMESSAGE)) fds[used++] = queue->postedFd();
    pollFds(fds, used, wait);
  }
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initialState) {
  return make(manualReset ? Waitable::Kind::ManualEvent : Waitable::Kind::AutoEvent, initialState ? 1 : 0, 1);
}

// Setting an event that is already set changes nothing, so two calls before a wait release an auto
// event's waiter once.
bool SetEvent(HANDLE event) {
  auto object = find(event);
  if (!object || object->kind == Waitable::Kind::Semaphore) return false;
  platform::Lock lock(object->mutex);
  object->setCount(1);
  return true;
}

bool ResetEvent(HANDLE event) {
  auto object = find(event);
  if (!object || object->kind == Waitable::Kind::Semaphore) return false;
  platform::Lock lock(object->mutex);
  object->setCount(0);
  return true;
}

HANDLE CreateSemaphore(int32_t initialCount, int32_t maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  return make(Waitable::Kind::Semaphore, initialCount, maximumCount);
}

bool ReleaseSemaphore(HANDLE semaphore, int32_t releaseCount, int32_t* previousCount) {
  auto object = find(semaphore);
  if (!object || object->kind != Waitable::Kind::Semaphore || releaseCount <= 0) return false;
  platform::Lock lock(object->mutex);
  // All or nothing: with a maximum of 5 and a count of 3, releasing 3 fails and changes neither
  // the count nor *previousCount. The sum is 64-bit and cannot overflow.
  if (object->count + releaseCount > object->maximum) return false;
  if (previousCount) *previousCount = static_cast<int32_t>(object->count);
  object->setCount(object->count + releaseCount);
  return true;
}

// Drops the table's reference. A wait already under way holds its own, so the descriptor is closed
// only after that wait lets go.
bool CloseHandle(HANDLE handle) { return handle && waitables().remove(reinterpret_cast<uintptr_t>(handle)); }

uint32_t WaitForSingleObject(HANDLE handle, uint32_t timeoutMs) {
  return waitObjects(1, &handle, false, timeoutMs, 0, true);
}

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll, uint32_t timeoutMs) {
  if (count == 0) return WAIT_FAILED;
  return waitObjects(count, handles, waitAll, timeoutMs, 0, true);
}

// Does not run sent calls itself, unlike the other two waits. With QS_SENDMESSAGE in the mask it
// reports them as input, and the caller's pump has to run them.
uint32_t MsgWaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll, uint32_t timeoutMs,
                                   uint32_t wakeMask) {
  if (wakeMask == 0) {
    if (count == 0) return WAIT_FAILED;
    return waitObjects(count, handles, waitAll, timeoutMs, 0, false);
  }
  return waitObjects(count, handles, waitAll, timeoutMs, wakeMask, false);
}

}  // namespace platform
