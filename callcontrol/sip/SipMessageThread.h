#pragma once
// TSIP_MessageThread: carries copies of the engine's event records to the SIP channel's hidden window, one at a
// time: each copy is sent (not posted) to the window, so the next is taken only once the window's thread has
// handled the one before. The thread owns every copy queued on it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/threads/QelThread.h"
#include "engine/SipUaEvent.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TVKR_SIP_Channel;

// A copy of one engine record, with its whole body where the record told of more body than it holds and the engine
// gave it while the record was handed over.
struct TSIP_EventCopy {
  SIP_UA_EVENT Record;
  std::string WholeBody;
  bool HasWholeBody = false;
};

class TSIP_MessageThread final : public base::tQelThread {
 public:
  // Created running, one step above normal priority where the system allows it.
  explicit TSIP_MessageThread(TVKR_SIP_Channel* Channel);
  // Stops the thread and waits for it (running messages sent to the calling thread's windows meanwhile, so a
  // send of this thread to such a window completes); copies still queued are freed unhandled.
  ~TSIP_MessageThread() override;

  // Any thread: queues a copy for the window. False (the copy freed) when the thread is stopping.
  bool Queue(std::unique_ptr<TSIP_EventCopy> Copy);
  TVKR_SIP_Channel* Channel() const { return channel_.load(std::memory_order_acquire); }

 protected:
  void Execute() override;
  void HandleStringMessage(const std::string& Text, void* Obj) override;

 private:
  std::atomic<TVKR_SIP_Channel*> channel_;
  platform::Mutex ownedLock_;
  // Queued copies, freed by whoever takes them out.
  std::unordered_set<TSIP_EventCopy*> owned_ TS_GUARDED_BY(ownedLock_);
  bool accepting_ TS_GUARDED_BY(ownedLock_) = true;
};

}  // namespace callcontrol
