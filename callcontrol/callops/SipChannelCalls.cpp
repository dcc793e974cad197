// The SIP channel's call operations and holds: each forwards to the channel's call-operations component; before
// the components are made (or if they could not be) each gives the failure it gives for a call that is not found.
#include "callcontrol/callops/CallOperations.h"
#include "callcontrol/sip/SipCall.h"

namespace callcontrol {

// Gives the channel's public call interface its behaviour by looking up the call-operations
// component on each call and passing the arguments on unchanged. The component works back through
// the same channel methods, so a SETUP that goes on to MAKE_CALL and a state change passes through
// these forwards several times. Nothing is cached here, and the component may be absent at any
// call, so each forward tests the pointer first. New IDs are cleared before that test, and the
// state change and the removal fall back to plain versions.
TSIP_CallOperations* TSIP_CallOperations::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_CallOperations>();
}

// Address is an output of the component; without one it keeps whatever the caller had in it.
void TVKR_SIP_Channel::SIP_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host,
                                                   std::string& Address) {
  if (auto* ops = TSIP_CallOperations::Of(*this)) ops->SIP_COMPLETE_REMOTE_ADDRESS(Target, Host, Address);
}

void TVKR_SIP_Channel::IM_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host,
                                                  std::string& Address) {
  if (auto* ops = TSIP_CallOperations::Of(*this)) ops->IM_COMPLETE_REMOTE_ADDRESS(Target, Host, Address);
}

void TVKR_SIP_Channel::SIP_COMPLETE_LOCAL_ADDRESS(const std::string& User, const std::string& Display,
                                                  std::string& Address, const std::string& Host) {
  if (auto* ops = TSIP_CallOperations::Of(*this)) ops->SIP_COMPLETE_LOCAL_ADDRESS(User, Display, Address, Host);
}

// Null stands both for a missing component and for a call that could not be made, so callers need
// a single test.
std::shared_ptr<TVKR_SIP_Call> TVKR_SIP_Channel::CREATE_CALL(uint32_t State, int32_t Direction) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->CREATE_CALL(State, Direction) : nullptr;
}

uint32_t TVKR_SIP_Channel::SETUP(const std::string& Destination, const std::string& Reserved2,
                                 const std::string& LocalUser, const std::string& DisplayName,
                                 const std::string& Reserved5, const std::string& MessageText, int32_t CallType,
                                 uint32_t& CallID) {
  // Cleared before the component is looked up, so that a caller that ignores the result does not
  // go on with an old ID.
  CallID = 0;
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->SETUP(Destination, Reserved2, LocalUser, DisplayName, Reserved5, MessageText,
                                     CallType, CallID)
                        : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::PICKUP(const std::string& Target, uint32_t& CallID) {
  // As in SETUP, a failure without the component also leaves 0 here.
  CallID = 0;
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->PICKUP(Target, CallID) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::MAKE_CALL(TVKR_SIP_Call& Call) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->MAKE_CALL(Call) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::ACCEPT(uint32_t CallID, const std::string& Text) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->ACCEPT(CallID, Text) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::REJECT(uint32_t CallID, uint16_t Cause, const std::string& Text) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->REJECT(CallID, Cause, Text) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONNECT(uint32_t CallID, const std::string& Text, int32_t CallType) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->CONNECT(CallID, Text, CallType) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::DISCONNECT(uint32_t CallID, int32_t Reserved) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->DISCONNECT(CallID, Reserved) : VKR_RESULT_FAILED;
}

// The fallback differs from the neighbouring ones because the component itself answers
// VKR_RESULT_NOT_IMPLEMENTED; callers see the same result either way.
uint32_t TVKR_SIP_Channel::DIAL(uint32_t CallID, const std::string& Text1, const std::string& Text2) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->DIAL(CallID, Text1, Text2) : VKR_RESULT_NOT_IMPLEMENTED;
}

// Without the component the state is still set and the result is VKR_RESULT_OK, but no ring tone
// is stopped and no waiting call is started.
uint32_t TVKR_SIP_Channel::VKRD_SIP_SET_CALL_STATE(TVKR_SIP_Call& Call, uint32_t NewState) {
  auto* ops = TSIP_CallOperations::Of(*this);
  if (ops != nullptr) return ops->VKRD_SIP_SET_CALL_STATE(Call, NewState);
  Call.SET_CALL_STATE(NewState);
  return VKR_RESULT_OK;
}

// The fallback still takes the call off the list, though without a conference split, media closing
// or release event. The base class must be named: a plain REMOVE_CALL here would call this method
// again without end.
void TVKR_SIP_Channel::REMOVE_CALL(TVKR_CallRef& Call) {
  if (auto* ops = TSIP_CallOperations::Of(*this)) ops->REMOVE_CALL(Call);
  else TVKR_Channel::REMOVE_CALL(Call);
}

// Without the component the answer is false and Call is left untouched, whereas an unsuccessful
// search sets it to null.
bool TVKR_SIP_Channel::FIND_HELD_CALL(TVKR_CallRef& Call) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr && ops->FIND_HELD_CALL(Call);
}

// Local is passed on as given; whether a hold then stays on this side or goes to the peer is
// settled behind this forward.
uint32_t TVKR_SIP_Channel::HOLD(uint32_t CallID, bool Local) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->HOLD(CallID, Local) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::RETRIEVE(uint32_t CallID, bool Local) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->RETRIEVE(CallID, Local) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONSULTATION(uint32_t CallID, const std::string& Destination,
                                        const std::string& Reserved3, const std::string& LocalUser,
                                        const std::string& DisplayName, const std::string& Reserved6,
                                        uint32_t& NewCallID) {
  // Zero tells the caller that there is no second call to dial, show or release.
  NewCallID = 0;
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr
             ? ops->CONSULTATION(CallID, Destination, Reserved3, LocalUser, DisplayName, Reserved6, NewCallID)
             : VKR_RESULT_FAILED;
}

// The call to activate comes first and the one to hold second. Both are plain IDs, so the compiler
// does not notice a swap.
uint32_t TVKR_SIP_Channel::ALTERNATE(uint32_t CallToActivate, uint32_t CallToHold) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->ALTERNATE(CallToActivate, CallToHold) : VKR_RESULT_FAILED;
}

// Same order as ALTERNATE: the call to go on with first, the one to drop second.
uint32_t TVKR_SIP_Channel::RECONNECT(uint32_t CallToActivate, uint32_t CallToDrop) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->RECONNECT(CallToActivate, CallToDrop) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::DEFLECT(uint32_t CallID, const std::string& Destination) {
  auto* ops = TSIP_CallOperations::Of(*this);
  return ops != nullptr ? ops->DEFLECT(CallID, Destination) : VKR_RESULT_FAILED;
}

}  // namespace callcontrol
