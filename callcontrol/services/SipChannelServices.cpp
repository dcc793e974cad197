// The SIP channel's supplementary-service operations: each hands over to the channel's profile of codes.
#include <exception>

#include "base/Exceptions.h"
#include "callcontrol/services/SupplementaryServices.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

void TVKR_SIP_ServicesProfileDelete::operator()(TVKR_SIP_CustomSupplementaryServicesProfile* Profile) const {
  delete Profile;
}

void TVKR_SIP_Channel::CREATE_SERVICES_PROFILE() {
  try {
    ServicesProfile.reset(new TVKR_SIP_GenericSupplementaryServicesProfile());
  } catch (...) {
    LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", "SUPPLEMENTARY_SERVICES", base::ExceptionMessage(std::current_exception())});
    ServicesProfile.reset();
  }
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_ACTIVATE(const std::string& Service, const std::string& Parameter) {
  if (!ServicesProfile) return VKR_RESULT_FAILED;
  return ServicesProfile->SERVICE_ACTIVATE(this, Service, Parameter);
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_DEACTIVATE(const std::string& Service) {
  if (!ServicesProfile) return VKR_RESULT_FAILED;
  return ServicesProfile->SERVICE_DEACTIVATE(this, Service);
}

uint32_t TVKR_SIP_Channel::SUPPLEMENTARY_SERVICE_QUERY_STATUS(const std::string& Service) {
  if (!ServicesProfile) return VKR_RESULT_FAILED;
  return ServicesProfile->SERVICE_QUERY_STATUS(this, Service);
}

int32_t TVKR_SIP_Channel::SET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, const std::string& Value) {
  if (!ServicesProfile) return static_cast<int32_t>(VKR_RESULT_FAILED);
  return static_cast<int32_t>(ServicesProfile->SET_SERVICE_CODE(this, Name, Value));
}

uint32_t TVKR_SIP_Channel::GET_SUPPLEMENTARY_SERVICE_CODE(const std::string& Name, std::string& Code) {
  Code.clear();
  if (!ServicesProfile) return VKR_RESULT_FAILED;
  ServicesProfile->GET_SERVICE_CODE(this, Name, Code);
  return VKR_RESULT_OK;
}

}  // namespace callcontrol
