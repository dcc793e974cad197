#pragma once
// Supplementary services (call waiting, do not disturb, call forwarding, call pick-up) are switched by dialling
// service codes. The codes form a profile: a property list filled from the machine-wide registry section
// "GENERIC-SUPPLEMENTARY-SERVICE-PROFILE" and written back to it, with defaults for a fresh machine.
//
// A code may hold one "%s", where the activation parameter (a forwarding number, say) goes. The code is never a
// format: the parameter replaces the first "%s" as plain text and every other '%' is dialled as it stands, so a
// code set by the server or by the user cannot make the library read or write arbitrary memory.
//
// Activating, deactivating and querying a service make an ordinary call to its code; the outcome arrives as the
// events of that call, so the operations answer VKR_RESULT_FAILED even when the call was placed.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/Fields.h"
#include "base/props/PropertyList.h"
#include "engine/SipUaEvent.h"

namespace callcontrol {

class TVKR_SIP_Channel;

// The call type of a service call.
constexpr int32_t VKR_SERVICE_CALL_TYPE = 259;

// The number to dial for Code: Parameter in place of the first "%s" when both are there, else Code itself.
std::string ExpandServiceCode(std::string_view Code, std::string_view Parameter);

// The base profile: an empty code list and services that are not implemented.
class TVKR_SIP_CustomSupplementaryServicesProfile : public base::TZNB_Object {
 public:
  TVKR_SIP_CustomSupplementaryServicesProfile();
  ~TVKR_SIP_CustomSupplementaryServicesProfile() override;

  // Trimmed; "ENABLED", "ACTIVE", "ACTIVATED", "YES" become "1", "DISABLED", "DEACTIVATED", "NO" become "0"
  // (ignoring case); any other text stays trimmed.
  virtual void NORMALIZE_STATE(std::string& Value);
  virtual uint32_t SERVICE_ACTIVATE(TVKR_SIP_Channel* Channel, const std::string& Service,
                                    const std::string& Parameter);
  virtual uint32_t SERVICE_DEACTIVATE(TVKR_SIP_Channel* Channel, const std::string& Service);
  virtual uint32_t SERVICE_QUERY_STATUS(TVKR_SIP_Channel* Channel, const std::string& Service);
  virtual uint32_t SET_SERVICE_CODE(TVKR_SIP_Channel* Channel, const std::string& Name, const std::string& Value);
  virtual void GET_SERVICE_CODE(TVKR_SIP_Channel* Channel, const std::string& Name, std::string& Code);
  virtual uint32_t SERVICE_MESSAGE_HANDLER(TVKR_SIP_Channel* Channel, const SIP_UA_EVENT* EngineEvent);

  // The codes by upper-case name; null when the list could not be made.
  std::unique_ptr<base::TZNB_PropertyList> Codes;

 protected:
  virtual void INIT_INSTANCE();
  virtual void DONE_INSTANCE();
  // Module "PROFILE" when empty; the line starts with the profile's description.
  void LOG(int32_t Level, std::string_view Module, std::initializer_list<base::FieldValue> Items) const;
};

// The profile on the registry's codes.
class TVKR_SIP_GenericSupplementaryServicesProfile : public TVKR_SIP_CustomSupplementaryServicesProfile {
 public:
  static constexpr const char* kRegistryKey = "\\SOFTWARE\\LUMOX\\VKR30\\GENERIC-SUPPLEMENTARY-SERVICE-PROFILE";
  struct DefaultCode {
    const char* Name;
    const char* Code;
  };
  static const std::array<DefaultCode, 16> kDefaultCodes;

  // Reads the codes (each with its default) and writes all of them back.
  TVKR_SIP_GenericSupplementaryServicesProfile();
  ~TVKR_SIP_GenericSupplementaryServicesProfile() override;

  uint32_t SERVICE_ACTIVATE(TVKR_SIP_Channel* Channel, const std::string& Service,
                            const std::string& Parameter) override;
  uint32_t SERVICE_DEACTIVATE(TVKR_SIP_Channel* Channel, const std::string& Service) override;
  uint32_t SERVICE_QUERY_STATUS(TVKR_SIP_Channel* Channel, const std::string& Service) override;
  // Codes[upper-case Name] := Value, and Value written to the registry under Name. 0 when the registry could be
  // written, else VKR_RESULT_FAILED.
  uint32_t SET_SERVICE_CODE(TVKR_SIP_Channel* Channel, const std::string& Name, const std::string& Value) override;
  void GET_SERVICE_CODE(TVKR_SIP_Channel* Channel, const std::string& Name, std::string& Code) override;
  // A body "<code name>/<value> <state>" is posted as VKE_STATUS_IND with "$STATUS:<service>,<value>,<state>".
  uint32_t SERVICE_MESSAGE_HANDLER(TVKR_SIP_Channel* Channel, const SIP_UA_EVENT* EngineEvent) override;

 protected:
  void INIT_INSTANCE() override;
  void DONE_INSTANCE() override;

 private:
  // Dials the code of Service + Suffix (with Parameter in it); Label names the operation in log lines.
  uint32_t DialServiceCode(TVKR_SIP_Channel* Channel, const std::string& Service, const char* Suffix,
                           const std::string& Parameter, const char* Label);
};

}  // namespace callcontrol
