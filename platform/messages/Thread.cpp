#include "platform/Thread.h"

#include <exception>
#include <future>

#include "platform/Process.h"
#include "platform/messages/Queue.h"

namespace platform {

Thread::Thread(Body body) : body_(std::move(body)), endEvent_(CreateEvent(true, false)) {}

Thread::~Thread() {
  if (started_ && ThreadId() == CurrentThreadId()) {
    thread_.detach();  // destroyed from its own body: nothing to wait for
  } else {
    Stop();
  }
  CloseHandle(endEvent_);
}

bool Thread::Start() {
  if (started_) return false;
  started_ = true;
  std::promise<void> ready;
  auto running = ready.get_future();
  thread_ = std::thread([this, ready = std::move(ready)]() mutable {
    threadId_.store(EnsureQueue(), std::memory_order_release);
    ready.set_value();
    Run();
  });
  running.wait();
  return true;
}

void Thread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(errorLock_);
    fatalError_ = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(errorLock_);
    fatalError_ = "unknown exception";
  }
  messages::releaseCurrentQueue();
  finished_.store(true, std::memory_order_release);
  SetEvent(endEvent_);
}

void Thread::Execute() {
  if (body_) body_(*this);
}

void Thread::Terminate() { terminated_.store(true, std::memory_order_release); }

bool Thread::Join(uint32_t timeoutMs) {
  if (!started_) return true;
  if (ThreadId() == CurrentThreadId()) return false;
  const uint32_t waited = WaitForSingleObject(endEvent_, timeoutMs);
  // WAIT_FAILED: someone closed the end event; the plain join below still waits for the end.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_FAILED) return false;
  std::lock_guard<std::mutex> lock(joinLock_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Thread::Stop() {
  Terminate();
  Join();
}

std::string Thread::FatalError() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return fatalError_;
}

}  // namespace platform
