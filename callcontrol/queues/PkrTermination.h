#pragma once
// The base of the media worker threads: a thread created suspended with its own byte queue (made when the
// thread runs), a start handshake with a time-out, and events for stop, readiness and failure.
//
// A descendant replaces Run with its work loop: it leaves Run when the stop event is signalled (or Terminated()
// holds); see RunReportsStart for a device that can fail to start. A descendant whose Run
// uses its own members calls Stop() in its own destructor.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Fields.h"
#include "base/threads/QelThread.h"
#include "callcontrol/queues/Event.h"
#include "callcontrol/queues/PkrQueue.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

// The level of every media worker class's log lines, the setting "Logging\PKR_Termination_LogLevel".
extern int32_t PKR_Termination_LogLevel;

class TPKR_Termination : public base::TCThread {
 public:
  static constexpr int32_t kDefaultQueueSize = 65536;
  static constexpr uint32_t kStartTimeoutMs = 5000;

  TPKR_Termination();
  ~TPKR_Termination() override;

  // Starts a suspended thread and waits up to 5000 ms for its start: PKR_S_OK when it started, PKR_E_FAIL when
  // it reported failure, PKR_E_UNEXPECTED otherwise. PKR_S_OK at once when the thread already runs.
  virtual int32_t INITIALIZE(uint32_t Flags);
  virtual void SignalReady();
  // Empties the queue and resets the ready event.
  virtual void Flush();
  // 0, or -1 without a queue or when the queue refused the block.
  virtual int32_t Write(const void* Data, int32_t Length);
  // The queue's result; -1 without a queue.
  virtual int32_t WriteWait(const void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs);
  virtual int32_t Read(void* Data, int32_t Length);
  virtual int32_t ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs);
  virtual void ClearQueue();
  // "<class>: XXXXXXXX", TAB, the values joined by TAB, under Module ("PKR" when empty). Nothing for no values.
  virtual void LOG(int32_t Level, const std::string& Module, std::initializer_list<base::FieldValue> Values);

  // Sets the stop event too.
  void Terminate() override;

  Event& ReadyEvent() { return ready_; }
  Event& StopEvent() { return stop_; }
  Event& StartedEvent() { return started_; }
  Event& FailedEvent() { return failed_; }
  // Only before the thread runs.
  void SetQueueSize(int32_t Size) { queueSize_ = Size; }
  int32_t QueueSize() const { return queueSize_; }
  bool HasQueue();
  // The wait of INITIALIZE (5000 ms); tests shorten it.
  void SetStartTimeout(uint32_t Ms) { startTimeoutMs_ = Ms; }

 protected:
  void Execute() override;
  virtual void AfterCreate() {}
  virtual void BeforeDestroy() {}
  // Default: waits on the stop event until the thread is terminated.
  virtual void Run();
  // False: the thread counts as started once its queue exists, before Run. A descendant that must open a device
  // first returns true and signals StartedEvent() or FailedEvent() from Run itself, so that INITIALIZE reports
  // the device's failure instead of an early start.
  virtual bool RunReportsStart() const { return false; }
  // The queue while the thread runs (null before and after); callers keep it alive while they use it.
  std::shared_ptr<TPKR_Queue> Queue();

 private:
  Event ready_{true, true};
  Event stop_{true, false};
  Event started_{true, false};
  Event failed_{true, false};
  int32_t queueSize_ = kDefaultQueueSize;
  uint32_t startTimeoutMs_ = kStartTimeoutMs;
  platform::Mutex queueLock_;  // guards the queue pointer only; the queue has its own lock
  std::shared_ptr<TPKR_Queue> queue_ TS_GUARDED_BY(queueLock_);
  platform::Mutex initLock_;
};

}  // namespace callcontrol
