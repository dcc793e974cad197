// The SIP channel's registration, subscription, message and information events.
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

bool TVKR_SIP_Channel::HandleInformationEvent(const SIP_UA_EVENT&) { return false; }

}  // namespace callcontrol
