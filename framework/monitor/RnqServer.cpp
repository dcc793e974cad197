/*
 * Runs the link to one monitor server: it owns the network client, answers what the protocol asks
 * and tracks the state of the link. Received texts enter at RECEIVE_STRING_HANDLER, which deals
 * with the opening, keep-alive and assignment codes itself and hands other texts to the owner only
 * in the assigned state. State changes go through SetState, which also counts connection attempts
 * and reports to the owner. Client threads and outside callers share the state fields under lock_,
 * which is released before the owner is called.
 */
#include "framework/monitor/RnqServer.h"

#include <mutex>
#include <random>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "base/sys/SysClock.h"
#include "framework/monitor/RnqMessage.h"
#include "framework/monitor/RnqMonitor.h"
#include "platform/Random.h"
#include "platform/ThreadSafety.h"

namespace framework::monitor {

namespace {

constexpr uint16_t kOpenConnection = 0xA000;
constexpr uint16_t kKeepAliveQuestion = 0xA001;
constexpr uint16_t kExtraAnnouncement = 0xA063;
constexpr uint16_t kMonitorAssign = 0xA064;
constexpr uint16_t kMonitorUnassign = 0xA065;
constexpr uint16_t kMonitorAnnouncement = 0xAE22;

// The process's generator for the answers to A001, seeded once from the kernel.
uint32_t randomBelow(uint32_t limit) {
  // Static locals are initialised once, even with several first callers. The generator itself is
  // not thread-safe, so it is used only under the lock.
  static platform::Mutex lock;
  static std::mt19937 generator TS_GUARDED_BY(lock) = [] {
    uint32_t seed = 0;
    platform::RandomBytes(&seed, sizeof seed);
    return std::mt19937(seed);
  }();
  platform::Lock guard(lock);
  // Both ends are included, so a limit of 1000 gives 0 to 999. The limit must be at least 1, since
  // 0 - 1 would wrap to the largest value.
  return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator);
}

}  // namespace

TRNQ_Server::TRNQ_Server(TRNQ_Monitor* Owner, uint32_t Options, std::string DeviceId, std::string Address,
                         std::string Name, std::string InstanceId, const TRnqMonitorOptions& Settings)
    : owner_(Owner),
      options_(Options),
      deviceId_(std::move(DeviceId)),
      address_(std::move(Address)),
      name_(std::move(Name)),
      instanceId_(std::move(InstanceId)),
      settings_(Settings),
      lock_("RNQ_ServerPropertyLock") {
  const size_t colon = address_.find(':');
  client_ = std::make_unique<TZNB_NET_Client>(settings_.Client);
  // "h:5" gives server "h" and port "5"; without a colon the whole text is the server and the port
  // is empty.
  client_->SetServer(address_.substr(0, colon), colon == std::string::npos ? "" : address_.substr(colon + 1));
  // Called only once Start has run the client, on its threads.
  client_->SET_ON_STRING_EVENT(
      [this](TBlockSyncSock*, const std::string& Text, uint32_t Id) { RECEIVE_STRING_HANDLER(Text, Id); });
  client_->SET_ON_CONNECTION_STATE_CHANGE(
      [this](TZNB_NET_Client&, int32_t Link, int32_t) { CONNECTION_STATE_CHANGE_HANDLER(Link); });
  client_->SET_ON_CONNECTION_TIMER([this](TZNB_NET_Client&) { return CONNECTION_TIMER_HANDLER(); });
  LOG(5, "", base::JoinTabFields({"CREATE", instanceId_, deviceId_, base::UIntToHex(options_, 8)}));
}

TRNQ_Server::~TRNQ_Server() {
  // The client's callbacks hold a raw this, so the client has to stop before the members go.
  // UNREGISTER_SERVER and FINALIZE have already called Shutdown by then, so it must bear being
  // repeated.
  Shutdown();
  LOG(5, "", "DESTROY");
}

void TRNQ_Server::Start() {
  if (started_.exchange(true)) return;
  client_->AfterConstruction();
  client_->NET_CONNECT(false);
}

