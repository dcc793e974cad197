// Completing what the user typed into SIP addresses in angle brackets: the remote party of a call and the local
// party it comes from; the presence side completes with the presence registration's values.
#include "base/SysUtils.h"
#include "callcontrol/callops/CallOperations.h"

namespace callcontrol {

namespace {

// A bare user name goes to Domain (else to Host, else to Proxy); any other text is put in angle brackets.
void completeRemote(const std::string& Target, const std::string& Host, const std::string& Domain,
                    const std::string& Proxy, std::string& Address) {
  Address.clear();
  const std::string target = base::Trim(Target);
  if (target.empty()) return;
  const std::string host = Host.empty() ? Proxy : Host;
  const bool bare = target.find('@') == std::string::npos && target.find('.') == std::string::npos;
  if (bare && !Domain.empty()) Address = "<sip:" + target + "@" + Domain + ">";
  else if (bare && !host.empty()) Address = "<sip:" + target + "@" + host + ">";
  else if (target[0] != '<') Address = "<sip:" + target + ">";
  else Address = target;
}

}  // namespace

void TSIP_CallOperations::SIP_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host,
                                                   std::string& Address) {
  completeRemote(Target, Host, channel_.Account().RegisteredDomain(), channel_.Account().RegisteredProxy(), Address);
}

void TSIP_CallOperations::IM_COMPLETE_REMOTE_ADDRESS(const std::string& Target, const std::string& Host,
                                                  std::string& Address) {
  completeRemote(Target, Host, channel_.GET_PRESENCE_DOMAIN(), channel_.GET_PRESENCE_PROXY(), Address);
}

void TSIP_CallOperations::SIP_COMPLETE_LOCAL_ADDRESS(const std::string& User, const std::string& Display,
                                                  std::string& Address, const std::string& Host) {
  std::string user = base::Trim(User);
  if (user.empty()) user = base::Trim(channel_.Account().RegisteredAddress());
  const std::string host = Host.empty() ? channel_.Account().RegisteredProxy() : Host;
  std::string display = base::Trim(Display);
  if (display.empty()) display = user;
  const auto at = user.find('@');
  if (at == std::string::npos) {
    Address = "\"" + display + "\"<sip:" + user + "@" + host + ">";
  } else if (at > 0) {
    Address = "\"" + display + "\"<sip:" + user + ">";
  } else {
    std::string local;
    channel_.GET_LOCAL_NETWORK_ADDRESS(local);
    Address = "<sip:" + local + ">";
  }
}

}  // namespace callcontrol
