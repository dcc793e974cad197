/*
 * Turns supplementary-service requests into calls to dial codes, and service messages into status
 * events. The generic profile loads its codes from the registry into Codes, with built-in defaults
 * for missing values, and dials them through the channel's SETUP. Its message handler goes the
 * other way: it recognises a body by a code name found in Codes and posts the status to the
 * channel. Exceptions are logged inside the profile's operations, so a failed lookup or call shows
 * as a result code or an empty string.
 */
#include "callcontrol/services/SupplementaryServices.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"
#include "callcontrol/sip/SipChannel.h"
#include "platform/registry/Registry.h"

namespace callcontrol {

namespace {

}  // namespace

// Puts Parameter in place of the first "%s" by plain string joining, so other percent signs are
// left as they are. "*21*%s#" with "100" gives "*21*100#". A code without the mark drops the
// parameter: "*211" with "100" stays "*211". With an empty parameter the mark itself stays in the
// result.
std::string ExpandServiceCode(std::string_view Code, std::string_view Parameter) {
  const size_t at = Code.find("%s");
  if (Parameter.empty() || at == std::string_view::npos) return std::string(Code);
  std::string number(Code.substr(0, at));
  number += Parameter;
  number += Code.substr(at + 2);
  return number;
}

// ---- TVKR_SIP_CustomSupplementaryServicesProfile ----

TVKR_SIP_CustomSupplementaryServicesProfile::TVKR_SIP_CustomSupplementaryServicesProfile() {
  // The qualified name shows which version runs: inside a constructor a virtual call does not
  // reach a descendant's override. That is why the generic profile calls its own INIT_INSTANCE
  // from its own constructor, after this one.
  TVKR_SIP_CustomSupplementaryServicesProfile::INIT_INSTANCE();
}

TVKR_SIP_CustomSupplementaryServicesProfile::~TVKR_SIP_CustomSupplementaryServicesProfile() {
  TVKR_SIP_CustomSupplementaryServicesProfile::DONE_INSTANCE();
}

void TVKR_SIP_CustomSupplementaryServicesProfile::INIT_INSTANCE() {}
void TVKR_SIP_CustomSupplementaryServicesProfile::DONE_INSTANCE() {}

// Reduces the words for on and off to "1" and "0", whatever their case: " Enabled " becomes "1".
// Other text, such as "1" or "Busy", is kept in its own case with the outer blanks removed.
void TVKR_SIP_CustomSupplementaryServicesProfile::NORMALIZE_STATE(std::string& Value) {
  Value = base::Trim(Value);
  if (Value.empty()) return;
  const std::string upper = base::UpperCase(Value);
  // assign(1, c), not = "c": GCC 12 reports a false -Wrestrict overlap for the inlined copy of a literal.
  if (upper == "ENABLED" || upper == "ACTIVE" || upper == "ACTIVATED" || upper == "YES") Value.assign(1, '1');
  else if (upper == "DISABLED" || upper == "DEACTIVATED" || upper == "NO") Value.assign(1, '0');
}

// The base profile knows no codes: its operations answer VKR_RESULT_NOT_IMPLEMENTED until a
// descendant overrides them, and its getter yields an empty code.
uint32_t TVKR_SIP_CustomSupplementaryServicesProfile::SERVICE_ACTIVATE(TVKR_SIP_Channel*, const std::string&,
                                                                       const std::string&) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

uint32_t TVKR_SIP_CustomSupplementaryServicesProfile::SERVICE_DEACTIVATE(TVKR_SIP_Channel*, const std::string&) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

uint32_t TVKR_SIP_CustomSupplementaryServicesProfile::SERVICE_QUERY_STATUS(TVKR_SIP_Channel*, const std::string&) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

uint32_t TVKR_SIP_CustomSupplementaryServicesProfile::SET_SERVICE_CODE(TVKR_SIP_Channel*, const std::string&,
                                                                       const std::string&) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

void TVKR_SIP_CustomSupplementaryServicesProfile::GET_SERVICE_CODE(TVKR_SIP_Channel*, const std::string&,
                                                                   std::string& Code) {
  Code.clear();
}

uint32_t TVKR_SIP_CustomSupplementaryServicesProfile::SERVICE_MESSAGE_HANDLER(TVKR_SIP_Channel*,
                                                                              const SIP_UA_EVENT*) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

void TVKR_SIP_CustomSupplementaryServicesProfile::LOG(int32_t Level, std::string_view Module,
                                                      std::initializer_list<base::FieldValue> Items) const {
  // The field list is built inside the try as well, since allocating it can throw. LOG is called
  // from catch blocks, where a new exception would escape the handler that was meant to contain
  // the first.
  try {
    std::vector<base::FieldValue> fields;
    fields.reserve(Items.size() + 1);
    fields.emplace_back(base::ObjectDescription(this));
    fields.insert(fields.end(), Items.begin(), Items.end());
    base::LogMessage(Level, Module.empty() ? std::string("PROFILE") : std::string(Module),
                     base::JoinTabFields(fields));
  } catch (...) {
    // A log line is never worth an error of its caller.
  }
}

// ---- TVKR_SIP_GenericSupplementaryServicesProfile ----

const std::array<TVKR_SIP_GenericSupplementaryServicesProfile::DefaultCode, 16>
    TVKR_SIP_GenericSupplementaryServicesProfile::kDefaultCodes = {{
        {"CW_ACTIVATE", "*431"},    {"CW_DEACTIVATE", "*430"},   {"CW_STATUS", "*439"},
        {"DND_ACTIVATE", "*261"},   {"DND_DEACTIVATE", "*260"},  {"DND_STATUS", "*269"},
        {"CFU_ACTIVATE", "*211"},   {"CFU_DEACTIVATE", "*210"},  {"CFU_STATUS", "*219"},
        {"CFB_ACTIVATE", "*671"},   {"CFB_DEACTIVATE", "*670"},  {"CFB_STATUS", "*679"},
        {"CFNR_ACTIVATE", "*611"},  {"CFNR_DEACTIVATE", "*610"}, {"CFNR_STATUS", "*619"},
        {"PICKUP", "**"},
    }};

TVKR_SIP_GenericSupplementaryServicesProfile::TVKR_SIP_GenericSupplementaryServicesProfile() {
  TVKR_SIP_GenericSupplementaryServicesProfile::INIT_INSTANCE();
}

TVKR_SIP_GenericSupplementaryServicesProfile::~TVKR_SIP_GenericSupplementaryServicesProfile() {
  TVKR_SIP_GenericSupplementaryServicesProfile::DONE_INSTANCE();
}

void TVKR_SIP_GenericSupplementaryServicesProfile::INIT_INSTANCE() {
  try {
    Codes = std::make_unique<base::TZNB_PropertyList>();
  } catch (...) {
    LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", "CODES", base::CurrentExceptionMessage()});
    // Codes stays null, and the methods that use it test for that before they go on.
    return;
  }
  try {
    platform::Registry reg(platform::RegRoot::LocalMachine);
    // If the key does not open, Codes stays an empty list; the built-in defaults are not loaded
    // either.
    if (!reg.OpenKey(kRegistryKey, true)) return;
    // A value that exists wins even when it is empty, so a code blanked in the registry is not
    // replaced by its default. Reading is finished before the first write, so a failed read leaves
    // the registry as it was.
    for (const DefaultCode& code : kDefaultCodes)
      Codes->SetValue(code.Name, reg.ValueExists(code.Name) ? reg.ReadString(code.Name) : code.Code);
    // Written back, so that a fresh machine gets the defaults to edit.
    for (const DefaultCode& code : kDefaultCodes) reg.WriteString(code.Name, Codes->GetValue(code.Name));
  } catch (...) {
    LOG(0, "", {"INIT_INSTANCE", "EXCEPTION", "REGISTRY", base::CurrentExceptionMessage()});
  }
}

void TVKR_SIP_GenericSupplementaryServicesProfile::DONE_INSTANCE() {}

// Service and Suffix form the key in upper case: "cfu" with "_ACTIVATE" looks up "CFU_ACTIVATE",
// by default "*211". The result is VKR_RESULT_FAILED on every path, so callers must follow the
// events of the call instead.
uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::DialServiceCode(TVKR_SIP_Channel* Channel,
                                                                       const std::string& Service, const char* Suffix,
                                                                       const std::string& Parameter,
                                                                       const char* Label) {
  try {
    if (Channel == nullptr || Service.empty() || !Codes) return VKR_RESULT_FAILED;
    // A blank code (the application blanks codes it has no value for) is no code: nothing is dialled.
    const std::string code = base::Trim(Codes->GetValue(base::UpperCase(Service + Suffix)));
    if (code.empty()) {
      LOG(5, "", {Label, Service, "NO_CODE"});
      return VKR_RESULT_FAILED;
    }
    const std::string number = ExpandServiceCode(code, Parameter);
    LOG(5, "", {Label, Service, number});
    uint32_t callId = 0;
    // callId is dropped on return, so the profile keeps no record that links later events to this
    // request.
    Channel->SETUP(number, "", "", "", "", "", VKR_SERVICE_CALL_TYPE, callId);
  } catch (...) {
    LOG(0, "", {Label, "EXCEPTION", base::CurrentExceptionMessage()});
  }
  // The service's answer arrives as the events of its call.
  return VKR_RESULT_FAILED;
}

uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::SERVICE_ACTIVATE(TVKR_SIP_Channel* Channel,
                                                                        const std::string& Service,
                                                                        const std::string& Parameter) {
  return DialServiceCode(Channel, Service, "_ACTIVATE", Parameter, "SERVICE_ACTIVATE");
}

uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::SERVICE_DEACTIVATE(TVKR_SIP_Channel* Channel,
                                                                          const std::string& Service) {
  // With an empty parameter the stored code is dialled as it stands, apart from outer blanks.
  return DialServiceCode(Channel, Service, "_DEACTIVATE", "", "SERVICE_DEACTIVATE");
}

uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::SERVICE_QUERY_STATUS(TVKR_SIP_Channel* Channel,
                                                                            const std::string& Service) {
  return DialServiceCode(Channel, Service, "_STATUS", "", "SERVICE_QUERY_STATUS");
}

uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::SET_SERVICE_CODE(TVKR_SIP_Channel*, const std::string& Name,
                                                                        const std::string& Value) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    // An empty Value is refused, but one of blanks passes; DialServiceCode trims it to nothing and
    // then dials no call.
    if (Name.empty() || Value.empty() || !Codes) return result;
    // The list changes before the registry does, so the new code serves this profile at once even
    // if storing it fails and the result is VKR_RESULT_FAILED. INIT_INSTANCE reads back just the
    // names in kDefaultCodes.
    Codes->SetValue(base::UpperCase(Name), Value);
    // The store keeps value names as opaque keys of the section: a name never reaches another key.
    platform::Registry reg(platform::RegRoot::LocalMachine);
    if (reg.OpenKey(kRegistryKey, true)) {
      reg.WriteString(Name, Value);
      result = VKR_RESULT_OK;
    }
  } catch (...) {
    LOG(0, "", {"SET_SERVICE_CODE", "EXCEPTION", Name, base::CurrentExceptionMessage()});
  }
  return result;
}