void TRNQ_Server::Shutdown() { client_->Shutdown(); }

base::TDateTime TRNQ_Server::now() const { return settings_.Now ? settings_.Now() : base::CachedNow(); }

void TRNQ_Server::RECEIVE_STRING_HANDLER(const std::string& Text, uint32_t RequestId) {
  if (Text.empty()) return;
  uint16_t code = 0;
  std::string fields;
  const char delimiter = ParseUdpMessage(Text, code, fields);
  LOG(5, "", base::JoinTabFields({"RECEIVE_STRING_HANDLER", Text, static_cast<int64_t>(RequestId)}));
  switch (code) {
    case kOpenConnection:
      // The client has answered the opening already ("A000;1"); a second answer to one invoke would confuse
      // the server. What is left here is the monitor's own announcement and the state.
      try {
        if (options_ & kRnqOptionAnnounceA063) {
          // The upper half of options_ goes out here without the flag that asks for this message,
          // and the lower half goes out in the next one. Both are written in decimal, so a lower
          // half of 0x0010 is sent as "16".
          const uint32_t upper = (options_ >> 16) & ~(kRnqOptionAnnounceA063 >> 16);
          POST_STRING(BuildUdpMessage(kExtraAnnouncement, {std::to_string(upper), deviceId_, instanceId_}));
        }
        POST_STRING(BuildUdpMessage(kMonitorAnnouncement, {std::to_string(options_ & 0xFFFF), deviceId_, instanceId_}));
      } catch (const std::exception& e) {
        LOG(0, "", base::JoinTabFields({"RECEIVE_STRING_HANDLER", "EXCEPTION", base::ExceptionMessage(e)}));
      }
      // Reached even when a post above threw, since the catch only logs.
      SetState(RNQ_SERVER_STATE_OPENED);
      return;
    case kKeepAliveQuestion:
      // "A001" is answered with, say, "A001;417", under the request id it came with.
      REPLY_STRING(BuildUdpReply(Text, {std::to_string(randomBelow(1000))}), RequestId);
      return;
    case kMonitorAssign: {
      // Fields count from 0, so in "A064;x;y" the monitor is "y". An empty one leaves state and
      // assignment as they were.
      const std::string monitor = GetUdpMessageField(fields, 1, delimiter);
      if (monitor.empty()) return;
      {
        base::tQelLockGuard guard(lock_);
        assignedMonitor_ = monitor;
        // Zero means that no wait is running, which is how CONNECTION_TIMER_HANDLER reads it.
        unassignTime_ = 0;
      }
      LOG(5, "", base::JoinTabFields({"RECEIVE_STRING_HANDLER", "MONITOR_ASSIGN", monitor}));
      SetState(RNQ_SERVER_STATE_ASSIGNED);
      return;
    }
    case kMonitorUnassign: {
      std::string monitor;
      {
        base::tQelLockGuard guard(lock_);
        assignedMonitor_.clear();
        // Starts the wait that CONNECTION_TIMER_HANDLER measures against AssignTimeoutSeconds.
        unassignTime_ = now();
      }
      LOG(5, "", base::JoinTabFields({"RECEIVE_STRING_HANDLER", "MONITOR_UNASSIGN", monitor}));
      return;
    }
    default:
      break;
  }
  // Requests that act on calls come only from a server that has assigned this monitor.
  if (GetState() != RNQ_SERVER_STATE_ASSIGNED) {
    LOG(1, "", base::JoinTabFields({"RECEIVE_STRING_HANDLER", "WARNING", "NOT_ASSIGNED", base::UIntToHex(code, 4)}));
    return;
  }
  // This runs on a client thread, so exceptions from the owner's handler are logged here and do
  // not travel into the client's code.
  try {
    if (owner_) owner_->SERVER_STRING_RECEIVE_HANDLER(*this, Text, RequestId);
  } catch (const std::exception& e) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "STRING_RECEIVE_HANDLER", base::ExceptionMessage(e)}));
  } catch (...) {
    LOG(0, "", base::JoinTabFields({"EXCEPTION", "STRING_RECEIVE_HANDLER", "unknown"}));
  }
}

