// The SIP channel's registration, subscription, message and information events.
#include <cstring>

#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

bool TVKR_SIP_Channel::HandleInformationEvent(const SIP_UA_EVENT&) { return false; }

void TVKR_SIP_Channel::LIBRARY_RESET_HANDLER() {
  LOG(5, "", {"LIBRARY_RESET_HANDLER"});
  TVKR_Event event;
  std::memset(&event, 0, sizeof event);
  POST_MESSAGE(nullptr, VKE_ACCOUNT_NOT_REGISTERED, &event, nullptr);
}

}  // namespace callcontrol
