// The SIP channel's call events.
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

bool TVKR_SIP_Channel::HandleCallEvent(const SIP_UA_EVENT&) { return false; }

}  // namespace callcontrol
