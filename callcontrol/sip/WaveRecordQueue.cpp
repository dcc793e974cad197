#include "callcontrol/sip/WaveRecordQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/log/LogHook.h"
#include "platform/Clock.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

TSIP_WAVE_RecordQueue::TSIP_WAVE_RecordQueue(int32_t ChunkSize)
    : base::TCThread(true), chunkSize_(ChunkSize), queue_(std::make_unique<TPKR_Queue>(kQueueSize)) {}

TSIP_WAVE_RecordQueue::~TSIP_WAVE_RecordQueue() {
  Terminate();
  dataEvent_.Set();  // a waiting thread ends at once
  Stop();
  queue_.reset();
}

void TSIP_WAVE_RecordQueue::Write(const void* Data, int32_t Size) {
  if (Terminated() || !queue_ || !hasConsumer_.load(std::memory_order_acquire) || Data == nullptr || Size < 1) return;
  // A block without room is dropped whole. The thread is woken when this block completes the first whole chunk
  // waiting; one that waited already has woken it, and it takes every whole chunk before it sleeps again.
  if (queue_->Write(Data, Size) != PKR_S_OK) return;
  const int32_t queued = queue_->Count();
  if (queued >= ReadSize() && queued - Size < ReadSize()) dataEvent_.Set();
}

void TSIP_WAVE_RecordQueue::SetConsumer(TConsumer Consumer) {
  if (!Consumer) return;
  {
    platform::Lock guard(consumerLock_);
    consumer_ = std::move(Consumer);
  }
  hasConsumer_.store(true, std::memory_order_release);
  if (!Started()) Resume();
}

TSIP_WAVE_RecordQueue::TConsumer TSIP_WAVE_RecordQueue::Consumer() const {
  platform::Lock guard(consumerLock_);
  return consumer_;
}

bool TSIP_WAVE_RecordQueue::DeliveryStep() {
  TConsumer consumer = Consumer();
  if (!queue_ || !consumer) return false;
  const int32_t got = queue_->Read(chunk_.data(), ReadSize());
  if (got <= 0) return false;
  // An error of the consumer (the application's handler) ends this chunk only: the recording goes on.
  try {
    consumer(chunk_.data(), got, dataEvent_.Handle(), -1);
  } catch (...) {
    base::LogMessage(0, "VKR_SIP_Channel30",
                     base::JoinTabFields({"RECORD_QUEUE", "EXCEPTION", base::ExceptionMessage(std::current_exception())}));
  }
  return true;
}

void TSIP_WAVE_RecordQueue::Execute() {
  pthread_setname_np(pthread_self(), "record queue");
  // One step below normal; only this thread is lowered.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) + 1);
  while (!Terminated()) {
    // Every whole chunk queued, then asleep until the writer completes the next (or the queue ends).
    while (!Terminated() && DeliveryStep()) {
    }
    if (!Terminated()) dataEvent_.Wait(platform::INFINITE);
  }
  uint32_t start = platform::GetTickCount();
  while (platform::GetTickCount() - start <= kDrainMs && DeliveryStep()) {
  }
}

}  // namespace callcontrol