void TRNQ_Server::CONNECTION_STATE_CHANGE_HANDLER(int32_t NewLinkState) {
  if (NewLinkState < LINK_LAYER_STATE_INITIATED)
    SetState(RNQ_SERVER_STATE_NOT_CONNECTED);
  else if (NewLinkState == LINK_LAYER_STATE_INITIATED || NewLinkState == LINK_LAYER_STATE_CONNECTING)
    SetState(RNQ_SERVER_STATE_CONNECTING);
}

bool TRNQ_Server::CONNECTION_TIMER_HANDLER() {
  if (LinkState() != LINK_LAYER_STATE_CONNECTED) return true;
  std::string monitor;
  base::TDateTime since = 0;
  int32_t failures = 0;
  {
    // Copied under the lock, so that the clock and the log are used without holding it.
    base::tQelLockGuard guard(lock_);
    monitor = assignedMonitor_;
    since = unassignTime_;
    failures = failureCount_;
  }
  // The wait has run out only if no monitor is assigned and an A065 has set the time. A server
  // that never sent A065 has since at 0 and is not timed.
  if (!monitor.empty() || since == 0 || !base::SecondsElapsed(settings_.AssignTimeoutSeconds, since, now())) return true;
  LOG(1, "", base::JoinTabFields({"CONNECTION_TIMER_HANDLER", "WARNING", "MONITOR_ASSIGN_TIMEOUT", instanceId_, monitor,
                                  failures}));
  return false;
}

void TRNQ_Server::SetState(int32_t NewState) {
  bool changed = false;
  int32_t stored = 0;
  {
    base::tQelLockGuard guard(lock_);
    changed = state_ != NewState;
    state_ = NewState;
    // Only a change into CONNECTING counts, so repeated reports of that state add nothing, and
    // only an assignment clears the count; reaching OPENED does not. Once the count exceeds
    // kRnqFailureLimit, the stored state becomes FAILED whatever was asked for.
    if (changed && NewState == RNQ_SERVER_STATE_CONNECTING) ++failureCount_;
    if (changed && NewState == RNQ_SERVER_STATE_ASSIGNED) failureCount_ = 0;
    if (failureCount_ > kRnqFailureLimit) state_ = RNQ_SERVER_STATE_FAILED;
    stored = state_;
  }
  // The owner gets the stored state, which may be FAILED instead of NewState. It is called without
  // lock_, because its handler may call back into methods that take that lock.
  if (changed && owner_) owner_->SERVER_STATE_CHANGE_HANDLER(address_, stored);
}

int32_t TRNQ_Server::GetState() const {
  base::tQelLockGuard guard(lock_);
  return state_;
}

bool TRNQ_Server::POST_STRING(const std::string& Text) { return client_ ? client_->POST_STRING(Text) : true; }


bool TRNQ_Server::REPLY_STRING(const std::string& Text, uint32_t RequestId) {
  return client_ ? client_->REPLY_STRING(Text, RequestId) : true;
}

void TRNQ_Server::LOG(int32_t Level, const std::string& Module, const std::string& Fields) const {
  base::LogMessage(Level, Module.empty() ? std::string("RNQ_SERVER") : Module,
                   base::JoinTabFields({base::NamedObjectDescription(this, "TRNQ_Server"), address_, Fields}));
}

std::string TRNQ_Server::AssignedMonitor() const {
  base::tQelLockGuard guard(lock_);
  return assignedMonitor_;
}

base::TDateTime TRNQ_Server::UnassignTime() const {
  base::tQelLockGuard guard(lock_);
  return unassignTime_;
}

int32_t TRNQ_Server::FailureCount() const {
  base::tQelLockGuard guard(lock_);
  return failureCount_;
}

int32_t TRNQ_Server::LinkState() const { return client_ ? client_->GET_CONNECTION_STATE(0) : 0; }

}  // namespace framework::monitor
