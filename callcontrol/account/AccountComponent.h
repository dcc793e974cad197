#pragma once
// TSIP_AccountComponent: the SIP channel's account and the engine's start. It reads and writes the channel's
// settings and the user account in the registry, binds the engine and the media (the start the channel runs when
// it is initialised), registers and unregisters with the registrar, sends the account status event of the
// channel's timer and opens the account settings form; of the engine's events it handles the registration answers
// (each posted as an account event with a "$REGISTER:" text) and the OPTIONS that a registrar sends.
//
// The channel's operations of the same names forward here. It owns the settings and the account (TSIP_AccountState),
// on the channel's thread; the other components read what they need of it through TSIP_AccountView. The bindings
// are the channel's. Every other operation is reached through the channel, so a channel that replaces one (a
// test's, say) is heard here too.
#include <cstdint>
#include <string>

#include "callcontrol/account/AccountState.h"
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/ComponentViews.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_AccountComponent : public TSIP_ChannelComponent, public TSIP_AccountView {
 public:
  explicit TSIP_AccountComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's account component; null before the channel's components are made.
  static TSIP_AccountComponent* Of(const TVKR_SIP_Channel& Channel);
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

  // The settings and the account; tests set them.
  TSIP_AccountState& State() { return state_; }
  const TSIP_AccountState& State() const { return state_; }
  const std::string& RegisteredAddress() const override { return state_.RegisteredAddress; }
  const std::string& RegisteredDomain() const override { return state_.RegisteredDomain; }
  const std::string& RegisteredProxy() const override { return state_.RegisteredProxy; }
  uint16_t ProtocolMode() const override { return state_.ProtocolMode; }
  bool DisableLocalRingTone() const override { return state_.DisableLocalRingTone; }
  bool DisableMediaLibrary() const override { return state_.DisableMediaLibrary; }

  // Settings and the engine's start (EngineStart.cpp).
  bool INITIALIZE_INTERNALS();
  bool SIP_SET_PROPERTY(const std::string& Name, const std::string& Value);
  void SET_PROTOCOL_MODE(const std::string& Mode);
  bool RETRIEVE_DEFAULT_PROFILE();
  void GET_LOCAL_NETWORK_ADDRESS(std::string& Address);
  void GET_LOCAL_NETWORK_ADDRESS_LIST(std::string& List);
  void GET_LOCAL_NETWORK_ADDRESS_TOWARD(const std::string& Target, std::string& Address);

  // The account and registration (AccountSettings.cpp).
  std::string AccountKeyPath() const;
  void READ_DEFAULT_USER_ACCOUNT();
  void WRITE_DEFAULT_USER_ACCOUNT(bool MachineWide);
  bool INITIALIZE_ACCOUNT();
  int32_t SIP_REGISTER(const std::string& Registrar, const std::string& AddressOfRecord, const std::string& Password,
                       const std::string& Domain, const std::string& Kind, int32_t Expires);
  int32_t SIP_UNREGISTER();
  // Now: the millisecond ticks of the channel's timer clock.
  void UPDATE_REGISTRATION_STATUS(uint32_t Now);
  // Milliseconds from Now until the status event is due; 0 when it is due now.
  int64_t StatusDueIn(uint32_t Now) const;
  std::string GET_PRESENCE_ADDRESS();
  std::string GET_PRESENCE_DOMAIN();
  std::string GET_PRESENCE_PROXY();
  bool OPEN_USER_ACCOUNT_WIZARD(void* Owner);

 private:
  // The account as it now stands registered anew: the old registration ended, then either taken as registered
  // (no registration at the proxy) or registered at the proxy.
  void REGISTER_AGAIN();
  void RegistrationSuccess(const SIP_UA_EVENT& R);
  void RegistrationFailure(const SIP_UA_EVENT& R);

  TVKR_SIP_Channel& channel_;
  TSIP_AccountState state_;
};

}  // namespace callcontrol
