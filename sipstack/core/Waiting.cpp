// Events and the users who wait for them.
//
// A user waiting in event_wait() does not only sleep until the stack thread hands it an event: it watches the
// stack's sockets itself, ahead of the stack thread (see Transport), and when a message comes while it waits it
// does the stack's work for it under the stack lock and takes the event that results at once. The stack thread
// then stays asleep, and the message costs one wake-up instead of two. While users keep coming back, the stack thread
// does not even watch the sockets: a message that comes while the user is away with its last event waits for that
// user's return (up to handOverMs) rather than waking the stack thread and handing the event over between threads.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "sipstack/core/Core.h"
#include "sipstack/usage/Calls.h"

namespace sipua {

std::unique_ptr<Event> Core::makeEvent(EventType type, int tid, osip_message_t* req, osip_message_t* resp) {
  auto ev = std::make_unique<Event>();
  ev->type = type;
  ev->tid = tid;
  // An event made before at the same address was dropped unpushed: what it was lent is not this one's.
  std::erase_if(lent_, [&](const Lent& l) { return l.ev == ev.get(); });
  Lent lent;
  if (executing_ && req && req == executing_->orig_request) lent.request = std::exchange(req, nullptr);
  if (executing_ && resp && resp == executing_->last_response) lent.response = std::exchange(resp, nullptr);
  if (req) osip_message_clone(req, &ev->request);
  if (resp) osip_message_clone(resp, &ev->response);
  if (lent.request || lent.response) {
    lent.ev = ev.get();
    lent.tr = executing_;
    lent_.push_back(lent);
  }
  return ev;
}

// A transaction that has ended, and is freed next, gives its messages over; one that lives on keeps them, and the
// event gets copies. A message an earlier event already took stays valid until the events are queued: copied too.
void Core::takeOrCopy(Event& ev, Lent& lent, bool ended) {
  if (osip_message_t* m = std::exchange(lent.request, nullptr)) {
    if (ended && lent.tr->orig_request == m) {
      ev.request = m;
      lent.tr->orig_request = nullptr;
    } else {
      osip_message_clone(m, &ev.request);
    }
  }
  if (osip_message_t* m = std::exchange(lent.response, nullptr)) {
    if (ended && lent.tr->last_response == m) {
      ev.response = m;
      lent.tr->last_response = nullptr;
    } else {
      osip_message_clone(m, &ev.response);
    }
  }
}

void Core::copyLentAnswers(osip_transaction_t* tr) {
  for (auto& [ev, lent] : held_)
    if (lent.tr == tr && lent.response) {
      osip_message_clone(lent.response, &ev->response);
      lent.response = nullptr;
    }
}

void Core::publishHeld() {
  holding_ = false;
  lent_.clear();  // lent to events that were dropped before they were pushed
  std::vector<std::pair<std::unique_ptr<Event>, Lent>> held;
  held.swap(held_);
  for (auto& [ev, lent] : held)
    if (lent.tr) takeOrCopy(*ev, lent, std::find(dead_.begin(), dead_.end(), lent.tr) != dead_.end());
  for (auto* tr : dead_) osip_transaction_free2(tr);
  dead_.clear();
  if (held.empty()) return;
  {
    platform::Lock q(qmu_);
    for (auto& [ev, lent] : held) queue_.push_back(std::move(ev));
  }
  if (inPass())
    eventsPending_ = true;
  else
    tellWaiters();
}

void Core::openUserWait() {
  userEp_ = epoll_create1(EPOLL_CLOEXEC);
  userWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = userWake_;
  if (userEp_ < 0 || userWake_ < 0 || epoll_ctl(userEp_, EPOLL_CTL_ADD, userWake_, &ev) != 0) {
    if (userEp_ >= 0) ::close(userEp_);
    if (userWake_ >= 0) ::close(userWake_);
    userEp_ = userWake_ = -1;  // users then only look at the queue now and then
  }
}

void Core::pushEvent(std::unique_ptr<Event> ev) {
  Lent lent;
  if (auto it = std::find_if(lent_.begin(), lent_.end(), [&](const Lent& l) { return l.ev == ev.get(); });
      it != lent_.end()) {
    lent = *it;
    lent_.erase(it);
  }
  if (ev->cid && calls_->silenced(ev->cid)) return;
  if (log_)
    log(LogLevel::Debug, std::string("event ") + eventTypeName(ev->type) + " tid=" + std::to_string(ev->tid) +
                             " cid=" + std::to_string(ev->cid) + " did=" + std::to_string(ev->did));
  if (holding_) {
    held_.emplace_back(std::move(ev), lent);
    return;
  }
  if (lent.tr) takeOrCopy(*ev, lent, false);  // an operation inside a handler published the held events
  {
    platform::Lock q(qmu_);
    queue_.push_back(std::move(ev));
  }
  // A pass tells the waiters once it has let go of the stack lock, so that a woken user does not run straight
  // into it.
  if (inPass())
    eventsPending_ = true;
  else
    tellWaiters();
}

void Core::tellWaiters() {
  platform::Lock q(qmu_);
  if (pollingUsers_ > 0 && !queue_.empty()) signalUsers();
}

// One waiting user wakes up (qmu_ held).
void Core::signalUsers() {
  uint64_t one = 1;
  ssize_t r = ::write(userWake_, &one, sizeof(one));
  (void)r;
}

void Core::userIn() {
  ++activeUsers_;
  // A stack thread that watches the sockets is woken once, to leave them to the users from now on.
  if (stackQuiet_ || stackToldQuiet_ || timerFd_ < 0 || wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t r = ::write(wakeFd_, &one, sizeof(one));
  (void)r;
  stackToldQuiet_ = true;
}

// The timer is set only when nothing wakes the stack thread before the hand-over ends: a user who comes and goes
// all the time costs no system call each time, and the stack thread one wake-up per hand-over time at most.
void Core::userOut() {
  if (--activeUsers_ > 0) return;
  handOverEnds_ = Clock::now() + std::chrono::milliseconds(opt_.handOverMs);
  if (stackQuiet_ && armedAt_ > handOverEnds_) armStackTimer();
}

void Core::armStackTimer() {
  auto at = std::min(stackDue_, handOverEnds_);
  if (at == armedAt_ || timerFd_ < 0) return;
  if (Transport::armTimer(timerFd_, at)) armedAt_ = at;
}

Event* Core::waitEvent(int s, int ms) {
  auto deadline = Clock::now() + std::chrono::seconds(std::max(0, s)) + std::chrono::milliseconds(std::max(0, ms));
  epoll_event ready[16];
  // Only a user who waits at all watches the sockets.
  const bool serves = userEp_ >= 0 && (s > 0 || ms > 0);
  if (serves) {
    platform::Lock q(qmu_);
    userIn();
  }
  for (;;) {
    {
      platform::Lock q(qmu_);
      if (!queue_.empty()) {
        Event* ev = queue_.front().release();
        queue_.pop_front();
        if (!queue_.empty() && pollingUsers_ > 0) signalUsers();  // the next waiter takes the next one
        if (serves) userOut();
        return ev;
      }
      if (interrupted_) {
        if (pollingUsers_ > 0) signalUsers();  // passed on to the next waiter
        if (serves) userOut();
        return nullptr;
      }
      ++pollingUsers_;
    }
    auto left = deadline - Clock::now();
    int n = 0;
    if (left > Clock::duration::zero()) {
      int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      if (userEp_ >= 0)
        n = epoll_wait(userEp_, ready, 16, waitMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 5)));
    }
    {
      platform::Lock q(qmu_);
      --pollingUsers_;
      if (left <= Clock::duration::zero() && queue_.empty()) {
        if (serves) userOut();
        return nullptr;
      }
    }
    if (n > 0) serveAsUser(ready, n);
  }
}

void Core::interruptWaits() {
  platform::Lock q(qmu_);
  interrupted_ = true;
  if (pollingUsers_ > 0) signalUsers();
}

void Core::serveAsUser(epoll_event* ready, int count) {
  bool sockets = false;
  for (int i = 0; i < count; ++i) {
    if (ready[i].data.fd == userWake_) {
      uint64_t v;
      ssize_t r = ::read(userWake_, &v, sizeof(v));
      (void)r;
      ready[i].data.fd = -1;
    } else {
      sockets = true;
    }
  }
  if (!sockets) return;
  bool notify = false;
  {
    platform::Lock g(mu);
    if (!running_) return;  // the sockets it saw are gone
    inUserPass_ = true;
    pass(ready, count);
    inUserPass_ = false;
    wakeIfTimersMoved();
    notify = std::exchange(eventsPending_, false);
  }
  if (notify) tellWaiters();
}

}  // namespace sipua
