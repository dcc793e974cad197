// The registration answers of the engine: a success posts VKE_ACCOUNT_REGISTERED (and may learn the external
// address and the registrar's dialect), a failure VKE_ACCOUNT_REGISTERING; the registrar's refusal of the main
// registration unregisters and resets the account, while a registrar out of reach leaves it to be sent again.
#include <exception>
#include <string>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/account/AccountComponent.h"
#include "callcontrol/sip/RecordTexts.h"
#include "platform/Network.h"

namespace callcontrol {

namespace {

using callevents::RecordIds;
using callevents::RecordText;
using callevents::ZeroedEvent;

constexpr const char* kRegistrationModule = "MESSAGE_NOTIFY_HANDLER";
// The registrar product whose dialect the channel switches to.
constexpr const char* kDialectRegistrar = "LUMOX VoIP PBX";

// No answer (status 0), a time-out or a server error (5xx): the registrar did not judge the account.
bool RegistrarUnavailable(int32_t Status) { return Status == 0 || Status == 408 || (Status >= 500 && Status <= 599); }

}  // namespace

void TSIP_AccountComponent::RegisterHandlers(TSIP_EventDispatcher& Dispatcher) {
  using Group = TSIP_EventDispatcher::Group;
  TVKR_SIP_Channel& ch = channel_;
  auto detailOnly = [&](int32_t Code, const char* Name) {
    Dispatcher.Register(Group::Information, Code, {}, [&ch, Name](const SIP_UA_EVENT& R) {
      ch.LOG(5, "", {kRegistrationModule, Name, RecordIds(R, true)});
    });
  };
  detailOnly(EVENT_REGISTRATION_NEW, "EVENT_REGISTRATION_NEW");
  detailOnly(EVENT_REGISTRATION_REFRESHED, "EVENT_REGISTRATION_REFRESHED");
  detailOnly(EVENT_REGISTRATION_TERMINATED, "EVENT_REGISTRATION_TERMINATED");
  Dispatcher.Register(Group::Information, EVENT_REGISTRATION_SUCCESS, {},
                      [this](const SIP_UA_EVENT& R) { RegistrationSuccess(R); });
  Dispatcher.Register(Group::Information, EVENT_REGISTRATION_FAILURE, {},
                      [this](const SIP_UA_EVENT& R) { RegistrationFailure(R); });
  Dispatcher.Register(Group::Information, EVENT_MESSAGE_NEW_OPTIONS, {}, [this, &ch](const SIP_UA_EVENT& R) {
    ch.LOG(5, "", {kRegistrationModule, "EVENT_MESSAGE_NEW_OPTIONS",
                   "FROM: " + RecordText(R.From) + ", TO: " + RecordText(R.To)});
    state_.StatusCount = 0;  // the status events of a registration that is switched off are sent again
  });
}

void TSIP_AccountComponent::RegistrationSuccess(const SIP_UA_EVENT& R) {
  TVKR_SIP_Channel& ch = channel_;
  const std::string via = RecordText(R.Via), allow = RecordText(R.Allow);
  ch.LOG(5, "", {kRegistrationModule, "EVENT_REGISTRATION_SUCCESS",
                 "RID: " + std::to_string(R.Rid) + ", Via: " + via + ", Allow: " + allow});
  try {
    TVKR_Event e = ZeroedEvent();
    WriteShortText(e.InformationText, "$REGISTER:" + std::to_string(R.Rid) + "," + std::to_string(R.Status) + "," +
                                          std::to_string(R.Expires) + "," + allow);
    ch.POST_MESSAGE(nullptr, VKE_ACCOUNT_REGISTERED, &e, nullptr);
    if (!via.empty()) {
      std::string locals;
      ch.GET_LOCAL_NETWORK_ADDRESS_LIST(locals);
      // The last Via entry (protocol, blank, host:port;parameters) that names one of our own addresses: where the
      // registrar saw the request come from ("received") when that is ours, else the address the request gave.
      // Loopback counts: a registrar on this machine is reached over it, and that is the address calls offer. A
      // "received" that is not ours (a NAT's) is not offered: media comes back only where the peer takes it from.
      auto own = [&](const std::string& host) {
        return !host.empty() && (locals.find(host) != std::string::npos || platform::IsLoopbackIPv4(host));
      };
      for (int i = base::CountChar(',', via); i >= 0; --i) {
        const std::string entry = base::Trim(base::GetField(',', via, i));
        const std::string host = base::GetField(':', base::GetField(' ', base::GetField(';', entry, 0), 1), 0);
        std::string received;
        if (const size_t at = base::UpperCase(entry).find(";RECEIVED="); at != std::string::npos)
          received = base::Trim(base::GetField(';', entry.substr(at + 10), 0));
        if (own(received) || own(host)) {
          state_.ExternalAddress = own(received) ? received : host;
          break;
        }
      }
    }
    if (R.Rid == state_.RegistrationId) state_.Registered = true;
    const std::string agent = RecordText(R.UserAgent);
    if (!agent.empty() && base::SameText(base::Trim(agent), kDialectRegistrar)) ch.SET_PROTOCOL_MODE("ASTERISK");
  } catch (...) {
    ch.LOG(0, "", {kRegistrationModule, "EXCEPTION", "EVENT_REGISTRATION_SUCCESS",
                   base::ExceptionMessage(std::current_exception())});
  }
}

void TSIP_AccountComponent::RegistrationFailure(const SIP_UA_EVENT& R) {
  TVKR_SIP_Channel& ch = channel_;
  ch.LOG(5, "", {kRegistrationModule, "EVENT_REGISTRATION_FAILURE",
                 "RID: " + std::to_string(R.Rid) + ", Via: " + RecordText(R.Via) +
                     ", STATUS: " + std::to_string(R.Status)});
  try {
    TVKR_Event e = ZeroedEvent();
    WriteShortText(e.InformationText, "$REGISTER:" + std::to_string(R.Rid) + "," + std::to_string(R.Status));
    ch.POST_MESSAGE(nullptr, VKE_ACCOUNT_REGISTERING, &e, nullptr);
  } catch (...) {
    ch.LOG(0, "", {kRegistrationModule, "EXCEPTION", "EVENT_REGISTRATION_FAILURE",
                   base::ExceptionMessage(std::current_exception())});
  }
  // A challenge (401 from a registrar, 407 from a proxy) is answered by the engine with the credentials. No answer
  // at all, a time-out or a server error says nothing about the account: the registrar is restarting or out of
  // reach. The registration stays, the engine sends it again, and the application sees the failure above.
  if (R.Rid == state_.RegistrationId && RegistrarUnavailable(R.Status)) {
    ch.LOG(3, "", {kRegistrationModule, "WARNING", "EVENT_REGISTRATION_FAILURE",
                   "STATUS: " + std::to_string(R.Status), "REGISTRAR_UNAVAILABLE", "REGISTRATION_KEPT"});
    return;
  }
  if (R.Rid == state_.RegistrationId && R.Status != 401 && R.Status != 407) {
    try {
      ch.SIP_UNREGISTER();
    } catch (...) {
      ch.LOG(0, "", {kRegistrationModule, "EXCEPTION", "EVENT_REGISTRATION_FAILURE", "UNREGISTER",
                     base::ExceptionMessage(std::current_exception())});
    }
    ch.LIBRARY_RESET_HANDLER();
  }
}

void TVKR_SIP_Channel::LIBRARY_RESET_HANDLER() {
  LOG(5, "", {"LIBRARY_RESET_HANDLER"});
  TVKR_Event event = callevents::ZeroedEvent();
  POST_MESSAGE(nullptr, VKE_ACCOUNT_NOT_REGISTERED, &event, nullptr);
}

}  // namespace callcontrol
