// The SIP channel's messages outside calls: sending, to users of the own (presence) domain. The messages component
// sends; the channel's operation forwards to it.
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/messages/MessagesComponent.h"

namespace callcontrol {

namespace {

constexpr uint32_t kMessageFailed = 0x8000FFFF;

// A text in angle brackets as it stands; otherwise its user part at Domain, or empty without a user.
std::string messageAddress(const std::string& Text, const std::string& Domain) {
  if (!Text.empty() && Text[0] == '<') return Text;
  const std::string user = base::Trim(base::GetField('@', Text, 0));
  return user.empty() ? std::string() : "<sip:" + user + "@" + Domain + ">";
}

}  // namespace

uint32_t TSIP_MessagesComponent::MESSAGE_SEND(const std::string& To, const std::string& From, int32_t,
                                              const std::string& Text) {
  uint32_t result = kMessageFailed;
  try {
    if (!channel_.EngineLibrary) return result;
    const std::string domain = channel_.GET_PRESENCE_DOMAIN();
    const std::string recipient = messageAddress(To, domain);
    if (recipient.empty()) return result;
    const std::string sender = messageAddress(From.empty() ? channel_.GET_PRESENCE_ADDRESS() : From, domain);
    const std::string proxy = channel_.GET_PRESENCE_PROXY();
    const std::string route = !proxy.empty() && !base::SameText(proxy, domain) ? "<sip:" + proxy + ">" : "";
    // The engine gives the request's transaction id (or 0) when it sent it; no content type means plain text.
    if (channel_.EngineLibrary->UA_MESSAGE_REQUEST(sender, recipient, route, "", Text) >= 0) result = 0;
  } catch (...) {
    channel_.LOG(0, "", {"MESSAGE_SEND", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

TSIP_MessagesComponent* TSIP_MessagesComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_MessagesComponent>();
}

// ---- the channel's face ----

uint32_t TVKR_SIP_Channel::MESSAGE_SEND(const std::string& To, const std::string& From, int32_t Reserved,
                                        const std::string& Text) {
  auto* messages = TSIP_MessagesComponent::Of(*this);
  return messages != nullptr ? messages->MESSAGE_SEND(To, From, Reserved, Text) : kMessageFailed;
}

}  // namespace callcontrol
