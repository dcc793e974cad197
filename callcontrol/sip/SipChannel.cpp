#include "callcontrol/sip/SipChannel.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "callcontrol/common/LogLevel.h"
#include "callcontrol/SipAddress.h"
#include "callcontrol/binding/EngineRemovals.h"
#include "callcontrol/perfmon/PerfMonMngr.h"
#include "callcontrol/sip/SipCall.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

namespace {

constexpr const char* kChannelModule = "VKR_SIP_Channel30";
constexpr int kHighPriorityNice = -10;

// The account of a channel without an account component: nothing registered, every setting at its default.
class NoAccount final : public TSIP_AccountView {
 public:
  const std::string& RegisteredAddress() const override { return none_; }
  const std::string& RegisteredDomain() const override { return none_; }
  const std::string& RegisteredProxy() const override { return none_; }
  uint16_t ProtocolMode() const override { return 0; }
  bool DisableLocalRingTone() const override { return false; }
  bool DisableMediaLibrary() const override { return false; }

 private:
  const std::string none_;
};

}  // namespace

TVKR_SIP_Channel::TVKR_SIP_Channel(base::tCComponent* Owner)
    : TVKR_Channel(Owner),
      housekeeping_(*this),
      events_([this](const std::string& Name) {
        LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", Name, base::CurrentExceptionMessage()});
      }) {
  // Once a SIP channel exists, the performance monitor samples every 250 ms.
  RegisterLogLevel(ChannelLogLevel, "Logging\\VKR_SIP_Channel_LogLevel");
  PerformanceFigures().IntervalMs.store(kChannelSamplingMs);
  TVKR_SIP_Channel::INIT_INSTANCE();
}

TVKR_SIP_Channel::~TVKR_SIP_Channel() {
  MarkDestroying();
  Unpublish();  // no engine callback reaches the SIP parts once they start to go
  TVKR_SIP_Channel::DONE_INSTANCE();
}

