#pragma once
// TSIP_WAVE_RecordQueue: buffers the recorded audio of a call and hands it, in chunks of a fixed size, to a
// consumer on a thread of its own, so that the media engine's recording thread only copies. The thread wakes when
// a whole chunk is queued (about four times a second for a call's 8000 bytes a second), never to look in vain.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/threads/QelThread.h"
#include "callcontrol/queues/Event.h"
#include "callcontrol/queues/PkrQueue.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TSIP_WAVE_RecordQueue : public base::TCThread {
 public:
  // (Data, Size, Event, Timeout): the call's SEND_DATA.
  using TConsumer = std::function<void(const void* Data, int32_t Size, platform::HANDLE Event, int32_t Timeout)>;

  static constexpr int32_t kQueueSize = 960000;
  static constexpr int32_t kMaxChunk = 8193;
  static constexpr uint32_t kDrainMs = 500;

  // Created suspended; the thread starts when the consumer is set.
  explicit TSIP_WAVE_RecordQueue(int32_t ChunkSize);
  // Stops the thread, which delivers the whole chunks still queued for at most 500 ms; a partial chunk is
  // dropped.
  ~TSIP_WAVE_RecordQueue() override;

  // Queues the block whole, or drops it when it does not fit, the thread is stopping or no consumer is set.
  virtual void Write(const void* Data, int32_t Size);
  // An empty consumer changes nothing; otherwise it is stored and a suspended thread starts.
  virtual void SetConsumer(TConsumer Consumer);

  int32_t ChunkSize() const { return chunkSize_; }
  // Bytes queued and not yet delivered.
  int32_t Pending() { return queue_ ? queue_->Count() : 0; }

 protected:
  void Execute() override;

 private:
  // One chunk to the consumer; false when no whole chunk is queued.
  bool DeliveryStep();
  TConsumer Consumer() const;
  // The bytes the thread reads at a time.
  int32_t ReadSize() const { return chunkSize_ >= 1 && chunkSize_ <= kMaxChunk ? chunkSize_ : kMaxChunk; }

  // Signalled when a whole chunk is queued and when the thread is to stop; passed on to the consumer.
  Event dataEvent_{false, false};
  const int32_t chunkSize_;
  mutable platform::Mutex consumerLock_;
  TConsumer consumer_ TS_GUARDED_BY(consumerLock_);
  std::atomic<bool> hasConsumer_{false};
  std::unique_ptr<TPKR_Queue> queue_;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kMaxChunk);  // the thread's: the chunk being handed on
};

}  // namespace callcontrol
