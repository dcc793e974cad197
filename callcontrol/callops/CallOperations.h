#pragma once
// TSIP_CallOperations: the SIP channel's call operations and holds: completing addresses, making, answering,
// rejecting and releasing calls, the follow-up call that waits for another call to be held or gone, hold and
// retrieve, consultation, alternating and reconnecting, deflection and pick-up. The channel's operations of the
// same names forward here. The state they work on is the calls' own (each under its call's lock) and the call
// registry's; every other operation is reached through the channel, so a channel that replaces one (a test's, say)
// is heard here too.
#include <cstdint>
#include <memory>
#include <string>

#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_CallOperations : public TSIP_ChannelComponent {
 public:
  explicit TSIP_CallOperations(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's call operations; null before the channel's components are made.
  static TSIP_CallOperations* Of(const TVKR_SIP_Channel& Channel);

  void SIP_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host, std::string& Address);
  void IM_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host, std::string& Address);
  void SIP_COMPLETE_LOCAL_ADDRESS(const std::string& User, const std::string& Display, std::string& Address,
                                  const std::string& Host);

  std::shared_ptr<TVKR_SIP_Call> CREATE_CALL(uint32_t State, int32_t Direction);
  uint32_t SETUP(const std::string& Destination, const std::string& Reserved2, const std::string& LocalUser,
                 const std::string& DisplayName, const std::string& Reserved5, const std::string& MessageText,
                 int32_t CallType, uint32_t& CallID);
  uint32_t PICKUP(const std::string& Target, uint32_t& CallID);
  uint32_t MAKE_CALL(TVKR_SIP_Call& Call);
  uint32_t ACCEPT(uint32_t CallID, const std::string& Text);
  uint32_t REJECT(uint32_t CallID, uint16_t Cause, const std::string& Text);
  uint32_t CONNECT(uint32_t CallID, const std::string& Text, int32_t CallType);
  uint32_t DISCONNECT(uint32_t CallID, int32_t Reserved);
  uint32_t DIAL(uint32_t CallID, const std::string& Text1, const std::string& Text2);
  uint32_t VKRD_SIP_SET_CALL_STATE(TVKR_SIP_Call& Call, uint32_t NewState);
  void REMOVE_CALL(TVKR_CallRef& Call);
  bool FIND_HELD_CALL(TVKR_CallRef& Call);
  // The pause before an answer and before a second try at the receive port; tests shorten it before the channel
  // starts.
  uint32_t CallPauseMs = 250;

  uint32_t HOLD(uint32_t CallID, bool Local);
  uint32_t RETRIEVE(uint32_t CallID, bool Local);
  uint32_t CONSULTATION(uint32_t CallID, const std::string& Destination, const std::string& Reserved3,
                        const std::string& LocalUser, const std::string& DisplayName, const std::string& Reserved6,
                        uint32_t& NewCallID);
  uint32_t ALTERNATE(uint32_t CallToActivate, uint32_t CallToHold);
  uint32_t RECONNECT(uint32_t CallToActivate, uint32_t CallToDrop);
  uint32_t DEFLECT(uint32_t CallID, const std::string& Destination);

 private:
  // A call the application never learnt of: media closed, unlisted, nothing posted.
  void DropUnannouncedCall(TVKR_CallRef& Call);
  // Sets the call's receive port on its media channel, from `LocalRtpPort` on: when a port is taken (by another
  // call or another program on this computer) it waits `CallPauseMs` once and goes on through the following local
  // ports, at most 50 in all. True when one was set; `LocalRtpPort` is then that port.
  bool SET_RECEIVE_PORT(TVKR_SIP_Call& Call, int32_t Channel);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
