#pragma once
// TSIP_TransferComponent: the SIP channel's transfers and its local conference: the transfer without consultation
// (a REFER to the destination), the transfer after consultation (a REFER on the held call's dialog that replaces
// the active call's dialog), and making, splitting, joining and leaving the conference mixed in this program. The
// channel's operations of the same names forward here. The state they work on is the calls' own (each under its
// call's lock) and the media binding's; every other operation is reached through the channel, so a channel that
// replaces one (a test's, say) is heard here too.
#include <cstdint>
#include <string>

#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_TransferComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_TransferComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's transfer and conference component; null before the channel's components are made.
  static TSIP_TransferComponent* Of(const TVKR_SIP_Channel& Channel);

  uint32_t UNATTENDED_TRANSFER(uint32_t CallID, const std::string& Destination, const std::string& Text2);
  uint32_t ATTENDED_TRANSFER(uint32_t HeldCallID, uint32_t ActiveCallID);
  uint32_t CONFERENCE_MAKE(uint32_t HeldCallID, uint32_t ActiveCallID);
  uint32_t CONFERENCE_SPLIT(uint32_t CallID);
  uint32_t CONFERENCE_ADD_USER(uint32_t CallID1, uint32_t CallID2);
  uint32_t CONFERENCE_DELETE_USER(uint32_t CallID1, uint32_t CallID2);

 private:
  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
