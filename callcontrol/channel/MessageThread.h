#pragma once
// TVKR_MessageThread: the channel's thread that hands each posted event message to the application's handler,
// one at a time and in posting order. The thread owns every message queued on it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/threads/QelThread.h"
#include "callcontrol/EventRecord.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TVKR_Channel;

class TVKR_MessageThread final : public base::tQelThread {
 public:
  // How long Finish lets the thread deliver what was posted before it, by default.
  static constexpr uint32_t kDefaultDrainMs = 5000;

  // Created running, one step above normal priority where the system allows it.
  explicit TVKR_MessageThread(TVKR_Channel* Owner);
  // Finish with the default drain time.
  ~TVKR_MessageThread() override;

  // Any thread: queues the message for delivery. False (and the message freed) once Finish has begun. A
  // WholeText is the message's text where its text field cannot hold it: the message's TextId is set, and while
  // the handler runs for it CopyWholeText gives the text.
  bool PostEvent(std::unique_ptr<TVKR_EventMessage> Message, std::string WholeText = {});
  // Any thread, while the handler runs for the message with TextId: at most Size bytes of its whole text into
  // Buffer (no zero added), and the text's length. -1 for any other id, or when no such handler runs.
  int32_t CopyWholeText(uint32_t TextId, char* Buffer, int32_t Size) const;

  // Refuses further posts, lets the thread deliver what was posted before for at most DrainMs, then stops it
  // and waits for it (running messages sent to the calling thread's windows meanwhile, so a handler blocked in
  // a send to this thread's window can finish). What the drain time left undelivered is freed without delivery;
  // returns how many messages that were. After Finish no handler is called by this thread. Idempotent.
  size_t Finish(uint32_t DrainMs = kDefaultDrainMs);

  // The owning channel while the thread runs; cleared when it ends.
  TVKR_Channel* Channel() const { return channel_.load(std::memory_order_acquire); }
  // True once Finish's drain time ran out: what is still queued goes undelivered.
  bool Dropping() const { return dropping_.load(std::memory_order_acquire); }
  // Messages queued and not yet taken by the thread.
  size_t Queued() const;

 protected:
  void Execute() override;
  void HandleStringMessage(const std::string& Text, void* Obj) override;

 private:
  void Deliver(const TVKR_EventMessage& Message, const std::string& WholeText);
  void OfferWholeText(uint32_t TextId, const std::string* Text);
  void LogHandlerError(const char* What);

  std::atomic<TVKR_Channel*> channel_;
  mutable platform::Mutex ownedLock_;
  // Queued messages with their whole texts (empty for most), freed by whoever takes them out.
  std::unordered_map<TVKR_EventMessage*, std::string> owned_ TS_GUARDED_BY(ownedLock_);
  bool accepting_ TS_GUARDED_BY(ownedLock_) = true;
  uint32_t lastTextId_ TS_GUARDED_BY(ownedLock_) = 0;
  // The whole text of the message the handler runs for, and its id (0: none).
  mutable platform::Mutex textLock_;
  uint32_t deliveringTextId_ TS_GUARDED_BY(textLock_) = 0;
  const std::string* deliveringText_ TS_GUARDED_BY(textLock_) = nullptr;
  std::atomic<bool> dropping_{false};             // the drain time is over: free, do not deliver
  platform::Mutex finishLock_;
  bool finished_ TS_GUARDED_BY(finishLock_) = false;
  size_t dropped_ TS_GUARDED_BY(finishLock_) = 0;
};

}  // namespace callcontrol
