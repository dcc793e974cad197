/*
 * Numbers calls across the process and moves each one from state to state. A state change works on
 * the plain fields State, Direction and StateTimes without taking the call's lock itself, mirrors
 * the result in SharedState, and sets or resets IdleEvent, which IsIdle polls. Both events are
 * created with the call and closed in its destructor, after a bounded wait for BusyEvent.
 */
#include "callcontrol/channel/Call.h"

#include <vector>

#include "base/SysUtils.h"
#include "base/log/LogFormat.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "platform/Random.h"

namespace callcontrol {
namespace {

std::atomic<uint32_t> callIdCounter{0};

}  // namespace

uint32_t NextCallID() {
  uint32_t counter = callIdCounter.load(std::memory_order_relaxed);
  // The counter stays within 0 to 8191, and the id is its value before the step plus one: 0 gives
  // 1, and 8191 gives 8192 while the counter returns to 0. An id is therefore never 0, which
  // stands for no call. A failed exchange reloads counter, so the loop just tries again.
  while (!callIdCounter.compare_exchange_weak(counter, (counter + 1) & 0x1FFF, std::memory_order_relaxed)) {
  }
  return counter + 1;
}

TVKR_Call::TVKR_Call(TVKR_Channel* Owner) : Channel(Owner), CallGUID(platform::NewGuidHex()) {
  lock_.SetName(ClassName() + ".Lock");
  IdleEvent = platform::CreateEvent(true, true);
  BusyEvent = platform::CreateEvent(true, true);
  LOG(5, "", {"CONSTRUCTOR", "CallGUID: " + CallGUID});
}

TVKR_Call::~TVKR_Call() {
  LOG(5, "", {"DESTRUCTOR", "IN"});
  if (IdleEvent) {
    platform::SetEvent(IdleEvent);
    platform::CloseHandle(IdleEvent);
    IdleEvent = nullptr;
  }
  if (BusyEvent) {
    // After a timeout the handle is closed all the same, so a call that stays busy delays the
    // destructor but does not hang it.
    if (platform::WaitForSingleObject(BusyEvent, kBusyWaitMs) != platform::WAIT_OBJECT_0)
      LOG(1, "", {"DESTRUCTOR", "WARNING", "BUSY_EVENT_TIMEOUT"});
    platform::CloseHandle(BusyEvent);
    BusyEvent = nullptr;
  }
  LOG(5, "", {"DESTRUCTOR", "OUT"});
}

void TVKR_Call::SET_CALL_STATE(uint32_t NewState) {
  uint32_t next;
  if (NewState & CALL_STATE_KEEP) {
    next = State;
  } else if (NewState & CALL_STATE_ADD) {
    next = State | (NewState & ~CALL_STATE_ADD);
  } else if (NewState & CALL_STATE_REMOVE) {
    // The modifier bit needs no masking, as ~NewState clears it too: 0x1007 with CALL_STATE_REMOVE
    // | 0x1000 gives 7.
    next = State & ~NewState;
  } else {
    next = NewState;
  }
  // Settled by the first change: OFFERING makes the call incoming, any other state outgoing.
  if (Direction == DIRECTION_NONE) Direction = next == CALL_STATE_OFFERING ? DIRECTION_INCOMING : DIRECTION_OUTGOING;
  if (State != CALL_STATE_REMOVED || next == CALL_STATE_IDLE) {
    State = next;
    SharedState.store(next);
    if (next == CALL_STATE_IDLE) {
      platform::SetEvent(IdleEvent);
    } else {
      platform::ResetEvent(IdleEvent);
    }
    base::TDateTime now = base::Now();
    // Compares the whole value, so a state with a flag bit, such as 0x1007, renews StateTime but
    // no slot.
    switch (next) {
      case CALL_STATE_OFFERING:
      case CALL_STATE_DIALING: StateTimes[STATE_TIME_STARTED] = now; break;
      case CALL_STATE_CONNECTED: StateTimes[STATE_TIME_CONNECTED] = now; break;
      case CALL_STATE_DISCONNECTED: StateTimes[STATE_TIME_DISCONNECTED] = now; break;
      case CALL_STATE_IDLE: StateTimes[STATE_TIME_IDLE] = now; break;
      default: break;
    }
    StateTime = now;
  }
  LOG(5, "", {"SET_CALL_STATE", base::IntToHex(next, 8), base::IntToHex(State, 8)});
}

void TVKR_Call::PRE_POST_MESSAGE_HANDLER(TVKR_EventMessage&) {}

// TS_NO_ANALYSIS: the section's Enter and Leave carry no annotations (a timed Enter may fail); the declarations
// state the contract.
void TVKR_Call::LOCK() TS_NO_ANALYSIS { lock_.Enter(0); }

void TVKR_Call::UNLOCK() TS_NO_ANALYSIS { lock_.Leave(); }

void TVKR_Call::LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const {
  try {
    std::vector<base::FieldValue> fields;
    fields.reserve(Items.size() + 3);
    fields.emplace_back(Description());
    fields.emplace_back(base::CallHandleText(static_cast<uint32_t>(EngineCallId.load())));
    fields.emplace_back("CallID: " + base::IntToHex(CallID.load(), 8));
    fields.insert(fields.end(), Items.begin(), Items.end());
    base::LogMessage(Level, Module.empty() ? std::string("CALL") : std::string(Module), base::JoinLogFields(fields));
  } catch (...) {
    // A log line is never worth an error of its caller.
  }
}

std::string TVKR_Call::Description() const { return base::ObjectDescription(this); }

bool TVKR_Call::IsIdle() const { return platform::WaitForSingleObject(IdleEvent, 0) == platform::WAIT_OBJECT_0; }

}  // namespace callcontrol
