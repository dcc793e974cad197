#include "callcontrol/sip/SipMessageThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "callcontrol/sip/SipChannel.h"
#include "platform/Messages.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

namespace {

// One step above normal: refused without the right to raise priority, which is then left as it is.
void raisePriorityOneStep() {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - 1);
}

}  // namespace

TSIP_MessageThread::TSIP_MessageThread(TVKR_SIP_Channel* Channel) : tQelThread(false), channel_(Channel) {
  AfterConstruction();
}

TSIP_MessageThread::~TSIP_MessageThread() {
  {
    platform::Lock hold(ownedLock_);
    accepting_ = false;
  }
  // The join runs messages sent to this thread's windows: the thread may be inside its send to one of them.
  Stop();
  std::vector<TSIP_EventCopy*> left;
  {
    platform::Lock hold(ownedLock_);
    left.assign(owned_.begin(), owned_.end());
    owned_.clear();
  }
  for (TSIP_EventCopy* copy : left) delete copy;
}

bool TSIP_MessageThread::Queue(std::unique_ptr<TSIP_EventCopy> Copy) {
  if (!Copy) return false;
  platform::Lock hold(ownedLock_);
  if (!accepting_) return false;
  TSIP_EventCopy* raw = Copy.release();
  owned_.insert(raw);
  PostStringMessage(std::string(), raw);
  return true;
}

void TSIP_MessageThread::Execute() {
  raisePriorityOneStep();
  tQelThread::Execute();
  channel_.store(nullptr, std::memory_order_release);
}

void TSIP_MessageThread::HandleStringMessage(const std::string&, void* Obj) {
  std::unique_ptr<TSIP_EventCopy> copy;
  {
    platform::Lock hold(ownedLock_);
    auto it = owned_.find(static_cast<TSIP_EventCopy*>(Obj));
    if (it == owned_.end()) return;
    copy.reset(*it);
    owned_.erase(it);
  }
  TVKR_SIP_Channel* channel = Channel();
  if (channel == nullptr || Terminated()) return;
  // Sent, not posted: the next copy is taken only when the window's thread has handled this one.
  platform::SendMessage(channel->WindowHandle(), platform::WM_USER, 0, reinterpret_cast<platform::LPARAM>(copy.get()));
}

}  // namespace callcontrol
