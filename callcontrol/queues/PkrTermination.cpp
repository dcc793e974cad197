/*
 * Runs a worker thread that owns a byte queue only while it executes. INITIALIZE resumes the
 * thread and waits for the started or failed event; Execute publishes the queue, calls Run, then
 * withdraws and closes the queue. The reading and writing methods take their own reference through
 * Queue() and work outside queueLock_, so a long wait does not hold up the thread's exit.
 */
#include "callcontrol/queues/PkrTermination.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>

#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "callcontrol/common/LogLevel.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

int32_t PKR_Termination_LogLevel = 5;

namespace {

std::string ElapsedText(uint32_t startTick) {
  // The seconds wrap at 100 to keep two digits: 125250 ms gives "25:250".
  uint32_t ms = platform::TickDiff(platform::GetTickCount(), startTick);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%03u", (ms / 1000) % 100, ms % 1000);
  return text;
}

// The highest priority the thread may take without privilege; failures are ignored.
void RaisePriority() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  // On Linux the default policy, SCHED_OTHER, has 0 as its highest priority, so nothing changes
  // under it. A result of -1 for an error also fails the test below.
  int highest = sched_get_priority_max(policy);
  if (highest > param.sched_priority) {
    param.sched_priority = highest;
    pthread_setschedparam(pthread_self(), policy, &param);
  }
}

}  // namespace

TPKR_Termination::TPKR_Termination() : base::TCThread(true) {
  uint32_t start = platform::GetTickCount();
  RegisterLogLevel(PKR_Termination_LogLevel, "Logging\\PKR_Termination_LogLevel");
  AfterCreate();
  if (PKR_Termination_LogLevel >= 5) {
    LOG(5, "", {"TERMINATION", "CONSTRUCTOR", "IN"});
    LOG(5, "", {"TERMINATION", "CONSTRUCTOR", ElapsedText(start), "OUT"});
  }
}

TPKR_Termination::~TPKR_Termination() {
  uint32_t start = platform::GetTickCount();
  if (PKR_Termination_LogLevel >= 5) LOG(5, "", {"TERMINATION", "DESTRUCTOR", "IN"});
  // Execute uses the events, locks and queue pointer of this object, so the thread has to end
  // before they are destroyed.
  Stop();
  BeforeDestroy();
  if (PKR_Termination_LogLevel >= 5) LOG(5, "", {"TERMINATION", "DESTRUCTOR", ElapsedText(start), "OUT"});
}

void TPKR_Termination::Terminate() {
  base::TCThread::Terminate();
  // Set after the base call, so that a Run woken by the event can already find Terminated() true.
  stop_.Set();
}

void TPKR_Termination::Execute() {
  RaisePriority();
  if (PKR_Termination_LogLevel >= 5) LOG(5, "", {"TERMINATION", ClassName(), "EXECUTE", "IN"});
  std::shared_ptr<TPKR_Queue> queue;
  {
    platform::Lock guard(queueLock_);
    if (!queue_) queue_ = std::make_shared<TPKR_Queue>(queueSize_);
    queue = queue_;
  }
  // Signalled after the queue is published, so a caller released from INITIALIZE by this event can
  // find the queue.
  if (!RunReportsStart()) started_.Set();
  try {
    Run();
  } catch (const std::exception& e) {
    LOG(0, "", {"TERMINATION", ClassName(), "EXECUTE", "EXCEPTION", e.what()});
  }
  started_.Reset();
  {
    platform::Lock guard(queueLock_);
    // The pointer goes before Close: later callers get null from Queue(), and those that hold a
    // reference are let out by Close. The local reference keeps the queue alive for that call.
    queue_.reset();
  }
  // Waiters still inside end now; the queue is freed when the last of them has left.
  queue->Close();
  queue.reset();
  if (PKR_Termination_LogLevel >= 5) LOG(5, "", {"TERMINATION", ClassName(), "EXECUTE", "OUT"});
}

void TPKR_Termination::Run() {
  while (!Terminated()) stop_.Wait(platform::INFINITE);
}

int32_t TPKR_Termination::INITIALIZE(uint32_t /*Flags*/) {
  // Held through the whole wait, so a second caller does not resume the thread as well but looks
  // at Started() after the first has finished.
  platform::Lock guard(initLock_);
  bool suspended = !Started();
  int32_t result = PKR_S_OK;
  if (suspended) {
    Resume();
    // The result is the position of the signalled handle in the list, so the cases depend on its
    // order. A time-out falls to the default case.
    switch (Event::WaitAny({started_.Handle(), failed_.Handle()}, startTimeoutMs_)) {
      case 0:
        result = PKR_S_OK;
        break;
      case 1:
        result = PKR_E_FAIL;
        break;
      default:
        result = PKR_E_UNEXPECTED;
        break;
    }
  }
  if (PKR_Termination_LogLevel >= 5)
    LOG(5, "", {"TERMINATION", "INITIALIZE", suspended, base::IntToHex(static_cast<uint32_t>(result), 8)});
  return result;
}

void TPKR_Termination::SignalReady() { ready_.Set(); }

std::shared_ptr<TPKR_Queue> TPKR_Termination::Queue() {
  platform::Lock guard(queueLock_);
  return queue_;
}

bool TPKR_Termination::HasQueue() { return Queue() != nullptr; }

void TPKR_Termination::Flush() {
  if (auto queue = Queue()) queue->Clear();
  ready_.Reset();
}

void TPKR_Termination::ClearQueue() {
  if (auto queue = Queue()) queue->Clear();
}

int32_t TPKR_Termination::Write(const void* Data, int32_t Length) {
  auto queue = Queue();
  if (!queue) return -1;
  return queue->Write(Data, Length) == PKR_S_OK ? 0 : -1;
}

// Unlike Write, this passes the queue's PKR_E_FAIL through, so a failure is either that value or
// -1. Compare the result with PKR_S_OK, not with -1.
int32_t TPKR_Termination::WriteWait(const void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) {
  auto queue = Queue();
  return queue ? queue->WriteWait(Data, Length, Abort, TimeoutMs) : -1;
}

int32_t TPKR_Termination::Read(void* Data, int32_t Length) {
  auto queue = Queue();
  return queue ? queue->Read(Data, Length) : -1;
}

int32_t TPKR_Termination::ReadWait(void* Data, int32_t Length, platform::HANDLE Abort, int32_t TimeoutMs) {
  auto queue = Queue();
  return queue ? queue->ReadWait(Data, Length, Abort, TimeoutMs) : -1;
}

void TPKR_Termination::LOG(int32_t Level, const std::string& Module,
                           std::initializer_list<base::FieldValue> Values) {
  std::string text = base::JoinTabFields(Values);
  if (text.empty()) return;
  base::LogMessage(Level, Module.empty() ? "PKR" : Module, base::ObjectDescription(this) + base::TAB + text);
}

}  // namespace callcontrol
