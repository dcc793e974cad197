#include "platform/Thread.h"

#include <exception>
#include <future>

#include "platform/Process.h"
#include "platform/messages/Queue.h"
#include "platform/ThreadSafety.h"

namespace platform {

Thread::EndState::EndState() : event(CreateEvent(true, false)) {}
Thread::EndState::~EndState() { CloseHandle(event); }

Thread::Thread(Body body) : body_(std::move(body)), end_(std::make_shared<EndState>()) {}

Thread::~Thread() {
  if (started_ && ThreadId() == CurrentThreadId()) {
    thread_.detach();  // destroyed from its own body: nothing to wait for; the run ends on its EndState
  } else {
    Stop();
  }
}

bool Thread::Start() {
  if (started_) return false;
  started_ = true;
  std::promise<void> ready, go;
  auto running = ready.get_future();
  // The body may free this object at once; it starts only after thread_ is assigned.
  thread_ = std::thread([this, end = end_, ready = std::move(ready), go = go.get_future()]() mutable {
    threadId_.store(EnsureQueue(), std::memory_order_release);
    ready.set_value();
    go.wait();
    Run(end);
  });
  running.wait();
  go.set_value();
  return true;
}

void Thread::Run(const std::shared_ptr<EndState>& end) {
  // `this` may be gone once Execute returns (see EndState).
  try {
    Execute();
  } catch (const std::exception& e) {
    platform::Lock lock(end->errorLock);
    end->fatalError = e.what();
  } catch (...) {
    platform::Lock lock(end->errorLock);
    end->fatalError = "unknown exception";
  }
  messages::releaseCurrentQueue();
  end->finished.store(true, std::memory_order_release);
  SetEvent(end->event);
}

void Thread::Execute() {
  if (body_) body_(*this);
}

void Thread::Terminate() { terminated_.store(true, std::memory_order_release); }

bool Thread::Join(uint32_t timeoutMs) {
  if (!started_) return true;
  if (ThreadId() == CurrentThreadId()) return false;
  const uint32_t waited = WaitForSingleObject(end_->event, timeoutMs);
  // WAIT_FAILED: someone closed the end event; the plain join below still waits for the end.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_FAILED) return false;
  platform::Lock lock(joinLock_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Thread::Stop() {
  Terminate();
  Join();
}

std::string Thread::FatalError() const {
  platform::Lock lock(end_->errorLock);
  return end_->fatalError;
}

}  // namespace platform
