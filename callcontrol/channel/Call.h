#pragma once
// TVKR_Call: a call of a call-control channel, with its ids, its state and the times of its states.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/Fields.h"
#include "base/threads/BaseClasses.h"
#include "base/threads/QelCriticalSection.h"
#include "callcontrol/EventRecord.h"
#include "platform/Waitables.h"

namespace callcontrol {

class TVKR_Channel;

// Call states (values of TVKR_Call::State).
constexpr uint32_t CALL_STATE_IDLE = 0;
constexpr uint32_t CALL_STATE_OFFERING = 1;
constexpr uint32_t CALL_STATE_ACCEPTED = 2;
constexpr uint32_t CALL_STATE_DIALING = 4;
constexpr uint32_t CALL_STATE_ALERTING = 5;
constexpr uint32_t CALL_STATE_CONNECTED = 7;
constexpr uint32_t CALL_STATE_PROCEEDING = 8;
constexpr uint32_t CALL_STATE_HELD = 9;
constexpr uint32_t CALL_STATE_DISCONNECTED = 10;
constexpr uint32_t CALL_STATE_REMOVED = 13;  // only a change to CALL_STATE_IDLE replaces it
constexpr uint32_t CALL_STATE_CONFERENCE = 17;
constexpr uint32_t kCallStateMask = 0xFF;  // a state without its flag bits
constexpr uint32_t CALL_STATE_SETUP_REQUESTED = 32;
constexpr uint32_t CALL_STATE_CONSULTATION_REQUESTED = 64;
constexpr uint32_t CALL_STATE_DISCONNECTING = 128;

// Flag bits combined with a state.
constexpr uint32_t CALL_FLAG_CONFERENCE = 0x400;
constexpr uint32_t CALL_FLAG_CONFERENCE_RETRIEVE = 0x800;
constexpr uint32_t CALL_FLAG_HOLD_PENDING = 0x1000;
constexpr uint32_t CALL_FLAG_RETRIEVE_PENDING = 0x2000;
constexpr uint32_t CALL_FLAG_ANSWERING = 0x4000;
constexpr uint32_t CALL_FLAG_CONFERENCE_HOLD = 0x8000;

// Modifier bits of SET_CALL_STATE's argument.
constexpr uint32_t CALL_STATE_ADD = 0x2000000;     // State or the argument's bits
constexpr uint32_t CALL_STATE_REMOVE = 0x4000000;  // State without the argument's bits
constexpr uint32_t CALL_STATE_KEEP = 0x8000000;    // State as it is (the stamps are renewed)

// Slots of TVKR_Call::StateTimes.
enum TVKR_StateTimeSlot { STATE_TIME_STARTED = 0, STATE_TIME_CONNECTED = 1, STATE_TIME_DISCONNECTED = 2,
                          STATE_TIME_IDLE = 3 };

// The next CallID from the process-wide counter: 1, 2, ..., 8192, then 1 again. Safe from any thread.
uint32_t NextCallID();

// Calls are shared: the channel's list owns them, and whoever found a call holds it alive while using it, so a
// call removed meanwhile by another thread is freed only after the last user let go.
class TVKR_Call : public base::tCObject {
 public:
  // Direction values.
  static constexpr int32_t DIRECTION_NONE = 0, DIRECTION_INCOMING = 1, DIRECTION_OUTGOING = 2;
  static constexpr uint32_t kBusyWaitMs = 10000;

  // A call of Channel with a fresh CallGUID; CallID is set by the channel's creator (TVKR_Channel::NewCallID).
  explicit TVKR_Call(TVKR_Channel* Channel);
  // Signals IdleEvent and waits at most 10 s for BusyEvent.
  ~TVKR_Call() override;

  virtual void SET_CALL_STATE(uint32_t NewState);
  // Called with every message posted for the call before it is queued; the generic call does nothing.
  virtual void PRE_POST_MESSAGE_HANDLER(TVKR_EventMessage& Message);
  virtual void LOCK() TS_ACQUIRE(lock_);
  virtual void UNLOCK() TS_RELEASE(lock_);
  // Module "CALL" when empty; the line starts with the call's description, its PLCI and its CallID.
  virtual void LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const;

  // Holds the call's lock (LOCK) for a scope and leaves it (UNLOCK) however the scope ends, an exception included:
  // a call left locked would stop the next operation on it, on whatever thread that runs.
  class TS_SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(TVKR_Call& Call) TS_ACQUIRE(Call.lock_) TS_NO_ANALYSIS : call_(Call) { call_.LOCK(); }
    ~Hold() TS_RELEASE() TS_NO_ANALYSIS { call_.UNLOCK(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    TVKR_Call& call_;
  };

  // "TVKR_Call: XXXXXXXX"
  std::string Description() const;
  bool IsIdle() const;  // IdleEvent is signalled

  std::atomic<TVKR_Channel*> Channel;  // cleared when the call is removed
  std::atomic<uint32_t> CallID{0};
  std::atomic<int32_t> EngineCallId{-1};
  const std::string CallGUID;  // 32 upper-case hex digits
  int32_t CallType = 0;
  int32_t Direction = DIRECTION_NONE;
  uint32_t State = CALL_STATE_IDLE;
  // State as threads that hold no lock of the call read it (the sound card's, handing over the call's audio):
  // written with State.
  std::atomic<uint32_t> SharedState{CALL_STATE_IDLE};
  base::TDateTime StateTime = 0;
  std::array<base::TDateTime, 4> StateTimes{};
  std::string LocalAddress, LocalDisplay, RemoteAddress, RemoteDisplay, Subject;

  platform::HANDLE IdleEvent = nullptr;  // manual reset, signalled while State is 0
  platform::HANDLE BusyEvent = nullptr;  // manual reset; the destructor waits for it

 private:
  base::tQelCriticalSection lock_;
};

}  // namespace callcontrol