void TVKR_SIP_GenericSupplementaryServicesProfile::GET_SERVICE_CODE(TVKR_SIP_Channel*, const std::string& Name,
                                                                    std::string& Code) {
  // Cleared first, so that a missing name, a missing list or an exception leaves an empty code and
  // not the caller's old text.
  Code.clear();
  try {
    if (Name.empty() || !Codes) return;
    Code = Codes->GetValue(base::UpperCase(Name));
  } catch (...) {
    LOG(0, "", {"GET_SERVICE_CODE", "EXCEPTION", Name, base::CurrentExceptionMessage()});
  }
}

// Reads a body made of a code name, optional values after slashes, a blank and a state.
// "cfu_activate/100 enabled" gives the key "CFU_ACTIVATE", service "CFU", value "100" and state
// "1", which are formatted into one VKE_STATUS_IND event. VKR_RESULT_FAILED means that no status
// was posted.
uint32_t TVKR_SIP_GenericSupplementaryServicesProfile::SERVICE_MESSAGE_HANDLER(TVKR_SIP_Channel* Channel,
                                                                               const SIP_UA_EVENT* EngineEvent) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    if (Channel == nullptr || EngineEvent == nullptr || !Codes) return result;
    // Body is a fixed array, so strnlen stops at its end even when no terminating zero is there.
    // The whole body is put in upper case, so the value and an unrecognised state reach the event
    // that way too.
    const std::string body =
        base::UpperCase(std::string_view(EngineEvent->Body, strnlen(EngineEvent->Body, sizeof EngineEvent->Body)));
    const std::string first = base::GetField(' ', base::Trim(body), 0);
    const std::string key = base::GetField('/', first, 0);
    // A first word that names no code in the list marks a message of another kind. It is left
    // without an event, and the result tells the caller so.
    if (key.empty() || Codes->IndexOfName(key) < 0) return result;
    const std::string service = base::GetField('_', key, 0);
    const std::string value = base::GetFields('/', first, 1, 99);
    std::string state = base::GetField(' ', base::Trim(body), 1);
    NORMALIZE_STATE(state);
    char text[VKR_SHORT_TEXT_MAX + 1];
    // snprintf cuts a longer text to VKR_SHORT_TEXT_MAX characters and still ends it with a zero.
    std::snprintf(text, sizeof text, VKR_INFO_STATUS, service.c_str(), value.c_str(), state.c_str());
    TVKR_Event event{};
    WriteShortText(event.InformationText, text);
    Channel->POST_MESSAGE(nullptr, VKE_STATUS_IND, &event, nullptr);
    result = VKR_RESULT_OK;
  } catch (...) {
    LOG(0, "", {"SERVICE_MESSAGE_HANDLER", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return result;
}

}  // namespace callcontrol
