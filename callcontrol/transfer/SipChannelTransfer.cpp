// The SIP channel's transfers and conference operations: each forwards to the channel's transfer and conference
// component; before the components are made (or if they could not be) each gives the failure it gives for a call
// that is not found.
#include "callcontrol/transfer/TransferComponent.h"

namespace callcontrol {

TSIP_TransferComponent* TSIP_TransferComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_TransferComponent>();
}

uint32_t TVKR_SIP_Channel::UNATTENDED_TRANSFER(uint32_t CallID, const std::string& Destination,
                                               const std::string& Text2) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->UNATTENDED_TRANSFER(CallID, Destination, Text2) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::ATTENDED_TRANSFER(uint32_t HeldCallID, uint32_t ActiveCallID) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->ATTENDED_TRANSFER(HeldCallID, ActiveCallID) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONFERENCE_MAKE(uint32_t HeldCallID, uint32_t ActiveCallID) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->CONFERENCE_MAKE(HeldCallID, ActiveCallID) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONFERENCE_SPLIT(uint32_t CallID) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->CONFERENCE_SPLIT(CallID) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONFERENCE_ADD_USER(uint32_t CallID1, uint32_t CallID2) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->CONFERENCE_ADD_USER(CallID1, CallID2) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::CONFERENCE_DELETE_USER(uint32_t CallID1, uint32_t CallID2) {
  auto* transfer = TSIP_TransferComponent::Of(*this);
  return transfer != nullptr ? transfer->CONFERENCE_DELETE_USER(CallID1, CallID2) : VKR_RESULT_FAILED;
}

}  // namespace callcontrol
