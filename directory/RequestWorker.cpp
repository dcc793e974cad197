#include "directory/RequestWorker.h"

#include <chrono>

#include "directory/WbqLibrary.h"
#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

namespace directory {

namespace {

platform::Mutex gWorkerMutex;
RequestWorker* gWorker TS_GUARDED_BY(gWorkerMutex) = nullptr;
int gUsers TS_GUARDED_BY(gWorkerMutex) = 0;

// Long enough for the fallback's time-out; a cancelled request ends at its next poll.
constexpr auto kStopLimit = std::chrono::seconds(60);

}  // namespace

RequestWorker& RequestWorker::Acquire() {
  platform::Lock lock(gWorkerMutex);
  if (!gWorker) gWorker = new RequestWorker();
  ++gUsers;
  return *gWorker;
}

void RequestWorker::Release() {
  RequestWorker* stop = nullptr;
  {
    platform::Lock lock(gWorkerMutex);
    if (gUsers == 0 || --gUsers > 0) return;
    stop = gWorker;
    gWorker = nullptr;
  }
  delete stop;
}

RequestWorker* RequestWorker::Current() {
  platform::Lock lock(gWorkerMutex);
  return gWorker;
}

RequestWorker::RequestWorker() { thread_ = std::thread([this] { run(); }); }

RequestWorker::~RequestWorker() {
  {
    platform::Lock lock(mutex_);
    stopping_ = true;
    queue_.clear();
    cancel_ = true;
  }
  wake_.notify_all();
  platform::PumpUntil([this] { return finished_.load(); }, kStopLimit);
  thread_.join();
}

void RequestWorker::Enqueue(QueuedRequest request) {
  {
    platform::Lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
}

void RequestWorker::Forget(const WbqLibrary* owner) {
  {
    platform::Lock lock(mutex_);
    std::erase_if(queue_, [owner](const QueuedRequest& r) { return r.Owner == owner; });
    if (running_ != owner) return;
    cancel_ = true;
  }
  platform::PumpUntil(
      [this, owner] {
        platform::Lock lock(mutex_);
        return running_ != owner;
      },
      kStopLimit);
}

void RequestWorker::run() {
  platform::UniqueLock lock(mutex_);
  for (;;) {
    lock.wait(wake_, [this]() TS_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    QueuedRequest request = std::move(queue_.front());
    queue_.pop_front();
    running_ = request.Owner;
    cancel_ = false;
    lock.unlock();
    try {
      request.Owner->Execute(request, cancel_);
    } catch (...) {
      // A failed request changes nothing; the next one goes on.
    }
    lock.lock();
    running_ = nullptr;
  }
  finished_ = true;
}

}  // namespace directory
