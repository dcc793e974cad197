// The SIP channel's supplementary-service operations: the services component hands each over to its profile of
// codes, and the channel's operations forward to the component.
#include <exception>

#include "base/Exceptions.h"
#include "callcontrol/services/ServicesComponent.h"
#include "callcontrol/services/SupplementaryServices.h"

namespace callcontrol {

// Finds the component on the channel by its type. The channel's operations below look it up on
// each call and test for null, so they can be called before the components exist.
TSIP_ServicesComponent* TSIP_ServicesComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_ServicesComponent>();
}

void TSIP_ServicesComponent::CREATE_SERVICES_PROFILE() {
  try {
    profile_.reset(new TVKR_SIP_GenericSupplementaryServicesProfile());
  } catch (...) {
    channel_.LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", "SUPPLEMENTARY_SERVICES",
                         base::ExceptionMessage(std::current_exception())});
    // When the constructor throws, the reset above has not run and profile_ still holds its former
    // value. Dropping it makes the operations answer VKR_RESULT_FAILED rather than go on with an
    // old profile.
    profile_.reset();
  }
}

// The profile receives the channel with each call because it places its service calls there. With
// the generic profile the answer is VKR_RESULT_FAILED even after a code was dialled, so it does
// not tell whether a call was made.
uint32_t TSIP_ServicesComponent::SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service,
                                                                const std::string& Parameter) {
  if (!profile_) return VKR_RESULT_FAILED;
  return profile_->SERVICE_ACTIVATE(&channel_, Service, Parameter);
}

uint32_t TSIP_ServicesComponent::SUPPLEMENTARY_SERVICE_DEACTIVATE(const std::string& Service) {
  if (!profile_) return VKR_RESULT_FAILED;
  return profile_->SERVICE_DEACTIVATE(&channel_, Service);
}

uint32_t TSIP_ServicesComponent::SUPPLEMENTARY_SERVICE_QUERY_STATUS(const std::string& Service) {
  if (!profile_) return VKR_RESULT_FAILED;
  return profile_->SERVICE_QUERY_STATUS(&channel_, Service);
}

int32_t TSIP_ServicesComponent::SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value) {
  if (!profile_) return static_cast<int32_t>(VKR_RESULT_FAILED);
  // The profile answers with an unsigned code and this operation returns a signed one, so callers
  // should compare with a constant cast the same way.
  return static_cast<int32_t>(profile_->SET_SERVICE_CODE(&channel_, Name, Value));
}

uint32_t TSIP_ServicesComponent::GET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, std::string& Code) {
  Code.clear();
  if (!profile_) return VKR_RESULT_FAILED;
  profile_->GET_SERVICE_CODE(&channel_, Name, Code);
  // The profile's getter returns nothing, so the result is VKR_RESULT_OK even when no code was
  // found. An empty Code is the sign of that.
  return VKR_RESULT_OK;
}

// ---- the channel's face ----

void TVKR_SIP_Channel::CREATE_SERVICES_PROFILE() {
  if (auto* services = TSIP_ServicesComponent::Of(*this)) services->CREATE_SERVICES_PROFILE();
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service, const std::string& Parameter) {
  auto* services = TSIP_ServicesComponent::Of(*this);
  // VKR_RESULT_FAILED can mean no component, no profile or the profile's own answer; the caller
  // cannot tell them apart.
  return services != nullptr ? services->SUPPLEMENTARY_SERVICE_ACTIVATE(Service, Parameter) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_DEACTIVATE(const std::string& Service) {
  auto* services = TSIP_ServicesComponent::Of(*this);
  return services != nullptr ? services->SUPPLEMENTARY_SERVICE_DEACTIVATE(Service) : VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_QUERY_STATUS(const std::string& Service) {
  auto* services = TSIP_ServicesComponent::Of(*this);
  return services != nullptr ? services->SUPPLEMENTARY_SERVICE_QUERY_STATUS(Service) : VKR_RESULT_FAILED;
}

int32_t TVKR_SIP_Channel::SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value) {
  auto* services = TSIP_ServicesComponent::Of(*this);
  return services != nullptr ? services->SET_SUPPLEMENTARY_SERVICE_CODE(Name, Value)
                              : static_cast<int32_t>(VKR_RESULT_FAILED);
}

uint32_t TVKR_SIP_Channel::GET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, std::string& Code) {
  // Cleared here too, because without a component the clearing in the forwarded call is not
  // reached and the caller would keep its old text.
  Code.clear();
  auto* services = TSIP_ServicesComponent::Of(*this);
  return services != nullptr ? services->GET_SUPPLEMENTARY_SERVICE_CODE(Name, Code) : VKR_RESULT_FAILED;
}

}  // namespace callcontrol
