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

// One round of waiting for the worker; the wait goes on until it is done. A cancelled request ends at once (its
// socket is closed), and every request ends within its deadline anyway.
constexpr auto kWaitRound = std::chrono::seconds(1);

template <class Done>
void pumpUntilDone(Done done) {
  while (!platform::PumpUntil(done, kWaitRound)) {
  }
}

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
  }
  cancel_.Cancel();
  wake_.notify_all();
  pumpUntilDone([this] { return finished_.load(); });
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
    // Under the queue's lock, so that it cannot reach the next owner's request. Closing the socket waits for
    // nothing, and the worker never takes this lock while it holds the cancel's.
    cancel_.Cancel();
  }
  pumpUntilDone([this, owner] {
    platform::Lock lock(mutex_);
    return running_ != owner;
  });
}

void RequestWorker::run() {
  platform::UniqueLock lock(mutex_);
  for (;;) {
    lock.wait(wake_, [this]() TS_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    QueuedRequest request = std::move(queue_.front());
    queue_.pop_front();
    running_ = request.Owner;
    cancel_.Reset();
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
