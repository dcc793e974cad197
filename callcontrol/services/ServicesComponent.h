#pragma once
// TSIP_ServicesComponent: the SIP channel's supplementary-service operations. Each hands over to the component's
// profile of service codes (made with the channel, on its thread, and freed with the component); without a profile
// each answers VKR_RESULT_FAILED. The channel's operations of the same names forward here.
#include <cstdint>
#include <memory>
#include <string>

#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/services/SupplementaryServices.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_ServicesComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_ServicesComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's services component; null before the channel's components are made.
  static TSIP_ServicesComponent* Of(const TVKR_SIP_Channel& Channel);

  // The generic profile on the registry's codes; none when it could not be made.
  void CREATE_SERVICES_PROFILE();
  uint32_t SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service, const std::string& Parameter);
  uint32_t SUPPLEMENTARY_SERVICE_DEACTIVATE(const std::string& Service);
  uint32_t SUPPLEMENTARY_SERVICE_QUERY_STATUS(const std::string& Service);
  int32_t SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value);
  uint32_t GET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, std::string& Code);
  // The profile; null when it could not be made. Tests set their own.
  std::unique_ptr<TVKR_SIP_CustomSupplementaryServicesProfile>& Profile() { return profile_; }

 private:
  TVKR_SIP_Channel& channel_;
  std::unique_ptr<TVKR_SIP_CustomSupplementaryServicesProfile> profile_;
};

}  // namespace callcontrol
