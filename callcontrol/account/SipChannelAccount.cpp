// The SIP channel's account and registration: each operation forwards to the channel's account component; before
// the components are made (or if they could not be) each gives what it gives without an engine or a stored account.
#include "callcontrol/account/AccountComponent.h"

namespace callcontrol {

// Looks up the account component anew on each call instead of keeping a pointer, so a call that
// comes before the component exists finds null and takes its neutral answer. Those answers differ
// by operation: INITIALIZE_ACCOUNT reports true, SIP_REGISTER gives -1, the presence getters give
// empty texts. The two status operations also pass in the channel's housekeeping ticks.
TSIP_AccountComponent* TSIP_AccountComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_AccountComponent>();
}

std::string TVKR_SIP_Channel::AccountKeyPath() const {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr ? account->AccountKeyPath() : std::string();
}

void TVKR_SIP_Channel::READ_DEFAULT_USER_ACCOUNT() {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->READ_DEFAULT_USER_ACCOUNT();
}

void TVKR_SIP_Channel::WRITE_DEFAULT_USER_ACCOUNT(bool MachineWide) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->WRITE_DEFAULT_USER_ACCOUNT(MachineWide);
}

// Both numbers are ignored. Without a component there is no account to set up, which counts as
// success.
bool TVKR_SIP_Channel::INITIALIZE_ACCOUNT(int32_t, int32_t) {
  if (auto* account = TSIP_AccountComponent::Of(*this)) return account->INITIALIZE_ACCOUNT();
  return true;
}

int32_t TVKR_SIP_Channel::SIP_REGISTER(const std::string& Registrar, const std::string& AddressOfRecord,
                                       const std::string& Password, const std::string& Domain,
                                       const std::string& Kind, int32_t Expires) {
  auto* account = TSIP_AccountComponent::Of(*this);
  // -1 is also the value that the account's registration ids start with, so it reads as "no
  // registration".
  return account != nullptr ? account->SIP_REGISTER(Registrar, AddressOfRecord, Password, Domain, Kind, Expires) : -1;
}

// Used by Stop before the engine goes and by RegistrationFailure when the registrar refuses the
// account.
int32_t TVKR_SIP_Channel::SIP_UNREGISTER() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr ? account->SIP_UNREGISTER() : 0;
}

void TVKR_SIP_Channel::UPDATE_REGISTRATION_STATUS() {
  // The same tick source as in RegistrationStatusDueIn, so the time announced there and the check
  // made here agree.
  if (auto* account = TSIP_AccountComponent::Of(*this)) account->UPDATE_REGISTRATION_STATUS(housekeeping_.Ticks());
}

int64_t TVKR_SIP_Channel::RegistrationStatusDueIn() {
  auto* account = TSIP_AccountComponent::Of(*this);
  // -1 stands for no component, apart from 0, which is a time.
  return account != nullptr ? account->StatusDueIn(housekeeping_.Ticks()) : -1;
}

std::string TVKR_SIP_Channel::GET_PRESENCE_ADDRESS() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr ? account->GET_PRESENCE_ADDRESS() : std::string();
}

std::string TVKR_SIP_Channel::GET_PRESENCE_DOMAIN() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr ? account->GET_PRESENCE_DOMAIN() : std::string();
}

std::string TVKR_SIP_Channel::GET_PRESENCE_PROXY() {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr ? account->GET_PRESENCE_PROXY() : std::string();
}

bool TVKR_SIP_Channel::OPEN_USER_ACCOUNT_WIZARD(void* Owner) {
  auto* account = TSIP_AccountComponent::Of(*this);
  return account != nullptr && account->OPEN_USER_ACCOUNT_WIZARD(Owner);
}

}  // namespace callcontrol