void TVKR_SIP_Channel::INIT_INSTANCE() {
  try {
    LOG(5, "", {"INIT_INSTANCE"});
    CREATE_COMPONENTS();
    try {
      platform::HWND window = platform::CreateMessageWindow(
          [this](platform::HWND, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
            return MESSAGE_QUEUE_WINDOW_HANDLER(m, w, l);
          });
      window_.store(window, std::memory_order_release);
      if (platform::IsWindow(window)) {
        ArmHousekeeping(true);
        // A high usage wakes the housekeeping; the handle, not the channel, travels: a message for a window
        // that is gone is dropped.
        usageListener_ = PerformanceFigures().HighUsage.Add(
            [window] { platform::PostMessage(window, kHousekeepingMessage, 0, 0); });
      }
    } catch (...) {
      LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", "MESSAGE_QUEUE_WINDOW", base::ExceptionMessage(std::current_exception())});
    }
    RETRIEVE_DEFAULT_PROFILE();
    CREATE_SERVICES_PROFILE();
  } catch (...) {
    LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

void TVKR_SIP_Channel::DONE_INSTANCE() {
  if (sipDone_) return;
  sipDone_ = true;
  LOG(5, "", {"DONE_INSTANCE", "IN"});
  try {
    // Unpublished already: no event of the engine reaches the channel while the engine finishes its removals.
    Stop(RetireEngineWhenFreed.load());
  } catch (...) {
    LOG(0, "", {"DONE_INSTANCE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  try {
    TVKR_Channel::DONE_INSTANCE();
  } catch (...) {
    LOG(0, "", {"DONE_INSTANCE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  events_.Clear();  // no record reaches a component from here on
  if (usageListener_ != 0) PerformanceFigures().HighUsage.Remove(usageListener_);
  usageListener_ = 0;
  platform::HWND window = window_.exchange(nullptr);
  if (window != nullptr) {
    platform::KillTimer(window, kTimerId);
    platform::DestroyWindow(window);
  }
  LOG(5, "", {"DONE_INSTANCE", "OUT"});
}

const TSIP_AccountView& TVKR_SIP_Channel::Account() const {
  static const NoAccount none;
  const auto* account = Component<TSIP_AccountView>();
  return account != nullptr ? *account : none;
}

TSIP_MessageThread* TVKR_SIP_Channel::SipMessageThread() const {
  platform::Lock hold(threadLock_);
  return sipMessageThread_.get();
}

TVKR_SIP_Call* TVKR_SIP_Channel::FindSipCall(uint32_t CallID, TVKR_CallRef& Holder) {
  Holder = CallID != 0 ? FindCallById(CallID) : nullptr;
  return dynamic_cast<TVKR_SIP_Call*>(Holder.get());
}

void TVKR_SIP_Channel::StartSipMessageThread() {
  platform::Lock hold(threadLock_);
  if (!sipMessageThread_) sipMessageThread_ = std::make_unique<TSIP_MessageThread>(this);
  eventBodies_ = EngineLibrary.get();
}

void TVKR_SIP_Channel::StopSipMessageThread() {
  std::unique_ptr<TSIP_MessageThread> thread;
  {
    platform::Lock hold(threadLock_);
    thread = std::move(sipMessageThread_);
    eventBodies_ = nullptr;
  }
  if (thread && InOwnHandling()) {
    // The thread may be inside its send of the record handled below us, waiting for this thread: joining it here
    // would wait for ourselves. It sends nothing more, and is joined once the handling has returned.
    thread->Terminate();
    std::shared_ptr<TSIP_MessageThread> stopping(std::move(thread));
    AfterOwnHandling([stopping]() mutable { stopping.reset(); });
    return;
  }
  thread.reset();  // joins while running messages sent to this thread's windows
}

bool TVKR_SIP_Channel::InOwnHandling() const {
  const platform::HWND window = WindowHandle();
  return window != nullptr && platform::GetWindowThreadId(window) == platform::CurrentThreadId() &&
         handlingDepth_ > 0;
}

void TVKR_SIP_Channel::AfterOwnHandling(std::function<void()> Action) {
  if (!Action) return;
  if (InOwnHandling()) {
    afterHandling_.push_back(std::move(Action));
    return;
  }
  Action();
}

void TVKR_SIP_Channel::RunAfterOwnHandling(bool Sent) {
  if (afterHandling_.empty()) return;
  // The record's sender (the SIP message thread) is answered first: an action may join it.
  if (Sent && platform::InSendMessage()) platform::ReplyMessage(0);
  std::vector<std::function<void()>> actions;
  actions.swap(afterHandling_);
  for (auto& action : actions) {
    try {
      action();
    } catch (...) {
      LOG(0, "", {"MESSAGE_QUEUE_WINDOW_HANDLER", "EXCEPTION", "AFTER_HANDLING",
                  base::ExceptionMessage(std::current_exception())});
    }
  }
}

void TVKR_SIP_Channel::QUEUE_SIP_EVENT(const SIP_UA_EVENT* Record) {
  try {
    if (Record == nullptr) return;
    // The size field comes from another module: the copy is always exactly one record long.
    if (Record->Size != SIP_UA_EVENT_SIZE) {
      LOG(1, "", {"MESSAGE_RECEIVE_HANDLER", "WARNING", "INVALID_RECORD_SIZE", Record->Size});
      return;
    }
    platform::Lock hold(threadLock_);
    if (!sipMessageThread_) return;
    auto copy = std::make_unique<TSIP_EventCopy>();
    std::memcpy(&copy->Record, Record, sizeof(SIP_UA_EVENT));
    // A body the record cannot hold whole is to be had only now, while the engine hands the record over.
    if (Record->BodyLength > 0 && Record->BodyId != 0 && eventBodies_ != nullptr) {
      copy->HasWholeBody = eventBodies_->UA_GET_EVENT_BODY(Record->BodyId, Record->BodyLength, copy->WholeBody);
      if (!copy->HasWholeBody) copy->WholeBody.clear();
    }
    sipMessageThread_->Queue(std::move(copy));
  } catch (...) {
    LOG(0, "", {"MESSAGE_RECEIVE_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

platform::LRESULT TVKR_SIP_Channel::MESSAGE_QUEUE_WINDOW_HANDLER(platform::UINT Message, platform::WPARAM WParam,
                                                                 platform::LPARAM LParam) {
  if (Message != platform::WM_TIMER && Message != platform::WM_USER && Message != kHousekeepingMessage)
    return platform::DefWindowProc(WindowHandle(), Message, WParam, LParam);
  // What the application asks of the channel from inside this handling (a wait in it runs messages sent to this
  // thread) and cannot be done there is kept for the moment the outermost handling returns.
  ++handlingDepth_;
  try {
    if (Message == platform::WM_TIMER) {
      housekeeping_.Run();
    } else if (Message == platform::WM_USER && LParam != 0) {
      // A wait inside the handling may run the next record: each handling keeps its own.
      const TSIP_EventCopy* outer = handledCopy_;
      handledCopy_ = reinterpret_cast<const TSIP_EventCopy*>(LParam);
      struct Restore {
        const TSIP_EventCopy*& copy;
        const TSIP_EventCopy* outer;
        ~Restore() { copy = outer; }
      } restore{handledCopy_, outer};
      MESSAGE_NOTIFY_HANDLER(handledCopy_->Record);
    }
  } catch (...) {
    LOG(0, "", {"MESSAGE_QUEUE_WINDOW_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  if (--handlingDepth_ == 0) RunAfterOwnHandling(Message == platform::WM_USER);
  // What the tick or the record left to do (a call marked for release, a status now due, a high usage) sets
  // when the next tick comes.
  try {
    ArmHousekeeping(Message == platform::WM_TIMER);
  } catch (...) {
    LOG(0, "", {"MESSAGE_QUEUE_WINDOW_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return 0;
}

void TVKR_SIP_Channel::HousekeepingDue() {
  const platform::HWND window = WindowHandle();
  if (window == nullptr) return;
  if (platform::GetWindowThreadId(window) == platform::CurrentThreadId()) ArmHousekeeping(false);
  else platform::PostMessage(window, kHousekeepingMessage, 0, 0);
}

void TVKR_SIP_Channel::ArmHousekeeping(bool AfterTick) {
  const platform::HWND window = WindowHandle();
  if (!platform::IsWindow(window) || Destroying()) return;
  const uint32_t next = housekeeping_.NextTickMs();
  const uint32_t now = platform::GetTickCount();
  if (next == 0) {
    if (timerPeriod_ != 0) platform::KillTimer(window, kTimerId);
    timerPeriod_ = 0;
    return;
  }
  if (AfterTick && timerPeriod_ == next) {
    timerDue_ = now + next;  // the periodic timer's next one
    return;
  }
  // A tick armed to come as soon stays: re-arming it would put it off.
  if (!AfterTick && timerPeriod_ != 0 && static_cast<int32_t>(timerDue_ - now) <= static_cast<int32_t>(next)) return;
  platform::SetTimer(window, kTimerId, next);
  timerPeriod_ = next;
  timerDue_ = now + next;
}

void TVKR_SIP_Channel::MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT& Record) {
  if (Destroying()) {
    LOG(1, "", {"MESSAGE_NOTIFY_HANDLER", "WARNING", "DESTROYING"});
    return;
  }
  // Each handler guards its own cases; this guard only keeps an escaped error from the window's thread.
  bool handled = false;
  try {
    handled = events_.Dispatch(Record);
  } catch (...) {
    LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", base::IntToHex(Record.Code, 8),
                base::ExceptionMessage(std::current_exception())});
    return;
  }
  if (!handled && ChannelLogLevel >= 1)
    LOG(5, "", {"MESSAGE_NOTIFY_HANDLER", "WARNING", "UNKNOWN_MESSAGE", base::IntToHex(Record.Code, 8)});
}

callevents::TRecordBody TVKR_SIP_Channel::EventBody(const SIP_UA_EVENT& Record) const {
  if (handledCopy_ != nullptr && &handledCopy_->Record == &Record && handledCopy_->HasWholeBody)
    return {handledCopy_->WholeBody, true};
  return {callevents::RecordBody(Record), Record.BodyLength == 0};
}

bool TVKR_SIP_Channel::HandleCallEvent(const SIP_UA_EVENT& Record) {
  return events_.Dispatch(TSIP_EventDispatcher::Group::Call, Record);
}

bool TVKR_SIP_Channel::HandleInformationEvent(const SIP_UA_EVENT& Record) {
  return events_.Dispatch(TSIP_EventDispatcher::Group::Information, Record);
}

bool TVKR_SIP_Channel::RAISE_PRIORITY_CLASS() {
  bool ok = true;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      int tid = base::StrToIntDef(entry->d_name, 0);
      if (tid > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kHighPriorityNice) != 0) ok = false;
    }
    closedir(tasks);
  } else {
    ok = false;
  }
  return ok;
}

void TVKR_SIP_Channel::SetClock(std::function<base::TDateTime()> Now, std::function<uint32_t()> Tick) {
  housekeeping_.SetClock(std::move(Now), std::move(Tick));
}

void TVKR_SIP_Channel::SetProcessorUsage(std::function<int32_t()> Usage) {
  housekeeping_.SetProcessorUsage(std::move(Usage));
}

std::string TVKR_SIP_Channel::DECODE_DISPLAY_NAME(const std::string& Address) {
  return callcontrol::ParseSipAddress(Address).WrittenName;
}

std::string TVKR_SIP_Channel::DECODE_ADDRESS(const std::string& Address) {
  return callcontrol::ParseSipAddress(Address).Address();
}

std::string TVKR_SIP_Channel::DECODE_ADDRESS_TAG(const std::string& Address) {
  return callcontrol::ParseSipAddress(Address).Tag;
}

extern "C" void SIP_MESSAGE_NOTIFY_HANDLER(const SIP_UA_EVENT* Record) {
  try {
    if (Record == nullptr || Record->UserTag == 0) return;
    // First, also for a channel that is gone: a channel stopping its engine may wait for this answer.
    callcontrol::NoteRegistrationAnswer(*Record);
    // The channel is kept alive while the record is queued; a record for a channel that is gone is dropped.
    TVKR_Channel::VisitChannel(static_cast<TVKR_ChannelHandle>(Record->UserTag), [&](TVKR_Channel& channel) {
      if (auto* sip = dynamic_cast<TVKR_SIP_Channel*>(&channel)) sip->QUEUE_SIP_EVENT(Record);
    });
  } catch (...) {
    base::LogMessage(0, kChannelModule,
                     base::JoinTabFields({"SIP_MESSAGE_NOTIFY_HANDLER", "EXCEPTION", base::ExceptionMessage(std::current_exception())}));
  }
}

}  // namespace callcontrol
