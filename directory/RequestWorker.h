#pragma once
// The process-wide queue of directory requests and the one worker thread that sends them, strictly in queue order
// and one at a time. The first handle to start it creates it; the last one to release it stops it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "directory/http/FormFields.h"
#include "directory/http/HttpPage.h"
#include "platform/ThreadSafety.h"

namespace directory {

class WbqLibrary;

struct QueuedRequest {
  std::string Action;
  std::string Url;
  FormFields Fields;
  bool TrailingSeparator = false;  // the URL-encoded body ends with "&"
  WbqLibrary* Owner = nullptr;
};

class RequestWorker {
 public:
  // The worker, started on first use; every Acquire is matched by one Release.
  static RequestWorker& Acquire();
  static void Release();
  // The live worker; nullptr when none is running.
  static RequestWorker* Current();

  void Enqueue(QueuedRequest request);
  // Drops the owner's queued requests and, when one of its requests is running, cancels it (its socket is closed)
  // and waits for its end, however long that takes (running messages sent to this thread's windows meanwhile):
  // the owner is freed after this returns, so the worker must be done with it.
  void Forget(const WbqLibrary* owner);

 private:
  RequestWorker();
  ~RequestWorker();
  void run();

  platform::Mutex mutex_;  // "clThreadCS"
  std::condition_variable wake_;
  std::deque<QueuedRequest> queue_ TS_GUARDED_BY(mutex_);
  const WbqLibrary* running_ TS_GUARDED_BY(mutex_) = nullptr;
  bool stopping_ TS_GUARDED_BY(mutex_) = false;
  RequestCancel cancel_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace directory
